/*
 * Answers --help, --version and mistakes as plain data before any GUI object exists.
 * answerCommandLine() decodes argv, takes the language from the system locale, has
 * readCommandLine() work out the answer, and alone writes it to the streams. readCommandLine()
 * depends on its two arguments only and returns the exit code with both texts. An answer without
 * an exit code means that the program goes on to its window.
 */
#include "CommandLine.h"

#include <cstdio>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QLocale>

namespace velmora::app {

namespace {

const QString kProgram = QStringLiteral("velmora");

// Options every Qt GUI program takes; QApplication reads them itself from argv later.
const char* const kQtOptionsWithValue[] = {"platform",        "platformpluginpath",
                                           "platformtheme",   "plugin",
                                           "qwindowgeometry", "geometry",
                                           "qwindowtitle",    "title",
                                           "qwindowicon",     "icon",
                                           "display",         "name",
                                           "style",           "stylesheet",
                                           "session",         "qmljsdebugger"};
// Flags are registered without a value name. An option that takes a value must not stand here: its
// value would then count as a stray argument and end the program with 2.
const char* const kQtFlags[] = {"reverse", "widgetcount", "nograb",
                                "dograb",  "sync",        "testability"};

// The options are written out by hand, apart from those readCommandLine() registers, so a new one
// has to be added there and in both languages here. The text ends its own last line, as fputs()
// adds no line break.
QString usage(Language language) {
    if (language == Language::Chinese) {
        return QStringLiteral(
            "用法：velmora [选项]\n"
            "Velmora 录音机：录制声音并保存为 WAV 文件。\n"
            "\n"
            "选项：\n"
            "  -h, --help     显示此帮助并退出\n"
            "  -v, --version  显示版本信息并退出\n");
    }
    return QStringLiteral(
        "Usage: velmora [options]\n"
        "Velmora sound recorder: records sound from the audio input and saves it as WAV files.\n"
        "\n"
        "Options:\n"
        "  -h, --help     Show this help and exit\n"
        "  -v, --version  Show version information and exit\n");
}

QString version(Language language) {
    // VELMORA_VERSION has to be a macro that expands to a string literal, since QStringLiteral
    // takes nothing else.
    const QString first = kProgram + QLatin1Char(' ') + QStringLiteral(VELMORA_VERSION) + '\n';
    if (language == Language::Chinese) {
        return first +
               QStringLiteral(
                   "许可证：GPL-3.0-or-later（GNU 通用公共许可证第 3 版或更新版本）。\n"
                   "这是自由软件：您可以自由修改和再发布它。在法律允许的范围内，没有任何担保。\n");
    }
    return first +
           QStringLiteral(
               "Licence: GPL-3.0-or-later (GNU General Public License, version 3 or later).\n"
               "This is free software: you are free to change and redistribute it.\n"
               "There is NO WARRANTY, to the extent permitted by law.\n");
}

// The mistake in one line, then the usage, all on standard error.
CommandLineAnswer mistake(Language language, const QString& what) {
    // The full-width Chinese colon brings its own spacing, so no blank follows it.
    const QString colon =
        language == Language::Chinese ? QStringLiteral("：") : QStringLiteral(": ");
    return {2, {}, kProgram + colon + what + QLatin1Char('\n') + usage(language)};
}

}  // namespace

Language languageOf(const QLocale& locale) {
    // The first of the user's languages, which Qt takes from LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
    const QStringList languages = locale.uiLanguages();
    // Only the first entry counts: for "en-GB", "zh-CN" the answer is English. An empty list falls
    // back to the locale itself.
    const QLocale first = languages.isEmpty() ? locale : QLocale(languages.constFirst());
    return first.language() == QLocale::Chinese ? Language::Chinese : Language::English;
}

CommandLineAnswer readCommandLine(const QStringList& arguments, Language language) {
    QCommandLineParser parser;
    // Qt's options come with one dash (-style fusion), so -word is one option, not -w -o -r -d.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Both names belong to one option, so isSet() answers alike for the short and the long one.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption showVersion(
        QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOption(help);
    parser.addOption(showVersion);
    for (const char* name : kQtOptionsWithValue) {
        // The value name makes the parser expect a value: in "-style fusion", fusion goes to the
        // option instead of being reported as an unexpected argument.
        parser.addOption(
            QCommandLineOption(QString::fromLatin1(name), {}, QStringLiteral("value")));
    }
    for (const char* name : kQtFlags) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name)));
    }

    const bool chinese = language == Language::Chinese;
    // parse() only reports failure, whereas process() would print its own text and end the
    // program, bypassing the languages and exit codes used here.
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            // Named as it was typed: -bogus and --bogus both reach here as "bogus".
            const QString single = QLatin1Char('-') + unknown.constFirst();
            // contains() compares whole arguments: after --bogus none equals "-bogus", so a second
            // dash goes in front.
            const QString dashed = arguments.contains(single) ? single : QLatin1Char('-') + single;
            return mistake(language, chinese ? QStringLiteral("未知选项“%1”").arg(dashed)
                                             : QStringLiteral("unknown option '%1'").arg(dashed));
        }
        // A Qt option without its value: Qt's own message names it.
        return mistake(language, chinese ? QStringLiteral("命令行有误：%1").arg(parser.errorText())
                                         : parser.errorText());
    }
    // The order sets what wins: help before version, and both before a stray argument. An unknown
    // option has already returned above, so "--help --bogus" is still a mistake.
    if (parser.isSet(help)) return {0, usage(language), {}};
    if (parser.isSet(showVersion)) return {0, version(language), {}};
    if (!parser.positionalArguments().isEmpty()) {
        const QString stray = parser.positionalArguments().constFirst();
        return mistake(language, chinese ? QStringLiteral("多余的参数“%1”").arg(stray)
                                         : QStringLiteral("unexpected argument '%1'").arg(stray));
    }
    return {};
}

std::optional<int> answerCommandLine(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLineAnswer answer = readCommandLine(arguments, languageOf(QLocale::system()));
    // The temporary byte array lives until the end of the statement, so constData() stays valid
    // during fputs(). When the program goes on, both texts are empty and nothing is written.
    std::fputs(answer.out.toLocal8Bit().constData(), stdout);
    std::fputs(answer.err.toLocal8Bit().constData(), stderr);
    // Help or version text that could not be written (to a full disk, say) is a failure.
    if (std::fflush(stdout) != 0 && answer.exitCode == 0) return 1;
    // A failed flush changes neither 2 nor the empty code: an empty optional does not equal 0 in
    // the test above, so the normal start goes on.
    return answer.exitCode;
}

}  // namespace velmora::app
