#include "Log.h"

namespace velmora::log {

// Information and up by default: what a user or a bug report needs, without turning anything on.
Q_LOGGING_CATEGORY(app, "velmora.app", QtInfoMsg)
Q_LOGGING_CATEGORY(recording, "velmora.recording", QtInfoMsg)
Q_LOGGING_CATEGORY(update, "velmora.update", QtInfoMsg)
Q_LOGGING_CATEGORY(audio, "velmora.audio", QtInfoMsg)
Q_LOGGING_CATEGORY(capture, "velmora.audio.capture", QtInfoMsg)
Q_LOGGING_CATEGORY(mix, "velmora.audio.mix", QtInfoMsg)
Q_LOGGING_CATEGORY(devices, "velmora.audio.devices", QtInfoMsg)
Q_LOGGING_CATEGORY(player, "velmora.audio.player", QtInfoMsg)
Q_LOGGING_CATEGORY(storage, "velmora.storage", QtInfoMsg)
Q_LOGGING_CATEGORY(platform, "velmora.platform", QtInfoMsg)

}  // namespace velmora::log
