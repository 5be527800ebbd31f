/*
 * Makes Simplified Chinese the default locale and Qt's dialog language, and builds paths with
 * native separators.
 */
#include "Toolkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace velmora::platform {

bool installChineseTranslation(QCoreApplication& app) {
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // The locale set above stays Chinese even when loading fails.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QString baseDirectory() { return QDir::toNativeSeparators(QDir::currentPath()); }

QString fileInDirectory(const QString& directory, const QString& name) {
    // An absolute name is returned as it is, so directory matters only for relative names.
    return QDir::toNativeSeparators(QDir(directory).filePath(name));
}

}  // namespace velmora::platform
