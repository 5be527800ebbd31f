#pragma once

#include "SoundPlayer.h"

namespace velmora::platform {

// Plays sound files read by libsndfile through SDL2's default output, in the background.
class SdlPlayer : public SoundPlayer {
public:
    SdlPlayer();
    ~SdlPlayer() override;

    void play(const QString& path) override;
};

}  // namespace velmora::platform
