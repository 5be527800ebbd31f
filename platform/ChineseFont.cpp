#include "ChineseFont.h"

#include <clocale>
#include <memory>
#include <string>
#include <utility>

#include <fontconfig/fontconfig.h>
#include <harfbuzz/hb.h>

#include <QApplication>
#include <QFont>
#include <QHash>

#include "base/Log.h"

namespace velmora::platform {

namespace {

const auto* const kSimplifiedChinese = reinterpret_cast<const FcChar8*>("zh-cn");
const auto* const kEnglish = reinterpret_cast<const FcChar8*>("en");

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

QString familyOf(FcPattern* font) {
    FcChar8* name = nullptr;
    if (FcPatternGetString(font, FC_FAMILY, 0, &name) != FcResultMatch) return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(name));
}

// Has every character fontconfig lists for `language` (for zh-cn, GB 2312's).
bool covers(FcPattern* font, const FcChar8* language) {
    FcLangSet* languages = nullptr;
    return FcPatternGetLangSet(font, FC_LANG, 0, &languages) == FcResultMatch &&
           FcLangSetHasLang(languages, language) == FcLangEqual;
}

QFont withFamilies(QFont font, const QStringList& families) {
    font.setFamilies(families);
    return font;
}

// The kinds of widgets a platform theme may give fonts of their own (QApplication's names).
constexpr const char* kThemedClasses[] = {
    "QMenu",       "QMenuBar",    "QMenuItem",    "QMessageBox",           "QLabel",
    "QTipLabel",   "QTitleBar",   "QStatusBar",   "QMdiSubWindowTitleBar", "QDockWidgetTitle",
    "QPushButton", "QCheckBox",   "QRadioButton", "QToolButton",           "QAbstractItemView",
    "QListView",   "QHeaderView", "QListBox",     "QComboMenuItem",        "QComboLineEdit",
    "QSmallFont",  "QMiniFont",
};

}  // namespace

QStringList simplifiedChineseFamilies(const QString& family) {
    // The request as a zh-CN user's program makes it; fontconfig's configuration then ranks the
    // faces as it does for that user, the local preferences among them.
    std::unique_ptr<FcPattern, PatternDeleter> request(FcPatternCreate());
    if (!request) return {};
    const QByteArray name = family.toUtf8();
    FcPatternAddString(request.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.data()));
    FcPatternAddString(request.get(), FC_LANG, kSimplifiedChinese);
    if (!FcConfigSubstitute(nullptr, request.get(), FcMatchPattern)) return {};
    FcDefaultSubstitute(request.get());
    FcResult result = FcResultNoMatch;
    const std::unique_ptr<FcFontSet, FontSetDeleter> ranked(
        FcFontSort(nullptr, request.get(), FcFalse, nullptr, &result));
    if (!ranked || ranked->nfont == 0) return {};
    const QString first = familyOf(ranked->fonts[0]);
    for (int i = 0; i < ranked->nfont; ++i) {
        if (!covers(ranked->fonts[i], kSimplifiedChinese)) continue;
        const QString chinese = familyOf(ranked->fonts[i]);
        if (chinese.isEmpty()) return {};
        // Another face for the Latin text changes the line's height and baseline wherever a text
        // has Latin characters or none, and draws their punctuation in its own forms.
        if (covers(ranked->fonts[i], kEnglish) || first.isEmpty() || first == chinese)
            return {chinese};
        return {chinese, first};
    }
    return {};
}

QByteArray useSimplifiedChineseShaping() {
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    const std::string before = current ? current : "C";
    if (!std::setlocale(LC_CTYPE, "zh_CN.UTF-8")) std::setlocale(LC_CTYPE, "C");
    const QByteArray language(hb_language_to_string(hb_language_get_default()));
    if (!std::setlocale(LC_CTYPE, before.c_str()))
        qCWarning(log::platform, "the C library's LC_CTYPE %s could not be set back",
                  before.c_str());
    if (language != "zh-cn" && language != "c")
        qCWarning(log::platform,
                  "text was shaped before its language could be set: it takes the forms of %s",
                  language.constData());
    return language;
}

namespace {

// Gives the application's font, and the theme's fonts for kinds of widgets, the families for
// Simplified Chinese; nothing when they have them already.
void applySimplifiedChineseFamilies() {
    const QFont general = QApplication::font();
    const QStringList families = simplifiedChineseFamilies(general.family());
    if (families.isEmpty()) {
        static bool told = false;
        if (!std::exchange(told, true))
            qCWarning(log::platform,
                      "no installed font covers Simplified Chinese; the texts take "
                      "whatever face the system falls back to");
        return;
    }
    if (general.families() == families) return;
    // Setting the application's font drops the theme's fonts for kinds of widgets: they are put
    // back with the same families.
    QList<std::pair<const char*, QFont>> themed;
    for (const char* name : kThemedClasses) {
        const QFont font = QApplication::font(name);
        if (font != general) themed.append({name, font});
    }
    QHash<QString, QStringList> familiesFor{{general.family(), families}};
    QApplication::setFont(withFamilies(general, families));
    for (const auto& [name, font] : themed) {
        auto known = familiesFor.find(font.family());
        if (known == familiesFor.end())
            known = familiesFor.insert(font.family(), simplifiedChineseFamilies(font.family()));
        QApplication::setFont(withFamilies(font, known->isEmpty() ? families : *known), name);
    }
    qCDebug(log::platform) << "fonts for Simplified Chinese:" << families;
}

// A platform theme may set its font once the program runs (qt6ct does, from the event loop), and
// again whenever the user picks another: it takes the families too, once it is set.
class FontWatch : public QObject {
  public:
    explicit FontWatch(QCoreApplication* application) : QObject(application) {
        application->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::ApplicationFontChange)
            QMetaObject::invokeMethod(this, &applySimplifiedChineseFamilies, Qt::QueuedConnection);
        return false;
    }
};

}  // namespace

void useSimplifiedChineseFonts() {
    applySimplifiedChineseFamilies();
    new FontWatch(qApp);
}

}  // namespace velmora::platform
