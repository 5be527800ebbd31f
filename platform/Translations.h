#pragma once

#include <QLibraryInfo>
#include <QString>

class QCoreApplication;

namespace velmora::platform {

// Loads Qt's own Simplified Chinese translation from `directory` (Qt's translations), whatever the
// user's locale, so standard dialogs read 保存 / 取消. Returns false, with a line in the log, when
// the translation is not there: the dialogs then stay in English.
bool installChineseTranslation(QCoreApplication& app, const QString& directory = QLibraryInfo::path(
                                                          QLibraryInfo::TranslationsPath));

}  // namespace velmora::platform
