#pragma once

#include <QDate>
#include <QString>

#include "SaveFormat.h"
#include "SaveRecording.h"

namespace velmora::storage {

struct HeaderRepair;

// Encodes the recording open on `in` (its WAV file, at `from`) as `format`, a format with a codec,
// into `out`, an empty file open for writing and seeking, a block at a time: memory stays the
// same for any length. A format that codes only some rates gets the one encodedRate() gives,
// through the resampler. Where the format holds tags, the file is tagged with the day `recorded`
// and the program's name. `progress` hears the frames done of the total, and cancels by answering
// false. On failure the reason is in Chinese, with the recording's folder named where the fault
// lies there; what was written to `out` is then the caller's to throw away. With an `overlay`, the
// recording is read as if its header had been completed so (a recording whose own header cannot be
// written). May block for as long as encoding takes: call it off the UI thread.
SaveResult encodeRecording(int in, const QString& from, int out, const SaveFileFormat& format,
                           const QDate& recorded, const SaveProgress& progress,
                           const HeaderRepair* overlay = nullptr);

}  // namespace velmora::storage
