#pragma once

#include <QString>

class QCoreApplication;

namespace velmora::platform {

// Loads Qt's own Simplified Chinese translation, whatever the user's locale, so standard dialogs
// read 保存 / 取消. Returns false when the translation is not installed.
bool installChineseTranslation(QCoreApplication& app);

// The directory the default file name is built on: the current working directory, without a
// trailing separator (except for the root itself).
QString baseDirectory();

// The path of a file named `name` in `directory`, in the platform's separators.
QString fileInDirectory(const QString& directory, const QString& name);

}  // namespace velmora::platform
