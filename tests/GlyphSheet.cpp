// Draws the window's texts as the program draws them, with its fonts and text shaping, black on
// white, one line each, into the PPM file named on the command line: glyphs_across_locales.py
// runs it under each locale and compares the sheets pixel for pixel.

#include <cstdio>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include "platform/ChineseFont.h"
#include "platform/Translations.h"

namespace {

// The window's texts and the notices' and tooltips' kinds of text: Han with full-width
// punctuation, Latin and digits beside them, and the ellipsis.
const char* const kTexts[] = {
    "路径：尚未保存",
    "线路数：采样率：采用大小：",
    "已录制：218KB",
    "录制中……",
    "开始录制 暂停录制 播放录音",
    "发现未保存的录音：保存…、丢弃、以后再说。",
    "“内置音频模拟立体声”停止了，录音继续录电脑播放的声音",
    "没有找到“会议麦克风”，改录系统默认输入（1.wav）",
};

// The texts in `font` at `pixels`, one line each.
QImage drawn(QFont font, int pixels) {
    font.setPixelSize(pixels);
    const QFontMetrics metrics(font);
    int width = 0;
    for (const char* text : kTexts)
        width = std::max(width, metrics.horizontalAdvance(QString::fromUtf8(text)));
    QImage image(width + 8, metrics.height() * int(std::size(kTexts)) + 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    int baseline = 4 + metrics.ascent();
    for (const char* text : kTexts) {
        painter.drawText(4, baseline, QString::fromUtf8(text));
        baseline += metrics.height();
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SHEET.ppm\n", argv[0]);
        return 2;
    }
    // As the program starts.
    const QByteArray language = velmora::platform::useSimplifiedChineseShaping();
    QApplication app(argc, argv);
    velmora::platform::installChineseTranslation(app);
    velmora::platform::useSimplifiedChineseFonts();
    std::printf("text shaped in %s, in %s\n", language.constData(),
                qPrintable(QApplication::font().families().join(", ")));

    // At the window's 12 px, and at twice that.
    const QImage small = drawn(QApplication::font(), 12);
    const QImage large = drawn(QApplication::font(), 24);
    QImage sheet(std::max(small.width(), large.width()), small.height() + large.height(),
                 QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    painter.drawImage(0, 0, small);
    painter.drawImage(0, small.height(), large);
    painter.end();
    if (!sheet.save(QString::fromLocal8Bit(argv[1]), "PPM")) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
