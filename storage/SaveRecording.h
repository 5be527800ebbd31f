#pragma once

#include <cstdint>
#include <functional>

#include <QString>

#include "SaveFormat.h"

namespace velmora::storage {

struct SaveResult {
    bool ok = false;
    QString reason;  // why it failed, in words a user can read; empty on success
    // The folder that holds the recording, when the failure lies there rather than with the
    // target (the recording cannot be read, synced or moved out of it); empty otherwise.
    QString folder;
};

// Called now and then during a copy with the bytes copied and the total; answering false
// cancels the copy.
using SaveProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// Moves the finished recording `from` to `to`. As WAV, within one file system it is a rename,
// instant for any size; across file systems it is a copy that replaces `to` only when complete
// (through QSaveFile), after which `from` is removed. As MP3, FLAC or Opus it is encoded into
// `to` the same way (encodeRecording()), and `from` removed once the new file is complete, synced
// and in place. On failure or cancel `from` and any existing `to` are as they were, and the
// reason is in Chinese, with the recording's folder named where the fault is there. May block
// for as long as the copy or the encoding takes: call it off the UI thread.
SaveResult saveRecording(const QString& from, const QString& to, const SaveProgress& progress,
                         SaveFormat format = SaveFormat::Wav);

}  // namespace velmora::storage
