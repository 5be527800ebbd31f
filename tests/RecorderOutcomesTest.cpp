// What the window's recording session makes of the real recorder's outcomes, against real sound
// servers: a refused start leaves the record button answering, and a server that goes while a
// stop waits for its audio is told as a lost input, with the save dialog after it.

#include <fcntl.h>

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include "audio/recorder/PulseRecorder.h"
#include "recording/RecordingSession.h"
#include "recording/SaveFlow.h"
#include "support/PrivateSoundServer.h"
#include "support/RecordedTone.h"
#include "support/StandIns.h"
#include "support/TestMain.h"
#include "support/Waits.h"

using velmora::audio::PulseRecorder;
using velmora::recording::RecordingSession;
using velmora::recording::SaveFlow;
using State = RecordingSession::State;
using namespace velmora::test;

namespace {

// A session on the real recorder, with dialogs the test answers.
struct Window {
    explicit Window(const QString& dir)
        : folder(dir + QStringLiteral("/recordings")),
          store(folder),
          flow(dialog, messages, progress, dir),
          session(recorder, store, flow, messages) {}

    int recordings() const {
        return int(QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files).size());
    }

    QString folder;
    PulseRecorder recorder;
    velmora::storage::RecordingStore store;
    ScriptedFileDialog dialog;
    RecordingMessageBoxes messages;
    RecordingProgressDialogs progress;
    SaveFlow flow;
    RecordingSession session;
};

}  // namespace

class RecorderOutcomesTest : public QObject {
    Q_OBJECT

    TemporaryDir work_;

  private slots:
    void initTestCase() {
        if (qEnvironmentVariable("VELMORA_TEST_SERVICES") != QLatin1String("1"))
            QFAIL("needs the test sound server: run it through scripts/with-services.sh");
        QVERIFY(work_.isValid());
    }

    // The recorder refuses while its last recording still runs. The refusal comes after the
    // click's own work, so the session is back at idle, its file gone, and the next click starts.
    void aRefusedStartLeavesTheButtonAnswering() {
        Window window(work_.filePath(QStringLiteral("refused")));
        QSignalSpy started(&window.recorder, &PulseRecorder::started);
        QSignalSpy stopped(&window.recorder, &PulseRecorder::stopped);
        window.recorder.start({1, 8000, 16},
                              velmora::base::UniqueFd(::open(
                                  QFile::encodeName(work_.filePath(QStringLiteral("other.wav"))),
                                  O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)));
        QVERIFY(QTest::qWaitFor([&] { return started.size() == 1; }, 6000));

        QSignalSpy states(&window.session, &RecordingSession::stateChanged);
        window.session.recordClicked({1, 8000, 16});
        QVERIFY(QTest::qWaitFor([&] { return window.session.state() == State::Idle; }, 3000));
        QList<State> went;
        for (const auto& state : states) went << state.first().value<State>();
        QCOMPARE(went, (QList<State>{State::Preparing, State::Starting, State::Idle}));
        QCOMPARE(window.recordings(), 0);

        QVERIFY(window.recorder.stop());
        QVERIFY(
            QTest::qWaitFor([&] { return stopped.size() == 1; }, velmora::test::kRecordingEndsMs));
        window.session.recordClicked({1, 8000, 16});
        QVERIFY(QTest::qWaitFor([&] { return window.session.state() == State::Recording; }, 6000));
        window.dialog.answers.push_back(QString());  // cancel: written nowhere
        window.session.recordClicked({1, 8000, 16});
        QVERIFY(QTest::qWaitFor([&] { return !window.flow.busy(); }, 5000));
    }

    // The server goes while the stop waits for the last of its audio: 录音中断 says so, then the
    // save dialog saves what arrived.
    void aServerGoneInTheStopsTailIsTold() {
        PrivateSoundServer server(work_.filePath(QStringLiteral("server")),
                                  {QStringLiteral("module-null-sink sink_name=own")});
        QVERIFY2(server.started(), "the test's own sound server did not start");
        const ScopedEnv address("PULSE_SERVER", server.address());
        pactl({QStringLiteral("set-default-source"), QStringLiteral("own.monitor")});
        Window window(work_.filePath(QStringLiteral("gone")));
        const QString saved = work_.filePath(QStringLiteral("saved.wav"));
        window.dialog.answers.push_back(saved);
        QSignalSpy savedSpy(&window.session, &RecordingSession::saved);

        window.session.recordClicked({1, 22050, 16});
        QVERIFY(QTest::qWaitFor([&] { return window.session.state() == State::Recording; }, 6000));
        QTest::qWait(1500);
        server.pause();
        window.session.recordClicked({1, 22050, 16});
        QCOMPARE(window.session.state(), State::Holding);
        server.kill();

        QVERIFY(QTest::qWaitFor([&] { return savedSpy.size() == 1; }, 5000));
        QCOMPARE(window.messages.warnings.size(), 1);
        QCOMPARE(window.messages.warnings.first().first, QStringLiteral("录音中断"));
        QVERIFY2(window.messages.warnings.first().second.contains(
                     QStringLiteral("声音服务器断开了连接")),
                 qPrintable(window.messages.warnings.first().second));
        QCOMPARE(window.dialog.proposed.size(), 1);
        const auto wav = readRecorded(saved);
        QVERIFY(wav);
        QVERIFY2(wav->seconds() >= 1.0, qPrintable(QString::number(wav->seconds())));
    }
};

VELMORA_GUILESS_TEST_MAIN(RecorderOutcomesTest)
#include "RecorderOutcomesTest.moc"
