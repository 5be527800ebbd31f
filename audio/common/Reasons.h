#pragma once

#include <chrono>

#include <QString>

namespace velmora::audio {

// The reasons the recorder gives for a recording that did not start or that ended by itself, in
// words a user can read: each caller's text comes from here, so that the same cause reads the
// same wherever it is met.

// A number of seconds as a reason writes it: to a tenth, without a trailing ".0".
QString secondsText(double seconds);

// The sound server's error `error` (a PA_ERR_ code) for the connection, before it was ready or
// once it had been.
QString serverReason(int error, bool wasReady);
// The record stream failed with the server's error `error`.
QString streamReason(int error);
// The stream could not be read.
QString inputLostReason();
// The input delivered nothing for `limit`.
QString silentInputReason(std::chrono::milliseconds limit);
// No audio came within `limit` of the start.
QString noFirstAudioReason(std::chrono::milliseconds limit);
// The file could not be written; `detail` is the writer's reason.
QString diskReason(const QString& detail);
// A start while the last recording has not ended yet, and one in a format the recorder does not
// capture.
QString busyReason();
QString unsupportedFormatReason();

// What the recorder's thread could not set up: its wake-up, its mainloop, the watch on the
// wake-up, or the thread itself, with the errno it failed with (0 when none was told).
enum class LaunchStep { Wakeup, Mainloop, Watch, Thread };
QString launchReason(LaunchStep step, int error);

}  // namespace velmora::audio
