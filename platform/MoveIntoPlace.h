#pragma once

#include <QString>

#include "Recorder.h"

namespace velmora::platform {

// Moves the finished file `from` to `to`, replacing any file there only by a complete new one.
// Within one file system it is a rename, instant for any size; across file systems the file is
// copied to a temporary file beside `to`, flushed to disk and renamed over it, and `from` is
// removed. The result gets the mode any new file of the user gets (0666 less the umask). On
// failure `from` and any existing `to` are as they were, and the reason is in Chinese.
SaveResult moveIntoPlace(const QString& from, const QString& to);

}  // namespace velmora::platform
