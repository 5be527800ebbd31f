/*
 * Makes Simplified Chinese the default locale and installs Qt's base translation from a given
 * directory, logging whichever step fails.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include "base/Log.h"

namespace velmora::platform {

bool installChineseTranslation(QCoreApplication& app, const QString& directory) {
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // The application owns the translator, so once loaded it lives as long as the application,
    // even if installing it fails.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), directory)) {
        delete translator;
        qCWarning(log::platform,
                  "no Chinese translation of Qt (qtbase_zh_CN) in %s: the standard dialogs stay "
                  "in English",
                  qUtf8Printable(directory));
        return false;
    }
    if (QCoreApplication::installTranslator(translator)) return true;
    qCWarning(log::platform, "Qt's Chinese translation in %s could not be installed",
              qUtf8Printable(directory));
    return false;
}

}  // namespace velmora::platform
