#pragma once

namespace velmora::update {

// The program's own version, compared with the one the version file names.
inline constexpr const char* kCurrentVersion = "1.1";

}  // namespace velmora::update
