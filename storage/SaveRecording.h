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
    // target (the recording cannot be read or synced); empty otherwise.
    QString folder;
    // On success, why the recording stayed whole in its folder after it was copied (the folder
    // is read-only): the next start then offers it again. Empty when it left.
    QString stayed;
    // The save was cancelled before the new file took the target's place: nothing changed.
    bool cancelled = false;
    // On a failure of the target's side, what to change for another try.
    SaveRemedy remedy = SaveRemedy::Place;
};

// A save cancelled before anything changed.
SaveResult cancelledSave();

// Called now and then during a copy with the bytes copied and the total (frames, for an
// encode); answering false cancels the save. It is asked a last time once the new file is
// complete and on disk, with the last figures again, just before the file takes the target's
// place (before a rename, with nothing done yet): a false then still cancels, and after it the
// save is done whatever comes.
using SaveProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// Moves the finished recording `from` to `to`. Its WAV header is first completed from what is on
// disk, as a repair after a crash does, so that every reader sees all the audio kept. As WAV,
// within one file system it is then a rename, instant for any size; across file systems, out of a
// folder that lets nothing go, or where the header could not be completed in place, it is a copy
// that replaces `to` only when complete (through QSaveFile), with the header completed in the
// copy. As a format with a codec (MP3, FLAC, Opus) it is encoded into `to` the same way
// (encodeRecording()), reading the recording as its completed header declares it. `from` is removed
// once the new file is complete, synced and in place, or emptied where its folder keeps it. On
// failure or cancel `from` and any existing `to` are as they were, and the reason is in Chinese,
// with the recording's folder named where the fault is there. May block for as long as the copy or
// the encoding takes: call it off the UI thread.
SaveResult saveRecording(const QString& from, const QString& to, const SaveProgress& progress,
                         const SaveFileFormat& format = saveFileFormat(SaveFormat::Wav));

}  // namespace velmora::storage
