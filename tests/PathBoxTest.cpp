// The path box's edge, measured on the screen in the palettes a user may run: the standard light
// one, a dark one, and black and white high-contrast ones, in the Fusion style, which draws a line
// edit's frame a shade darker than the window. The contrast of its pixels with the window around
// it and with the box's inside is printed beside the style's own frame's.

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>

#include "app/LevelMeter.h"
#include "app/PathBox.h"
#include "support/TestMain.h"

using velmora::app::contrastRatio;
using velmora::app::kVisibleEdge;
using velmora::app::visibleEdge;

namespace {

QPalette palette(QColor window, QColor text, QColor base, QColor highlight) {
    QPalette colours(window.darker(110), window);  // button, window; the rest derived
    colours.setColor(QPalette::WindowText, text);
    colours.setColor(QPalette::Text, text);
    colours.setColor(QPalette::ButtonText, text);
    colours.setColor(QPalette::Base, base);
    colours.setColor(QPalette::Highlight, highlight);
    return colours;
}

// How far the edge of `box` stands out from the window around it and from its inside, as shown:
// the least contrast at the middle of its four sides.
double edgeContrast(QWidget* around, QLineEdit* box) {
    const QImage shown = around->grab().toImage();
    const QPoint at = box->mapTo(around, QPoint());
    const int w = box->width(), h = box->height();
    const struct {
        QPoint outside, edge, inside;
    } sides[] = {
        {{w / 2, -2}, {w / 2, 0}, {w / 2, 3}},
        {{w / 2, h + 1}, {w / 2, h - 1}, {w / 2, h - 4}},
        {{-2, h / 2}, {0, h / 2}, {3, h / 2}},
        {{w + 1, h / 2}, {w - 1, h / 2}, {w - 4, h / 2}},
    };
    double least = 21;
    for (const auto& side : sides) {
        const QColor edge = shown.pixelColor(at + side.edge);
        least = std::min({least, contrastRatio(edge, shown.pixelColor(at + side.outside)),
                          contrastRatio(edge, shown.pixelColor(at + side.inside))});
    }
    return least;
}

}  // namespace

class PathBoxTest : public QObject {
    Q_OBJECT

  private slots:
    void edgeShowsInEachPalette_data() {
        QTest::addColumn<QPalette>("colours");
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        QTest::newRow("light") << fusion->standardPalette();
        QTest::newRow("dark") << palette(QColor(0x35, 0x35, 0x35), Qt::white,
                                         QColor(0x2a, 0x2a, 0x2a), QColor(0x2a, 0x82, 0xda));
        QTest::newRow("high contrast, black")
            << palette(Qt::black, Qt::white, Qt::black, QColor(0x1a, 0xeb, 0xff));
        QTest::newRow("high contrast, white")
            << palette(Qt::white, Qt::black, Qt::white, QColor(0x37, 0x00, 0x6e));
    }
    void edgeShowsInEachPalette() {
        QFETCH(QPalette, colours);
        QApplication::setStyle(QStringLiteral("Fusion"));
        QWidget window;
        window.setPalette(colours);
        auto* layout = new QVBoxLayout(&window);
        auto* plain = new QLineEdit(QStringLiteral("尚未保存"));
        auto* path = new velmora::app::PathBox(QStringLiteral("尚未保存"));
        auto* focus = new QLineEdit;  // holds the focus, which the style's own frame shows
        for (QLineEdit* box : {plain, static_cast<QLineEdit*>(path), focus}) {
            box->setFixedSize(137, 22);  // as in the window
            layout->addWidget(box);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        focus->setFocus();
        const double style = edgeContrast(&window, plain), ours = edgeContrast(&window, path);
        qInfo("the style's frame stands out by %.2f:1, the path box's edge by %.2f:1", style, ours);
        // (Less 0.05 for the rounding of the colour to 8 bits.)
        QVERIFY2(ours >= kVisibleEdge - 0.05, qPrintable(QString::number(ours)));
    }

    // The colour chosen stands out from both sides wherever one can, and comes nearest where
    // none can.
    void edgeColour_data() {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<double>("least");
        QTest::newRow("black on black")
            << QColor(Qt::black) << QColor(Qt::black) << QColor(Qt::white) << kVisibleEdge;
        QTest::newRow("a white box in a black window")
            << QColor(Qt::black) << QColor(Qt::white) << QColor(Qt::white) << kVisibleEdge;
        QTest::newRow("text the window's colour")
            << QColor(Qt::white) << QColor(Qt::white) << QColor(Qt::white) << kVisibleEdge;
        QTest::newRow("mid grey all over") << QColor(0x77, 0x77, 0x77) << QColor(0x77, 0x77, 0x77)
                                           << QColor(0x80, 0x80, 0x80) << kVisibleEdge;
        // No colour stands out 3:1 from both: the best reaches 2.6:1.
        QTest::newRow("a light box in a dark window")
            << QColor(0x3e, 0x3e, 0x3e) << QColor(0xa0, 0xa0, 0xa0) << QColor(Qt::white) << 2.5;
    }
    void edgeColour() {
        QFETCH(QColor, window);
        QFETCH(QColor, base);
        QFETCH(QColor, text);
        QFETCH(double, least);
        QPalette colours;
        colours.setColor(QPalette::Window, window);
        colours.setColor(QPalette::Base, base);
        colours.setColor(QPalette::WindowText, text);
        const QColor edge = visibleEdge(colours);
        const double contrast = std::min(contrastRatio(edge, window), contrastRatio(edge, base));
        QVERIFY2(contrast >= least,
                 qPrintable(QStringLiteral("%1: %2:1").arg(edge.name()).arg(contrast)));
    }
};

VELMORA_TEST_MAIN(PathBoxTest)
#include "PathBoxTest.moc"
