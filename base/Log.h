#pragma once

#include <QLoggingCategory>

// The program's one log: Qt's logging categories, one for each library, written to standard error
// as "category: message". Information and up show by default; QT_LOGGING_RULES turns debug up,
// for instance QT_LOGGING_RULES="velmora.*.debug=true".
namespace velmora::log {

Q_DECLARE_LOGGING_CATEGORY(app)        // velmora.app
Q_DECLARE_LOGGING_CATEGORY(recording)  // velmora.recording
Q_DECLARE_LOGGING_CATEGORY(update)     // velmora.update
Q_DECLARE_LOGGING_CATEGORY(audio)      // velmora.audio: what concerns the sound server as a whole
// The parts of audio/, so that one can be turned up alone, for instance
// QT_LOGGING_RULES="velmora.audio.mix.debug=true".
Q_DECLARE_LOGGING_CATEGORY(capture)   // velmora.audio.capture: the recording's streams and switches
Q_DECLARE_LOGGING_CATEGORY(mix)       // velmora.audio.mix: both sides mixed, their clocks
Q_DECLARE_LOGGING_CATEGORY(devices)   // velmora.audio.devices: the server's inputs and outputs
Q_DECLARE_LOGGING_CATEGORY(player)    // velmora.audio.player: playing a file back
Q_DECLARE_LOGGING_CATEGORY(storage)   // velmora.storage
Q_DECLARE_LOGGING_CATEGORY(platform)  // velmora.platform

}  // namespace velmora::log
