#include "AudioHandles.h"

#include <mutex>

namespace velmora::platform {

namespace {

// SDL counts the subsystem's holders, and keeps its hints, without a lock of its own; the
// recorder starts and ends its holder on the UI thread, the player on its worker thread.
std::mutex subsystemLock;

}  // namespace

SdlAudioSubsystem::SdlAudioSubsystem() {
    std::lock_guard lock(subsystemLock);
    // The name the sound server shows for our streams.
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Velmora");
    ok_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

SdlAudioSubsystem::~SdlAudioSubsystem() {
    std::lock_guard lock(subsystemLock);
    if (ok_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace velmora::platform
