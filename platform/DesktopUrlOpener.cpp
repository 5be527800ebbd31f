#include "DesktopUrlOpener.h"

namespace velmora::platform {

bool DesktopUrlOpener::open(const QString&) { return false; }

}  // namespace velmora::platform
