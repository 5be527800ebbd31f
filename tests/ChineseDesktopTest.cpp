// The window and its dialogs as a Chinese-speaking user sees them under any locale and scale (the
// test runs once per locale and scale, set in its environment): Simplified Chinese glyphs in the
// window, the boxes, the save dialog and the tooltips; the colon of 路径： clear of the edit box;
// the size's digits clear of the status bar; Latin text in the Chinese face, on the same lines;
// the save dialog's sizes and dates in Chinese, whole.

#include <clocale>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QGlyphRun>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QTreeView>

#include "app/MainWindow.h"
#include "app/StatusBar.h"
#include "platform/ChineseFont.h"
#include "platform/QtDialogs.h"
#include "platform/Translations.h"
#include "support/TestMain.h"
#include "support/WindowFixture.h"

using velmora::app::MainWindow;

namespace {

// Faces drawn for Simplified Chinese, as their makers name them.
const QStringList kSimplifiedChineseFaces = {
    "Noto Sans CJK SC",   "Noto Serif CJK SC",   "Noto Sans SC",      "Source Han Sans SC",
    "Source Han Sans CN", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Droid Sans Fallback",
    "AR PL UMing CN",     "AR PL UKai CN",       "Sarasa Gothic SC",  "Sarasa UI SC",
};

// The faces that draw each run of `text` in `font`, as the widget would lay it out.
QStringList facesDrawing(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList faces;
    for (const QGlyphRun& run : layout.glyphRuns()) faces << run.rawFont().familyName();
    return faces;
}

// Where the ink of one character lies across its advance, 0 (left) to 1 (right), drawn black on
// white at 10 times the font's size.
double inkCentreAcross(QChar character, QFont font) {
    font.setPixelSize(120);
    const QFontMetrics metrics(font);
    const int advance = metrics.horizontalAdvance(character);
    QImage image(advance, metrics.height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(0, metrics.ascent(), QString(character));
    }
    double weighted = 0, ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const double darkness = 255 - qGray(image.pixel(x, y));
            weighted += darkness * (x + 0.5);
            ink += darkness;
        }
    }
    return ink > 0 ? weighted / ink / advance : -1;
}

// How far above the baseline the ink of `text` lies on average, in ems, drawn at 120 px.
double inkHeightAboveBaseline(const QString& text, QFont font) {
    font.setPixelSize(120);
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text), metrics.height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(0, metrics.ascent(), text);
    }
    double weighted = 0, ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const double darkness = 255 - qGray(image.pixel(x, y));
            weighted += darkness * (metrics.ascent() - y - 0.5);
            ink += darkness;
        }
    }
    return ink > 0 ? weighted / ink / 120 : -1;
}

// Keeps what a failing check looked at, and says where.
QString kept(const QImage& image) {
    const QString path =
        QDir::temp().filePath(QStringLiteral("velmora-%1-%2-%3.png")
                                  .arg(QCoreApplication::applicationPid())
                                  .arg(QString::fromLatin1(QTest::currentTestFunction()),
                                       QString::fromUtf8(QTest::currentDataTag())));
    return image.save(path) ? QStringLiteral("the window is kept in ") + path
                            : QStringLiteral("the window could not be kept");
}

// Ink: a pixel well off the background colour.
bool isInk(QRgb pixel, QRgb background) { return std::abs(qGray(pixel) - qGray(background)) > 60; }

}  // namespace

class ChineseDesktopTest : public QObject, velmora::test::WindowFixture {
    Q_OBJECT

    velmora::test::TemporaryDir folder_;

    // What the window shows, in device pixels, and how many of them make one of the window's.
    std::pair<QImage, double> shown() {
        const QPixmap pixmap = window_->grab();
        return {pixmap.toImage(), pixmap.devicePixelRatio()};
    }

  private slots:
    void initTestCase() {
        // As a platform theme gives tooltips a font of their own.
        QFont tips = QApplication::font();
        tips.setPointSizeF(7.5);
        QApplication::setFont(tips, "QTipLabel");
        // As the program starts: its translation and locale, then its fonts, before any widget.
        const QStringList before = facesDrawing(QStringLiteral("路径："), QApplication::font());
        // The C library really is in the locale, with text shaping kept to Simplified Chinese.
        const QByteArray lang = qgetenv("LANG");
        if (lang != "C") QCOMPARE(QByteArray(std::setlocale(LC_CTYPE, nullptr)), lang);
        QVERIFY(velmora::platform::installChineseTranslation(*qApp));
        velmora::platform::useSimplifiedChineseFonts();
        qInfo("LANG=%s, scale %s: Han in the default font was drawn by %s", qgetenv("LANG").data(),
              qgetenv("QT_SCALE_FACTOR").data(), qPrintable(before.join(", ")));
        QVERIFY(folder_.isValid());
        makeWindow();
        QVERIFY(showWindow());
    }
    void cleanupTestCase() { window_.reset(); }

    // Each place that shows Chinese draws it in a Simplified Chinese face, whose colon sits to
    // the left of its box (Japanese and Traditional faces centre it).
    void simplifiedChineseFaces_data() {
        QTest::addColumn<QFont>("font");
        QTest::newRow("路径： in the window") << window_->标签5->font();
        QTest::newRow("录制中…… in the status bar") << window_->状态条->part(1)->font();
        QTest::newRow("the buttons") << window_->按钮_录制->font();
        QTest::newRow("tooltips") << QApplication::font("QTipLabel");
        QMessageBox box(QMessageBox::Question, QStringLiteral("发现未保存的录音"),
                        QStringLiteral("保存…"), QMessageBox::NoButton, window_.get());
        QTest::newRow("a box's text")
            << box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->font();
        velmora::platform::QtSaveDialog save(window_.get());
        QTest::newRow("the save dialog's list")
            << save.dialog()->findChild<QTreeView*>(QStringLiteral("treeView"))->font();
        QTest::newRow("the save dialog's labels")
            << save.dialog()->findChild<QLabel*>(QStringLiteral("fileNameLabel"))->font();
    }
    void simplifiedChineseFaces() {
        QFETCH(QFont, font);
        const QStringList faces = facesDrawing(QStringLiteral("路径：发现未保存的录音，"), font);
        QVERIFY(!faces.isEmpty());
        for (const QString& face : faces)
            QVERIFY2(kSimplifiedChineseFaces.contains(face), qPrintable(faces.join(", ")));
        const double colon = inkCentreAcross(u'：', font);
        QVERIFY2(colon > 0 && colon < 0.4, qPrintable(QString::number(colon)));
    }

    void themedFontsKeepTheirSize() {
        QCOMPARE(QApplication::font("QTipLabel").pointSizeF(), 7.5);
        QVERIFY(QApplication::font("QTipLabel").families() == QApplication::font().families());
    }

    // The colon of 路径： ends clear of the edit box beside it, on the screen.
    void colonClearOfTheEditBox() {
        const auto [image, ratio] = shown();
        const QRect label(window_->标签5->mapTo(window_.get(), QPoint()), window_->标签5->size());
        const int edit = int(window_->编辑框1->mapTo(window_.get(), QPoint()).x() * ratio);
        const QRgb background =
            image.pixel(int((label.left() + 1) * ratio), int((label.top() + 1) * ratio));
        int inkEnd = -1;
        for (int y = int(label.top() * ratio); y < int((label.bottom() + 1) * ratio); ++y) {
            for (int x = int(label.left() * ratio); x < edit; ++x)
                if (isInk(image.pixel(x, y), background)) inkEnd = std::max(inkEnd, x);
        }
        QVERIFY(inkEnd >= 0);
        const double gap = (edit - inkEnd - 1) / ratio;
        qInfo("the colon ends %.2f px before the edit box", gap);
        // The Simplified Chinese colon sits in the left half of its square, 8 px clear at 100%;
        // a centred one (Japanese, Traditional) ends 5 px before the box, against its frame.
        if (gap < 6) QFAIL(qPrintable(QStringLiteral("%1 px; ").arg(gap) + kept(image)));
    }

    // The size's digits end above the status bar's top edge with background between them.
    void sizeClearOfTheStatusBar_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("at the start") << "OKB";
        QTest::newRow("976 MiB recorded") << "999999KB";
    }
    void sizeClearOfTheStatusBar() {
        QFETCH(QString, text);
        QLabel* size = window_->标签_录制大小;
        const QString before = size->text();
        size->setText(text);
        const auto [image, ratio] = shown();
        size->setText(before);
        const QRect area(size->mapTo(window_.get(), QPoint()), size->size());
        const int barTop = int(window_->状态条->mapTo(window_.get(), QPoint()).y() * ratio);
        const QRgb background =
            image.pixel(int((area.left() + 1) * ratio), int((area.top() + 1) * ratio));
        int inkBottom = -1;
        for (int y = int(area.top() * ratio); y < barTop; ++y) {
            for (int x = int(area.left() * ratio); x < int((area.right() + 1) * ratio); ++x)
                if (isInk(image.pixel(x, y), background)) inkBottom = y;
        }
        QVERIFY(inkBottom >= 0);
        const double gap = (barTop - inkBottom - 1) / ratio;
        qInfo("the digits end %.2f px above the status bar", gap);
        if (gap < 1) QFAIL(qPrintable(QStringLiteral("%1 px; ").arg(gap) + kept(image)));
    }

    // A platform theme that sets its font once the program runs, or when the user picks
    // another (qt6ct does), keeps its size and takes the Simplified Chinese faces too.
    void aFontSetLaterTakesTheFaces() {
        const QFont before = QApplication::font();
        QFont themes(QStringLiteral("Sans Serif"));
        themes.setPointSizeF(10.5);
        QApplication::setFont(themes);
        QTRY_COMPARE(QApplication::font().families(), before.families());
        QCOMPARE(QApplication::font().pointSizeF(), 10.5);
        QMessageBox box(QMessageBox::Warning, QStringLiteral("录音中断"), QStringLiteral("路径："));
        for (const QString& face : facesDrawing(QStringLiteral("路径："), box.font()))
            QVERIFY2(kSimplifiedChineseFaces.contains(face), qPrintable(face));
        QApplication::setFont(before);
    }

    // A platform theme's Latin face (qt6ct's schemes give DejaVu Sans) draws none of the window's
    // texts: the Chinese face draws their Latin letters, digits and punctuation too, so that a line
    // of them has the height and baseline of a Chinese one, and the ellipsis stands centred.
    void latinTextInTheChineseFace_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("the size") << "218KB";
        QTest::newRow("the size at the start") << "OKB";
        QTest::newRow("its caption") << "已录制：";
        QTest::newRow("the path box") << "尚未保存";
        QTest::newRow("a path") << "/home/用户/录音/一小时.mp3";
        QTest::newRow("the status") << "录制中……";
    }
    void latinTextInTheChineseFace() {
        QFETCH(QString, text);
        QFont themes(QStringLiteral("DejaVu Sans"));
        themes.setPointSizeF(9);
        QApplication::setFont(themes);
        QTRY_VERIFY(QApplication::font().families() != QStringList{QStringLiteral("DejaVu Sans")});
        QFont font = QApplication::font();
        font.setPixelSize(12);  // the window's
        const QStringList faces = facesDrawing(text, font);
        QVERIFY2(faces.size() == 1 && kSimplifiedChineseFaces.contains(faces[0]),
                 qPrintable(faces.join(", ")));
        // The same line as the caption beside it.
        const auto line = [&](const QString& laidOut) {
            QTextLayout layout(laidOut, font);
            layout.beginLayout();
            const QTextLine first = layout.createLine();
            layout.endLayout();
            return std::pair(first.ascent(), first.descent());
        };
        QCOMPARE(line(text), line(QStringLiteral("已录制：")));
        if (text.contains(u'…')) {
            const double above = inkHeightAboveBaseline(QStringLiteral("……"), font);
            qInfo("the ellipsis's dots stand %.2f em above the baseline", above);
            QVERIFY2(above > 0.2, qPrintable(QString::number(above)));  // on it: about 0.05
        }
    }

    // Sizes and dates as in zh_CN, whatever the system's locale, and every column whole at the
    // dialog's default size.
    void saveDialogColumns() {
        const QDateTime modified(QDate(2026, 12, 21), QTime(16, 56));
        const struct {
            const char* name;
            qint64 bytes;
            const char* size;
        } files[] = {{"短.wav", 34567, "33.76 KiB"},
                     {"长.wav", 1023 * 1024 * 1024LL, "1,023.00 MiB"}};
        for (const auto& file : files) {
            QFile out(folder_.filePath(QString::fromUtf8(file.name)));
            QVERIFY(out.open(QIODevice::WriteOnly));
            QVERIFY(out.resize(file.bytes));  // sparse
            QVERIFY(out.setFileTime(modified, QFileDevice::FileModificationTime));
        }
        velmora::platform::QtSaveDialog save(window_.get());
        save.open(folder_.filePath(QStringLiteral("1.wav")),
                  {{QStringLiteral("录音文件(*.wav)"), QStringLiteral("wav")}},
                  [](const QString&) {});
        QFileDialog* dialog = save.dialog();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        QVERIFY(view && view->isVisible());
        QAbstractItemModel* model = view->model();
        QTRY_COMPARE(model->rowCount(view->rootIndex()), 2);
        QHeaderView* header = view->header();
        QStringList cut;
        for (int row = 0; row < 2; ++row) {
            const QModelIndex name = model->index(row, 0, view->rootIndex());
            const auto& file =
                files[name.data().toString() == QString::fromUtf8(files[0].name) ? 0 : 1];
            QCOMPARE(model->index(row, 1, view->rootIndex()).data().toString(),
                     QString::fromUtf8(file.size));
            QCOMPARE(model->index(row, 3, view->rootIndex()).data().toString(),
                     QStringLiteral("2026/12/21 16:56"));
            for (int column = 0; column < header->count(); ++column) {
                const QModelIndex cell = model->index(row, column, view->rootIndex());
                QStyleOptionViewItem option;
                option.initFrom(view);
                option.font = view->font();
                option.features |= QStyleOptionViewItem::HasDisplay;
                option.decorationSize = view->iconSize();
                if (column == 0) option.features |= QStyleOptionViewItem::HasDecoration;
                const int needs = view->itemDelegateForIndex(cell)->sizeHint(option, cell).width();
                if (needs > header->sectionSize(column))
                    cut << QStringLiteral("%1 needs %2 of %3")
                               .arg(cell.data().toString())
                               .arg(needs)
                               .arg(header->sectionSize(column));
            }
        }
        for (int column = 0; column < header->count(); ++column) {
            if (header->sectionSizeHint(column) > header->sectionSize(column))
                cut << model->headerData(column, Qt::Horizontal).toString();
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(", ")));
        QCOMPARE(view->horizontalScrollBar()->maximum(), 0);  // nothing off the side
        dialog->reject();
    }
};

// Text shaping's language is set as the program sets it, before the application exists.
VELMORA_TEST_MAIN_WITH(QApplication, ChineseDesktopTest,
                       velmora::platform::useSimplifiedChineseShaping())
#include "ChineseDesktopTest.moc"
