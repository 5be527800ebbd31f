#include "CurlHttpReader.h"

namespace velmora::platform {

std::optional<QByteArray> CurlHttpReader::get(const QString&) { return std::nullopt; }

}  // namespace velmora::platform
