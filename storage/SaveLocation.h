#pragma once

#include <QString>

namespace velmora::storage {

// The directory the default file name is built on: the current working directory, without a
// trailing separator (except for the root itself).
QString baseDirectory();

// The path of a file named `name` in `directory`, in the platform's separators.
QString fileInDirectory(const QString& directory, const QString& name);

}  // namespace velmora::storage
