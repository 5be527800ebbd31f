#pragma once

#include <QLoggingCategory>

// The program's one log: Qt's logging categories, one for each library, written to standard error
// as "category: message". Warnings show by default; QT_LOGGING_RULES turns the rest up, for
// instance QT_LOGGING_RULES="velmora.*.debug=true".
namespace velmora::log {

Q_DECLARE_LOGGING_CATEGORY(app)        // velmora.app
Q_DECLARE_LOGGING_CATEGORY(recording)  // velmora.recording
Q_DECLARE_LOGGING_CATEGORY(update)     // velmora.update
Q_DECLARE_LOGGING_CATEGORY(audio)      // velmora.audio
Q_DECLARE_LOGGING_CATEGORY(storage)    // velmora.storage
Q_DECLARE_LOGGING_CATEGORY(platform)   // velmora.platform

}  // namespace velmora::log
