#pragma once

#include <QStringList>

namespace velmora::platform {

// The font families that draw Simplified Chinese text in the forms of mainland China (its
// punctuation set low and to the left), whatever the user's locale, for the face named `family`
// (a desktop's font, or an alias such as "Sans Serif"): fontconfig's answer for a zh-CN user.
// First the face that family gives there, for the Latin text; then, where that face has no
// Chinese, the face fontconfig ranks first among those that cover Simplified Chinese.
// Empty when no face covers Simplified Chinese.
QStringList simplifiedChineseFamilies(const QString& family);

// Gives the application's font those families, and so the window, its dialogs and tooltips: the
// dialogs and boxes are windows of their own, which take the application's font rather than the
// main window's. The fonts the platform theme gives some kinds of widgets keep their sizes, and a
// font the theme sets later takes the families as well, from the event loop. Call once the
// QApplication exists and before any widget is made.
void useSimplifiedChineseFonts();

}  // namespace velmora::platform
