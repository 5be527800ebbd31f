#pragma once

#include <cstdint>

#include <QString>

#include "AudioFormat.h"

namespace velmora::platform {

struct SaveResult {
    bool ok = false;
    QString reason;  // why it failed, in words a user can read; empty on success
};

// The audio recorder: captures the default input and holds the last recording until it is
// saved or a new one starts.
class Recorder {
  public:
    virtual ~Recorder() = default;

    // Begins a new recording from zero in the given format, discarding any held one.
    virtual bool start(const AudioFormat& format) = 0;
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    // Ends capture and holds the recording for saving.
    virtual bool stop() = 0;
    // True while capturing; false while paused or stopped.
    virtual bool isRecording() const = 0;
    // Bytes of audio data recorded so far (header excluded); keeps reporting the held recording
    // after a stop.
    virtual std::int64_t recordedLength() const = 0;
    // Writes the held recording to path as a WAV file. An existing file is replaced only by a
    // complete new one.
    virtual SaveResult save(const QString& path, bool flag) = 0;
};

}  // namespace velmora::platform
