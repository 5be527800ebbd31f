/*
 * Builds save paths in native separators; an absolute name makes QDir::filePath() ignore the
 * directory.
 */
#include "SaveLocation.h"

#include <QDir>

namespace velmora::storage {

QString baseDirectory() { return QDir::toNativeSeparators(QDir::currentPath()); }

QString fileInDirectory(const QString& directory, const QString& name) {
    return QDir::toNativeSeparators(QDir(directory).filePath(name));
}

}  // namespace velmora::storage
