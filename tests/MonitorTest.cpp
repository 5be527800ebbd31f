// The monitor tick (state, size, whether the saved file can be played) and the play button.

#include <limits>
#include <memory>

#include <QPaintEvent>
#include <QTimer>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/MainWindow.h"
#include "app/Monitor.h"
#include "app/StatusBar.h"
#include "support/StandIns.h"
#include "support/TestMain.h"

using velmora::app::recordedSizeText;

namespace {

// Notes every paint of the window's widgets, in window coordinates, and every layout request.
class PaintLog : public QObject {
  public:
    // Installed on the application, the filter sees the events of every widget in the window, not
    // just those of the window itself. It starts logging at once, so build it only after the
    // window's earlier paints are done.
    explicit PaintLog(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    QRegion painted;
    int layoutRequests = 0;

  protected:
    // Returns false on every path, so each event still reaches its widget and the log changes
    // nothing it watches.
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget || (widget != window_ && !window_->isAncestorOf(widget))) return false;
        if (event->type() == QEvent::Paint) {
            // A paint region is in the widget's own coordinates. For a label at (10, 20), a region
            // starting at (0, 0) is logged as starting at (10, 20), so regions of different
            // widgets can be added up and compared.
            const QPoint offset = widget->mapTo(window_, QPoint(0, 0));
            painted += static_cast<QPaintEvent*>(event)->region().translated(offset);
        }
        if (event->type() == QEvent::LayoutRequest) ++layoutRequests;
        return false;
    }

  private:
    // Not owned; it must outlive the log, which reads it on each widget event.
    QWidget* window_;
};

// The window on stand-ins, shown.
struct Shown {
    // The window is handed the members above it, so it stays declared last: it is then built after
    // them and destroyed before them. Showing it is left to the test.
    velmora::test::ScriptedRecorder recorder;
    velmora::test::RecordingPlayer player;
    velmora::test::ScriptedFileDialog dialog;
    velmora::test::RecordingMessageBoxes messages;
    velmora::test::ScratchStore store;
    velmora::app::MainWindow window{{recorder, player, store.store, &dialog, &messages}};
};

// Uses the same coordinates as PaintLog::painted, so the two can be subtracted and intersected.
QRect inWindow(QWidget* widget, QWidget* window) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

}  // namespace

class MonitorTest : public QObject {
    Q_OBJECT

  private slots:
    void sizeText_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << "0KB";
        // 1023 / 1024 is 0 in whole KiB: the remainder is dropped, not rounded.
        QTest::newRow("just under 1 KiB") << qint64(1023) << "0KB";
        QTest::newRow("1 KiB") << qint64(1024) << "1KB";
        QTest::newRow("1.5 KiB rounds down") << qint64(1536) << "1KB";
        // 5 GiB is 5 * 1024 * 1024 = 5242880 KiB, and the odd 1023 bytes are dropped. The byte
        // count does not fit in 32 bits.
        QTest::newRow("above 4 GiB") << (qint64(5) << 30) + 1023 << "5242880KB";
        // A double holds this quotient only rounded up to 2^53.
        QTest::newRow("largest length")
            << std::numeric_limits<qint64>::max() << "9007199254740991KB";
    }
    void sizeText() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(recordedSizeText(bytes), text);
    }

    void tick_data() {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QString>("savedPath");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("size");
        QTest::addColumn<bool>("playEnabled");

        // clang-format off
        QTest::newRow("nothing recorded yet") << false << qint64(0) << "尚未保存" << "就绪" << "0KB" << false;
        QTest::newRow("recording") << true << qint64(10 * 1024 + 7) << "尚未保存" << "录制中……" << "10KB" << false;
        QTest::newRow("paused") << false << qint64(20480) << "尚未保存" << "就绪" << "20KB" << false;
        // 88200 / 1024 is 86.1, shown as 86KB.
        QTest::newRow("idle, recording held and saved")
            << false << qint64(88200) << "/home/u/1.wav" << "就绪" << "86KB" << true;
        // The play button follows the path text alone, so it stays enabled during a new recording.
        QTest::newRow("recording again after a save")
            << true << qint64(512) << "/home/u/1.wav" << "录制中……" << "0KB" << true;
        // Only the exact placeholder disables playing; an empty box does not count as unsaved.
        QTest::newRow("empty path") << false << qint64(0) << "" << "就绪" << "0KB" << true;
        // The trailing space makes this a different text, so the comparison must not trim.
        QTest::newRow("almost the placeholder") << false << qint64(0) << "尚未保存 " << "就绪" << "0KB" << true;
        // clang-format on
    }
    void tick() {
        QFETCH(bool, recording);
        QFETCH(qint64, length);
        QFETCH(QString, savedPath);
        QFETCH(QString, status);
        QFETCH(QString, size);
        QFETCH(bool, playEnabled);

        // The controls as the window starts them, the play button set the other way round.
        velmora::app::StatusBar bar(50);
        bar.setPartText(0, QStringLiteral("状态："));
        // This starts with the letter O, not a zero, so the rows expecting 0KB pass only if the
        // tick really writes the label.
        QLabel sizeLabel(QStringLiteral("OKB"));
        QLineEdit edit(savedPath);
        QPushButton play;
        // Starting from the opposite state means a tick that never touched the button would fail
        // in every row.
        play.setEnabled(!playEnabled);
        velmora::test::ScriptedRecorder recorder;
        recorder.recording = recording;
        recorder.length = length;

        velmora::app::monitorTick({&bar, &sizeLabel, &edit, &play}, recorder);
        QCOMPARE(bar.partText(0), QStringLiteral("状态："));
        QCOMPARE(bar.partText(1), status);
        QCOMPARE(sizeLabel.text(), size);
        QCOMPARE(play.isEnabled(), playEnabled);
        QCOMPARE(edit.text(), savedPath);
    }

    // An unchanged value draws nothing; a changed one repaints its own control's area alone, with
    // no layout asked of the window or the status bar.
    void aTickRepaintsOnlyWhatChanged_data() {
        QTest::addColumn<bool>("recording");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QStringList>("repainted");  // objectNames; empty: nothing at all

        // Rows are relative to the first tick below, taken at 2048 bytes, which shows 2KB.
        QTest::newRow("nothing changed") << false << qint64(2048) << QStringList{};
        QTest::newRow("size") << false << qint64(4096) << QStringList{"标签_录制大小"};
        QTest::newRow("state") << true << qint64(2048) << QStringList{"part1"};
        QTest::newRow("state and size")
            << true << qint64(40960) << QStringList{"part1", "标签_录制大小"};
    }
    void aTickRepaintsOnlyWhatChanged() {
        QFETCH(bool, recording);
        QFETCH(qint64, length);
        QFETCH(QStringList, repainted);
        Shown shown;
        auto& recorder = shown.recorder;
        auto& window = shown.window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.时钟_监控->stop();  // ticks come from the test alone from here on
        const velmora::app::MonitorControls controls{window.状态条, window.标签_录制大小,
                                                     window.编辑框1, window.按钮1};
        // This first tick brings the texts to a known state, so that the second one differs from
        // it only by the row's values.
        recorder.length = 2048;
        velmora::app::monitorTick(controls, recorder);
        QTest::qWait(200);  // the first tick's texts drawn

        PaintLog log(&window);
        recorder.recording = recording;
        recorder.length = length;
        velmora::app::monitorTick(controls, recorder);
        // Widgets repaint from the event loop, not inside the tick, so the log is complete only
        // after this wait. It also gives an unwanted repaint time to appear.
        QTest::qWait(200);

        QRegion allowed;
        // Each name must match a widget's objectName: findChild returns null otherwise, and
        // inWindow dereferences it.
        for (const QString& name : repainted)
            allowed += inWindow(window.findChild<QWidget*>(name), &window);
        // Areas are compared rather than widgets, because repainting a see-through child also
        // sends its parent a paint event for the same area.
        QVERIFY2((log.painted - allowed).isEmpty(),
                 qPrintable(QStringLiteral("painted outside %1: %2")
                                .arg(repainted.join(u','))
                                .arg(QDebug::toString(log.painted - allowed))));
        if (repainted.isEmpty()) QVERIFY(log.painted.isEmpty());
        for (const QString& name : repainted) {
            const QRect area = inWindow(window.findChild<QWidget*>(name), &window);
            QVERIFY2(log.painted.intersects(area), qPrintable(name + " not repainted"));
        }
        QCOMPARE(log.layoutRequests, 0);
    }

    // The window's timer runs the tick, and the play button hands the box's text to the player.
    void windowFollowsTheRecorderTickByTick() {
        Shown shown;
        auto& recorder = shown.recorder;
        auto& player = shown.player;
        auto& window = shown.window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* size = window.标签_录制大小;

        QTRY_COMPARE_WITH_TIMEOUT(size->text(), QStringLiteral("0KB"), 3000);
        // Needs no wait of its own: the tick that wrote the size also wrote the state.
        QCOMPARE(window.状态条->partText(1), QStringLiteral("就绪"));
        QVERIFY(!window.按钮1->isEnabled());
        // A disabled button emits no click, so nothing may reach the player.
        QTest::mouseClick(window.按钮1, Qt::LeftButton);
        QVERIFY(player.played.isEmpty());

        // Both values are set before the event loop runs again, so no timer tick sees one without
        // the other.
        recorder.recording = true;
        recorder.length = 4096;
        QTRY_COMPARE_WITH_TIMEOUT(size->text(), QStringLiteral("4KB"), 3000);
        QCOMPARE(window.状态条->partText(1), QStringLiteral("录制中……"));
        recorder.length = 8192;
        QTRY_COMPARE_WITH_TIMEOUT(size->text(), QStringLiteral("8KB"), 3000);

        recorder.recording = false;
        // Waits on the state this time, since the size already reads 8KB and would match before
        // any new tick. The length is left alone, so the size must survive the stop.
        QTRY_COMPARE_WITH_TIMEOUT(window.状态条->partText(1), QStringLiteral("就绪"), 3000);
        QCOMPARE(size->text(), QStringLiteral("8KB"));

        for (const QString& path : {QStringLiteral("/tmp/录音 1.wav"), QString("")}) {
            window.编辑框1->setText(path);
            // Changing the text does not enable the button at once; the next tick does.
            QTRY_VERIFY_WITH_TIMEOUT(window.按钮1->isEnabled(), 3000);
            QTest::mouseClick(window.按钮1, Qt::LeftButton);
            QCOMPARE(player.played.last(), path);
            // Disables the button again, so the next pass cannot succeed on the state left by this
            // one.
            window.编辑框1->setText(QStringLiteral("尚未保存"));
            QTRY_VERIFY_WITH_TIMEOUT(!window.按钮1->isEnabled(), 3000);
        }
        // One play for each of the two paths; the click on the disabled button added none.
        QCOMPARE(player.played.size(), 2);
    }
};

VELMORA_TEST_MAIN(MonitorTest)
#include "MonitorTest.moc"
