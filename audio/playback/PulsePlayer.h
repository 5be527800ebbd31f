#pragma once

#include <memory>

#include <QString>

#include "audio/common/SoundPlayer.h"

namespace velmora::audio {

// Plays sound files (WAV, MP3, FLAC, Opus and what else storage's reader decodes) on the sound
// server's default output, through libpulse's asynchronous API on a mainloop thread of its own.
// play() only hands the path over; opening the file, connecting to the server and streaming all
// happen on that thread, a request's worth at a time, so memory stays flat for any length. The
// server is first contacted at the first play(); when there is none, or it goes away, the next
// play() tries again.
class PulsePlayer : public SoundPlayer {
  public:
    PulsePlayer();
    // Silences the output at once and joins the mainloop thread.
    ~PulsePlayer() override;
    PulsePlayer(const PulsePlayer&) = delete;
    PulsePlayer& operator=(const PulsePlayer&) = delete;

    // Stops what is playing and starts path from its beginning; a path that can't be played is
    // ignored. Returns at once.
    void play(const QString& path) override;

  private:
    class Engine;
    std::unique_ptr<Engine> engine_;
};

}  // namespace velmora::audio
