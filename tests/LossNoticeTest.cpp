// Audio the sound server dropped while recording, told in the window: once a recording, with how
// long it was, in a box beside the window that nothing waits for, while the recording goes on and
// its stop and save take their course.

#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>

#include "app/MainWindow.h"
#include "recording/RecordingSession.h"
#include "support/StandIns.h"
#include "support/TestMain.h"

using velmora::app::MainWindow;
using velmora::recording::lostAudioNotice;
using namespace velmora::test;

class LossNoticeTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // Clicks of the test follow each other at once: none of them is a double click.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(1);
    }

    void secondsToATenthNeverNone_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("n");
        QTest::newRow("a few frames") << 0.004 << "0.1";
        QTest::newRow("under a twentieth") << 0.049 << "0.1";
        QTest::newRow("half a tenth and more rounds up") << 0.15 << "0.2";
        QTest::newRow("PulseAudio's 10.856 s") << 10.856 << "10.9";
        QTest::newRow("PipeWire's 59.529 s") << 59.529 << "59.5";
        QTest::newRow("whole seconds keep their tenth") << 120.0 << "120.0";
    }
    void secondsToATenthNeverNone() {
        QFETCH(double, seconds);
        QFETCH(QString, n);
        QCOMPARE(lostAudioNotice(seconds),
                 QStringLiteral("录音中有 %1 秒没有收到声音，已用静音补齐").arg(n));
    }

    // Steps: "record" and "pause" click the buttons; "started", "stopped" and "faulted" are the
    // recorder's reports; "lostS" reports S seconds lost in all; "discarded" waits for a
    // cancelled save to give the recording up.
    void toldOnceARecording_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("notices");  // N of each notice, in order
        QTest::addColumn<QString>("caption");      // of 按钮_录制 at the end
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<int>("warnings");
        const QString stop = QStringLiteral("停止录制"), start = QStringLiteral("开始录制");
        QTest::newRow("at once, and the recording goes on")
            << QStringList{"record", "started", "lost2.34"} << QStringList{"2.3"} << stop << 0 << 0;
        QTest::newRow("once, with what was lost by then")
            << QStringList{"record", "started", "lost1", "lost3"} << QStringList{"1.0"} << stop << 0
            << 0;
        QTest::newRow("while paused") << QStringList{"record", "started", "pause", "lost0.5"}
                                      << QStringList{"0.5"} << stop << 0 << 0;
        QTest::newRow("in the stop's tail, and the save dialog follows")
            << QStringList{"record", "started", "record", "lost0.4", "stopped"}
            << QStringList{"0.4"} << start << 1 << 0;
        QTest::newRow("before a fault, which is told as ever")
            << QStringList{"record", "started", "lost6", "faulted"} << QStringList{"6.0"} << start
            << 1 << 1;
        QTest::newRow("anew in the next recording")
            << QStringList{"record",    "started", "lost1",   "record", "stopped",
                           "discarded", "record",  "started", "lost2"}
            << QStringList{"1.0", "2.0"} << stop << 1 << 0;
        QTest::newRow("not before a recording runs")
            << QStringList{"lost1", "record", "lost1"} << QStringList{} << start << 0 << 0;
    }
    void toldOnceARecording() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, notices);
        QFETCH(QString, caption);
        QFETCH(int, dialogs);
        QFETCH(int, warnings);
        ScriptedRecorder recorder;
        RecordingPlayer player;
        ScriptedFileDialog dialog;
        dialog.answers = {QString(), QString()};  // cancelled: written nowhere
        RecordingMessageBoxes messages;
        ScratchStore store;
        MainWindow window({recorder, player, store.store, &dialog, &messages});
        int starts = 0;
        QString previous;
        for (const QString& step : steps) {
            if (step == QLatin1String("record")) {
                const bool idle = window.按钮_录制->text() == QStringLiteral("开始录制");
                window.按钮_录制->click();
                // The start reaches the recorder once the session made the recording's file. A
                // click while the last recording is still being given up does nothing, and the
                // window does not show when that is over: after "discarded" it clicks again.
                if (idle) {
                    ++starts;
                    const bool afterDiscard = previous == QLatin1String("discarded");
                    const auto startAsked = [&] {
                        if (recorder.calls.count(QStringLiteral("start")) == starts) return true;
                        if (afterDiscard) window.按钮_录制->click();
                        return false;
                    };
                    QTRY_VERIFY(startAsked());
                }
            }
            if (step == QLatin1String("pause")) window.按钮_暂停录制->click();
            if (step == QLatin1String("started")) emit recorder.started();
            if (step == QLatin1String("stopped")) emit recorder.stopped();
            if (step == QLatin1String("faulted"))
                emit recorder.faulted(QStringLiteral("录音输入断开了"));
            if (step == QLatin1String("discarded"))
                QTRY_VERIFY(QDir(store.dir.filePath(QStringLiteral("recordings")))
                                .entryList({QStringLiteral("*.wav")}, QDir::Files)
                                .isEmpty());
            if (step.startsWith(QLatin1String("lost")))
                emit recorder.audioLost(step.mid(4).toDouble());
            QTRY_VERIFY(answersDelivered());  // the boxes' answers come from the event loop
            previous = step;
        }
        QStringList told;
        for (const auto& [title, text] : messages.informations) {
            QCOMPARE(title, QStringLiteral("部分声音丢失"));
            told << text;
        }
        QStringList expected;
        for (const QString& n : notices)
            expected << QStringLiteral("录音中有 %1 秒没有收到声音，已用静音补齐").arg(n);
        QCOMPARE(told, expected);
        QCOMPARE(window.按钮_录制->text(), caption);
        QCOMPARE(dialog.proposed.size(), dialogs);
        QCOMPARE(messages.warnings.size(), warnings);
        // Nothing runs when the box is closed: the program's end may close it.
        if (!messages.informations.isEmpty()) QVERIFY(!messages.lastConfirmed);
    }
};

VELMORA_TEST_MAIN(LossNoticeTest)
#include "LossNoticeTest.moc"
