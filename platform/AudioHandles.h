#pragma once

// Owners for the C handles of SDL2 audio and libsndfile.

#include <cstddef>
#include <memory>

#include <SDL.h>
#include <sndfile.h>

namespace velmora::platform {

// Keeps SDL's audio subsystem initialised while alive; SDL counts the holders.
class SdlAudioSubsystem {
  public:
    SdlAudioSubsystem();
    ~SdlAudioSubsystem();
    SdlAudioSubsystem(const SdlAudioSubsystem&) = delete;
    SdlAudioSubsystem& operator=(const SdlAudioSubsystem&) = delete;

    // False when no audio driver could be initialised (no sound server, no device).
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

// An opened SDL audio device: its id, closed by the deleter.
struct SdlDeviceCloser {
    struct pointer {
        SDL_AudioDeviceID id = 0;
        pointer(std::nullptr_t = nullptr) {}
        explicit pointer(SDL_AudioDeviceID device) : id(device) {}
        explicit operator bool() const { return id != 0; }
        friend bool operator==(pointer, pointer) = default;
    };
    void operator()(pointer device) const { SDL_CloseAudioDevice(device.id); }
};
using SdlAudioDevice = std::unique_ptr<SDL_AudioDeviceID, SdlDeviceCloser>;

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;

}  // namespace velmora::platform
