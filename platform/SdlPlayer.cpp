#include "SdlPlayer.h"

namespace velmora::platform {

SdlPlayer::SdlPlayer() = default;
SdlPlayer::~SdlPlayer() = default;

void SdlPlayer::play(const QString&) {}

}  // namespace velmora::platform
