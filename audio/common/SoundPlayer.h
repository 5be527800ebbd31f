#pragma once

#include <QString>

namespace velmora::audio {

// Plays a sound file in the background; a path that can't be played is ignored.
class SoundPlayer {
  public:
    virtual ~SoundPlayer() = default;
    virtual void play(const QString& path) = 0;
};

}  // namespace velmora::audio
