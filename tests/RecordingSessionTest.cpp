// The recording session's states by table, driven by clicks and by what a scripted recorder
// answers and reports later: starting, refusals, faults and the save after a stop. The captions
// each state shows are read off the window's buttons (MainWindowTest).

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "recording/RecordingSession.h"
#include "recording/SaveFlow.h"
#include "storage/RecordingStore.h"
#include "storage/SaveLocation.h"
#include "support/StandIns.h"
#include "support/TestMain.h"

using velmora::recording::RecordingSession;
using State = RecordingSession::State;
using namespace velmora::test;

Q_DECLARE_METATYPE(State)

namespace {
// What a session works with: a recordings folder of its own, a scripted recorder and boxes, and
// a real save flow.
struct Surroundings {
    TemporaryDir work;
    QString folder = work.filePath(QStringLiteral("recordings"));
    velmora::storage::RecordingStore store{folder};
    ScriptedRecorder recorder;
    ScriptedFileDialog dialog;
    RecordingMessageBoxes messages;
    RecordingProgressDialogs progress;
    velmora::recording::SaveFlow flow{dialog, messages, progress, work.path()};

    QStringList files() const { return QDir(folder).entryList(QDir::Files); }
};
}  // namespace

class RecordingSessionTest : public QObject {
    Q_OBJECT

    TemporaryDir work_;

  private slots:
    void steps_data() {
        // Steps: clicks ("record", which waits for the recording's file when it starts one;
        // "click", which does not; "pause"), the recorder's later reports ("started",
        // "startFailed", "stopped", "faulted") and "saved", which waits for the save to end;
        // "nofolder" puts the recordings folder where none can be made; "unanswered" leaves the
        // message boxes open. A save dialog with no answer left stays open.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("refuses");      // recorder operations that answer false
        QTest::addColumn<QStringList>("answers");  // to the save dialog; "" cancels
        QTest::addColumn<State>("state");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("dialogs");
        QTest::addColumn<int>("warnings");
        QTest::addColumn<QString>("saved");  // file name saved to, if any
        QTest::addColumn<int>("files");      // recordings left in the folder

        const QStringList none;
        const QStringList start{"start"};
        const QStringList startStop{"start", "stop"};
        QTest::newRow("start asked")
            << QStringList{"record"} << "" << none << State::Starting << start << 0 << 0 << "" << 1;
        QTest::newRow("second click while the file is made")
            << QStringList{"click", "click"} << "" << none << State::Starting << start << 0 << 0
            << "" << 1;
        QTest::newRow("second click while starting")
            << QStringList{"record", "record"} << "" << none << State::Starting << start << 0 << 0
            << "" << 1;
        QTest::newRow("started") << QStringList{"record", "started"} << "" << none
                                 << State::Recording << start << 0 << 0 << "" << 1;
        QTest::newRow("start failed: window as before, file gone")
            << QStringList{"record", "startFailed"} << "" << none << State::Idle << start << 0 << 0
            << "" << 0;
        QTest::newRow("no folder: no start") << QStringList{"nofolder", "record"} << "" << none
                                             << State::Idle << none << 0 << 0 << "" << 0;
        QTest::newRow("pause") << QStringList{"record", "started", "pause"} << "" << none
                               << State::Paused << QStringList{"start", "pause"} << 0 << 0 << ""
                               << 1;
        QTest::newRow("pause refused")
            << QStringList{"record", "started", "pause"} << "pause" << none << State::Recording
            << QStringList{"start", "pause"} << 0 << 0 << "" << 1;
        QTest::newRow("resume") << QStringList{"record", "started", "pause", "pause"} << "" << none
                                << State::Recording << QStringList{"start", "pause", "resume"} << 0
                                << 0 << "" << 1;
        QTest::newRow("resume refused")
            << QStringList{"record", "started", "pause", "pause"} << "resume" << none
            << State::Paused << QStringList{"start", "pause", "resume"} << 0 << 0 << "" << 1;
        QTest::newRow("pause while idle does nothing")
            << QStringList{"pause"} << "" << none << State::Idle << none << 0 << 0 << "" << 0;
        QTest::newRow("stop refused") << QStringList{"record", "started", "record"} << "stop"
                                      << none << State::Recording << startStop << 0 << 0 << "" << 1;
        QTest::newRow("stop: holding until the file is complete")
            << QStringList{"record", "started", "record"} << "" << QStringList{"a.wav"}
            << State::Holding << startStop << 0 << 0 << "" << 1;
        QTest::newRow("stop and save")
            << QStringList{"record", "started", "record", "stopped"} << "" << QStringList{"a.wav"}
            << State::Idle << startStop << 1 << 0 << "a.wav" << 0;
        QTest::newRow("stop while paused and save")
            << QStringList{"record", "started", "pause", "record", "stopped"} << ""
            << QStringList{"a.wav"} << State::Idle << QStringList{"start", "pause", "stop"} << 1
            << 0 << "a.wav" << 0;
        QTest::newRow("stop and cancel: written nowhere")
            << QStringList{"record", "started", "record", "stopped"} << "" << QStringList{""}
            << State::Idle << startStop << 1 << 0 << "" << 0;
        QTest::newRow("fault: told, then the save dialog")
            << QStringList{"record", "started", "faulted"} << "" << QStringList{"a.wav"}
            << State::Idle << start << 1 << 1 << "a.wav" << 0;
        QTest::newRow("fault while paused")
            << QStringList{"record", "started", "pause", "faulted"} << "" << QStringList{"a.wav"}
            << State::Idle << QStringList{"start", "pause"} << 1 << 1 << "a.wav" << 0;
        // The file could not be finished: told as any fault, then saved.
        QTest::newRow("fault after the stop click: told, then the save dialog")
            << QStringList{"record", "started", "record", "faulted"} << "" << QStringList{"a.wav"}
            << State::Idle << startStop << 1 << 1 << "a.wav" << 0;
        // Boxes that nobody answers, as when the program ends while they are open: the recording
        // stays in the folder for the next start.
        QTest::newRow("program ends with the save dialog open")
            << QStringList{"record", "started", "record", "stopped"} << "" << none << State::Idle
            << startStop << 1 << 0 << "" << 1;
        QTest::newRow("program ends with the fault box open")
            << QStringList{"unanswered", "record", "started", "faulted"} << "" << none
            << State::Faulted << start << 0 << 1 << "" << 1;
        QTest::newRow("program ends with the fault box open after the stop click")
            << QStringList{"unanswered", "record", "started", "record", "faulted"} << "" << none
            << State::Faulted << startStop << 0 << 1 << "" << 1;
        QTest::newRow("a click while the last recording is saved does nothing")
            << QStringList{"record", "started", "record", "stopped", "record"} << ""
            << QStringList{"a.wav"} << State::Idle << startStop << 1 << 0 << "a.wav" << 0;
        QTest::newRow("a new recording after a save")
            << QStringList{"record", "started", "record", "stopped", "saved", "record", "started"}
            << "" << QStringList{"a.wav"} << State::Recording
            << QStringList{"start", "stop", "start"} << 1 << 0 << "a.wav" << 1;
    }

    void steps() {
        QFETCH(QStringList, steps);
        QFETCH(QString, refuses);
        QFETCH(QStringList, answers);
        QFETCH(State, state);
        QFETCH(QStringList, calls);
        QFETCH(int, dialogs);
        QFETCH(int, warnings);
        QFETCH(QString, saved);
        QFETCH(int, files);

        TemporaryDir work;
        QVERIFY(work.isValid());
        QString folder = work.filePath(QStringLiteral("recordings"));
        if (steps.contains(QStringLiteral("nofolder"))) {
            // A folder can't be made under a file.
            QFile blocker(work.filePath(QStringLiteral("file")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            folder = work.filePath(QStringLiteral("file/recordings"));
        }
        velmora::storage::RecordingStore store(folder);
        ScriptedRecorder recorder;
        recorder.pauseResult = refuses != QLatin1String("pause");
        recorder.resumeResult = refuses != QLatin1String("resume");
        recorder.stopResult = refuses != QLatin1String("stop");
        ScriptedFileDialog dialog;
        for (const QString& answer : answers)
            dialog.answers.push_back(answer.isEmpty() ? QString() : work.filePath(answer));
        RecordingMessageBoxes messages;
        RecordingProgressDialogs progress;
        velmora::recording::SaveFlow flow(dialog, messages, progress, work.path());
        RecordingSession session(recorder, store, flow, messages);
        QSignalSpy savedSpy(&session, &RecordingSession::saved);

        for (const QString& step : steps) {
            if (step == QLatin1String("record") || step == QLatin1String("click"))
                session.recordClicked({1, 8000, 16});
            if (step == QLatin1String("record")) QTRY_VERIFY(session.state() != State::Preparing);
            if (step == QLatin1String("pause")) session.pauseClicked();
            if (step == QLatin1String("started")) emit recorder.started();
            if (step == QLatin1String("startFailed"))
                emit recorder.startFailed(QStringLiteral("无"));
            if (step == QLatin1String("stopped")) emit recorder.stopped();
            if (step == QLatin1String("faulted"))
                emit recorder.faulted(QStringLiteral("录音输入断开了"));
            if (step == QLatin1String("saved")) QTRY_VERIFY(!flow.busy());
            if (step == QLatin1String("unanswered")) messages.unanswered = true;
        }
        QTRY_VERIFY(session.state() != State::Preparing);
        if (!saved.isEmpty()) QVERIFY(QTest::qWaitFor([&] { return savedSpy.size() == 1; }, 5000));
        QTRY_VERIFY(answersDelivered());  // the boxes' answers come from the event loop
        if (!dialog.isOpen()) QTRY_VERIFY(!flow.busy());

        QCOMPARE(session.state(), state);
        QCOMPARE(recorder.calls, calls);
        QCOMPARE(dialog.proposed.size(), dialogs);
        for (const QString& proposed : dialog.proposed)
            QCOMPARE(proposed,
                     velmora::storage::fileInDirectory(work.path(), QStringLiteral("1.wav")));
        QCOMPARE(messages.warnings.size(), warnings);
        if (warnings)
            QVERIFY(messages.warnings.first().second.contains(QStringLiteral("录音输入断开了")));
        if (saved.isEmpty()) {
            QCOMPARE(savedSpy.size(), 0);
        } else {
            QCOMPARE(savedSpy.first().first().toString(), work.filePath(saved));
            QVERIFY(QFile::exists(work.filePath(saved)));
        }
        const QStringList left = QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files);
        QCOMPARE(left.size(), files);
    }

    // The recording's file is made off the UI thread; a session that goes first leaves no file
    // and starts nothing.
    void endedWhileTheFileIsMade() {
        Surroundings at;
        {
            RecordingSession session(at.recorder, at.store, at.flow, at.messages);
            session.recordClicked({1, 8000, 16});
            QCOMPARE(session.state(), State::Preparing);
        }
        QCoreApplication::processEvents();
        QCOMPARE(at.recorder.calls, QStringList());
        QCOMPARE(at.files(), QStringList());
    }

    // A recording stopped while the save flow still saves another one (a left-over) waits for
    // it, and is saved after it, rather than let go.
    void aStoppedRecordingWaitsForTheSaveBeforeIt() {
        Surroundings at;
        RecordingSession session(at.recorder, at.store, at.flow, at.messages);
        QSignalSpy saved(&session, &RecordingSession::saved);

        session.recordClicked({1, 8000, 16});
        QTRY_COMPARE(session.state(), State::Starting);
        emit at.recorder.started();
        const QString other = at.work.filePath(QStringLiteral("left-over.wav"));
        QVERIFY(QFile(other).open(QIODevice::WriteOnly));
        QVERIFY(at.flow.start(other));  // its dialog stays open
        session.recordClicked({});
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("waits for the save before it"));
        emit at.recorder.stopped();
        QCOMPARE(session.state(), State::Idle);
        QCOMPARE(at.dialog.proposed.size(), 1);

        at.dialog.answers = {at.work.filePath(QStringLiteral("a.wav"))};
        at.dialog.answer(QString());  // the left-over's save cancelled
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(at.dialog.proposed.size(), 2);
        QCOMPARE(saved.first().first().toString(), at.work.filePath(QStringLiteral("a.wav")));
        QCOMPARE(at.files(), QStringList());
    }
};

VELMORA_TEST_MAIN(RecordingSessionTest)
#include "RecordingSessionTest.moc"
