// End to end in the window, with the real recorder and player: record the 440 Hz input, stop,
// save through the answered dialog, and hear the recording come out of velmora_out; then the
// same saved as MP3 and as FLAC, which the play button plays as it plays a WAV.

#include <algorithm>
#include <cmath>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/MainWindow.h"
#include "app/Monitor.h"
#include "app/StatusBar.h"
#include "audio/playback/PulsePlayer.h"
#include "audio/recorder/PulseRecorder.h"
#include "support/OutputCapture.h"
#include "support/StandIns.h"
#include "support/TestMain.h"

class PlaybackEndToEndTest : public QObject {
    Q_OBJECT

    // Clicks the play button and hears the whole recording come out of velmora_out: the input's
    // 440 Hz for as long as the recorder recorded, in 50 ms blocks, give or take its edges.
    static void hearTheRecordingPlayed(velmora::app::MainWindow& window,
                                       const velmora::audio::PulseRecorder& recorder) {
        velmora::test::OutputCapture capture;
        QVERIFY(capture.start());
        const int from = capture.blocks();
        QTest::mouseClick(window.按钮1, Qt::LeftButton);
        const auto over = [&] {
            const auto labels = capture.labels({440, 1000}, from);
            return capture.count(440, {440, 1000}, from) > 0 && labels.size() > 6 &&
                   std::all_of(labels.end() - 6, labels.end(),
                               [](int l) { return l == velmora::test::OutputCapture::kQuiet; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(over(), 20000);

        const auto runs = capture.runs({440, 1000}, from);
        const double seconds = recorder.recordedLength() / (44100.0 * 2);
        QCOMPARE(runs.size(), std::size_t(1));
        QCOMPARE(runs[0].first, 440);
        QVERIFY2(std::abs(runs[0].second - seconds * 20) <= 3,
                 qPrintable(QStringLiteral("%1 blocks of 440 Hz for %2 s recorded")
                                .arg(runs[0].second)
                                .arg(seconds)));
    }

  private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("VELMORA_TEST_SERVICES"),
                 "run under scripts/with-services.sh");
    }

    void recordSaveAndHearItBack() {
        velmora::test::TemporaryDir dir;
        QVERIFY(dir.isValid());
        velmora::audio::PulseRecorder recorder;
        velmora::audio::PulsePlayer player;
        velmora::storage::RecordingStore store(dir.filePath(QStringLiteral("recordings")));
        velmora::test::ScriptedFileDialog dialog;
        velmora::test::RecordingMessageBoxes messages;
        const QString saved = dir.filePath(QStringLiteral("第一次 录音.wav"));
        dialog.answers.push_back(saved);
        velmora::app::MainWindow window({recorder, player, store, &dialog, &messages});

        // What each tick left in the status bar and the size label.
        QStringList states, sizes;
        connect(window.时钟_监控, &QTimer::timeout, &window, [&] {
            states << window.状态条->partText(1);
            sizes << window.标签_录制大小->text();
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(!sizes.isEmpty(), 3000);
        QCOMPARE(states.last(), QStringLiteral("就绪"));
        QCOMPARE(sizes.last(), QStringLiteral("0KB"));
        QVERIFY(!window.按钮1->isEnabled());

        // Mono 44100 Hz 16-bit, as the combo boxes start: 86 KiB a second.
        QTest::mouseClick(window.按钮_录制, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(states.last(), QStringLiteral("录制中……"), 3000);
        const int recordingFrom = int(sizes.size());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedLength() >= 150 * 1024, 10000);
        const int recordingTo = int(sizes.size());
        QTest::mouseClick(window.按钮_录制, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window.编辑框1->text(), saved, 5000);
        QVERIFY(QFile::exists(saved));
        const QString held = velmora::app::recordedSizeText(recorder.recordedLength());

        // At the next tick: ready, the held length still shown, and the saved file playable.
        const int afterStop = int(sizes.size());
        QTRY_VERIFY_WITH_TIMEOUT(sizes.size() > afterStop, 3000);
        QCOMPARE(states.last(), QStringLiteral("就绪"));
        QCOMPARE(sizes.last(), held);
        QVERIFY(window.按钮1->isEnabled());

        // While it recorded, every tick said so and the size never went down.
        QStringList grew;
        for (int i = recordingFrom; i < recordingTo; ++i) {
            QCOMPARE(states[i], QStringLiteral("录制中……"));
            if (i > recordingFrom)
                QVERIFY(sizes[i].chopped(2).toLongLong() >= sizes[i - 1].chopped(2).toLongLong());
            if (grew.isEmpty() || grew.last() != sizes[i]) grew << sizes[i];
        }
        QVERIFY2(grew.size() >= 2, qPrintable(grew.join(QLatin1Char(' '))));

        hearTheRecordingPlayed(window, recorder);
    }

    void playsWhatWasSavedEncoded_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("MP3") << "录音.mp3";
        QTest::newRow("FLAC") << "录音.flac";
    }

    void playsWhatWasSavedEncoded() {
        QFETCH(QString, name);
        velmora::test::TemporaryDir dir;
        QVERIFY(dir.isValid());
        velmora::audio::PulseRecorder recorder;
        velmora::audio::PulsePlayer player;
        velmora::storage::RecordingStore store(dir.filePath(QStringLiteral("recordings")));
        velmora::test::ScriptedFileDialog dialog;
        velmora::test::RecordingMessageBoxes messages;
        const QString saved = dir.filePath(name);
        dialog.answers.push_back(saved);
        velmora::app::MainWindow window({recorder, player, store, &dialog, &messages});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QTest::mouseClick(window.按钮_录制, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedLength() >= 100 * 1024, 10000);
        QTest::mouseClick(window.按钮_录制, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window.编辑框1->text(), saved, 10000);
        QCOMPARE(messages.warnings, {});
        QVERIFY(QFile(saved).size() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(window.按钮1->isEnabled(), 3000);

        hearTheRecordingPlayed(window, recorder);
    }
};

VELMORA_TEST_MAIN(PlaybackEndToEndTest)
#include "PlaybackEndToEndTest.moc"
