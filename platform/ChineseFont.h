#pragma once

#include <QByteArray>
#include <QStringList>

namespace velmora::platform {

// The font families that draw Simplified Chinese text in the forms of mainland China (its
// punctuation set low and to the left), whatever the user's locale, for the face named `family`
// (a desktop's font, or an alias such as "Sans Serif"): the face fontconfig ranks first among
// those that cover Simplified Chinese, for a zh-CN user. It draws the Latin text beside the
// Chinese too, digits and punctuation included, so that a line of either has the same height and
// baseline and the ellipsis of 录制中…… stands centred; only where it has no Latin letters does the
// face `family` gives there follow it, for them. Empty when no face covers Simplified Chinese.
QStringList simplifiedChineseFamilies(const QString& family);

// Gives the application's font those families, and so the window, its dialogs and tooltips: the
// dialogs and boxes are windows of their own, which take the application's font rather than the
// main window's. The fonts the platform theme gives some kinds of widgets keep their sizes, and a
// font the theme sets later takes the families as well, from the event loop. Call once the
// QApplication exists and before any widget is made.
void useSimplifiedChineseFonts();

// Qt shapes all text in HarfBuzz's default language, which HarfBuzz reads from the C library's
// LC_CTYPE locale the first time it is asked, and keeps: under zh_TW the fonts' forms for Taiwan
// (a centred full-width colon) replace the Simplified ones, also in a face made for them. This
// asks it while LC_CTYPE is zh_CN (where the system has that locale; else C, which names no
// language, so the Simplified Chinese faces keep their own forms), and puts LC_CTYPE back.
// Returns the language text is then shaped in ("zh-cn", or "c"). Call first in main(), while the
// process has one thread (LC_CTYPE is the whole process's) and before any text is shaped.
QByteArray useSimplifiedChineseShaping();

}  // namespace velmora::platform
