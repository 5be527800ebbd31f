#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "SoundPlayer.h"

namespace velmora::platform {

class SdlAudioSubsystem;

// Plays sound files read by libsndfile through SDL2's default output, in the background: one
// worker thread opens the file and the device and streams a buffer at a time, so play() returns
// at once and memory stays flat for any length. A new play() abandons the file being played.
class SdlPlayer : public SoundPlayer {
  public:
    SdlPlayer();
    ~SdlPlayer() override;
    SdlPlayer(const SdlPlayer&) = delete;
    SdlPlayer& operator=(const SdlPlayer&) = delete;

    // Starts playing path from its beginning; a path that can't be played is ignored.
    void play(const QString& path) override;

  private:
    void run();
    void playFile(const QString& path);
    // Waits up to `time`; true as soon as a new path or the destructor calls the worker away.
    bool interruptedWithin(std::chrono::milliseconds time);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<QString> next_;  // the path the worker is to play next
    bool quit_ = false;
    std::unique_ptr<SdlAudioSubsystem> audio_;  // used on the worker thread only
    std::thread worker_;                        // last, so it starts after everything it uses
};

}  // namespace velmora::platform
