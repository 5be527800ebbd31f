#include "AudioHandles.h"

namespace velmora::platform {

SdlAudioSubsystem::SdlAudioSubsystem() {
    // The name the sound server shows for our streams.
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Velmora");
    ok_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

SdlAudioSubsystem::~SdlAudioSubsystem() {
    if (ok_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace velmora::platform
