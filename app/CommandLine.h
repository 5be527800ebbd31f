#pragma once

#include <optional>

#include <QString>
#include <QStringList>

class QLocale;

namespace velmora::app {

enum class Language { Chinese, English };

// What the command line asks for: an exit code when the program ends without a window, and the
// text for standard output and standard error.
struct CommandLineAnswer {
    std::optional<int> exitCode;
    QString out;
    QString err;
};

// The language of --help, --version and of mistakes: Chinese for a Chinese locale, else English.
Language languageOf(const QLocale& locale);

// Reads `arguments` (the program's name first). --help and --version end with 0, an unknown
// option or a stray argument with 2 and the usage on standard error. Qt's own options (-style,
// -platform, ...) are accepted and left for QApplication.
CommandLineAnswer readCommandLine(const QStringList& arguments, Language language);

// For the very top of main(), before any QApplication exists, so none of this needs a display:
// prints the answer for argv in the system locale's language and returns the exit code when the
// program should end there.
std::optional<int> answerCommandLine(int argc, char** argv);

}  // namespace velmora::app
