// The record and pause buttons' handlers: the state read back from the captions, what each
// recorder answer changes, and the save dialog after a stop, asked again after a failed save.

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "platform/Toolkit.h"
#include "recording/RecordingControl.h"
#include "support/StandIns.h"

using velmora::platform::AudioFormat;

namespace {

// The base directory handed to the control. The path expected in every save dialog is built from
// the same constant, so the two can't drift apart.
const QString kBase = QStringLiteral("/home/用户/录音");
// Marks a cancelled dialog in the answers column. clicks() turns it into a null QString before
// scripting the dialog, so this text never reaches the control.
const QString kCancel = QStringLiteral("<cancel>");
// Given as the reason of each scripted save failure, and looked for again in the warning text to
// show that the reason is passed on to the user.
const QString kReason = QStringLiteral("磁盘空间不足");

}  // namespace

class RecordingControlTest : public QObject {
    Q_OBJECT

  private slots:
    void clicks_data() {
        QTest::addColumn<QStringList>("clicks");    // "record" or "pause", in order
        // Compared whole with each operation's name, so a row can refuse one operation at most; an
        // empty string refuses none.
        QTest::addColumn<QString>("refuses");       // recorder operations that answer false
        QTest::addColumn<QStringList>("answers");   // to the save dialogs, in order
        // One entry for each save call, not for each dialog: a cancelled dialog takes none. The
        // false entries also give the number of warnings expected.
        QTest::addColumn<QList<bool>>("saves");     // results of the saves, in order
        QTest::addColumn<QStringList>("captions");  // record, pause, pause enabled
        QTest::addColumn<QString>("savedPath");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("dialogs");  // how many times the dialog opened

        // The text the path field starts with. Rows that end without a successful save expect it
        // unchanged.
        const QString none = QStringLiteral("尚未保存");
        // The third entry is compared with "enabled", so any other word there means that the pause
        // button is disabled.
        const QStringList idle{"开始录制", "暂停录制", "disabled"};
        const QStringList recording{"停止录制", "暂停录制", "enabled"};
        const QStringList paused{"停止录制", "继续录制", "enabled"};
        const QStringList record{"record"}, recordTwice{"record", "record"};

        QTest::newRow("start") << record << "" << QStringList{} << QList<bool>{} << recording
                               << none << QStringList{"start"} << 0;
        // The refused call is still listed, because the recorder was asked; the captions stay idle
        // and pause stays disabled.
        QTest::newRow("start refused") << record << "start" << QStringList{} << QList<bool>{}
                                       << idle << none << QStringList{"start"} << 0;
        QTest::newRow("pause") << QStringList{"record", "pause"} << "" << QStringList{}
                               << QList<bool>{} << paused << none << QStringList{"start", "pause"}
                               << 0;
        QTest::newRow("pause refused")
            << QStringList{"record", "pause"} << "pause" << QStringList{} << QList<bool>{}
            << recording << none << QStringList{"start", "pause"} << 0;
        // The third click resumes because the second one left the pause button with the caption of
        // a paused recording.
        QTest::newRow("resume") << QStringList{"record", "pause", "pause"} << "" << QStringList{}
                                << QList<bool>{} << recording << none
                                << QStringList{"start", "pause", "resume"} << 0;
        QTest::newRow("resume refused")
            << QStringList{"record", "pause", "pause"} << "resume" << QStringList{} << QList<bool>{}
            << paused << none << QStringList{"start", "pause", "resume"} << 0;
        QTest::newRow("stop refused") << recordTwice << "stop" << QStringList{} << QList<bool>{}
                                      << recording << none << QStringList{"start", "stop"} << 0;
        // A refused stop must not touch the pause caption either: falling back to the recording
        // captions would make the next pause click ask for a pause instead of a resume.
        QTest::newRow("stop refused while paused")
            << QStringList{"record", "pause", "record"} << "stop" << QStringList{} << QList<bool>{}
            << paused << none << QStringList{"start", "pause", "stop"} << 0;
        QTest::newRow("stop, confirm")
            << recordTwice << "" << QStringList{"/tmp/a.wav"} << QList<bool>{true} << idle
            << "/tmp/a.wav" << QStringList{"start", "stop", "save"} << 1;
        // The captions are idle although nothing was saved: the recorder has already stopped, and
        // cancelling only skips the save.
        QTest::newRow("stop, cancel") << recordTwice << "" << QStringList{kCancel} << QList<bool>{}
                                      << idle << none << QStringList{"start", "stop"} << 1;
        // The pause caption has to return to its idle text here, or the first pause click of the
        // next recording would be taken for a resume.
        QTest::newRow("stop while paused, confirm")
            << QStringList{"record", "pause", "record"} << "" << QStringList{"/tmp/a.wav"}
            << QList<bool>{true} << idle << "/tmp/a.wav"
            << QStringList{"start", "pause", "stop", "save"} << 1;
        // The first answer meets the result false, which gives one warning and a second dialog;
        // the second meets true. That makes two saves and two dialogs, and the field shows only
        // the path that worked.
        QTest::newRow("save fails, then succeeds elsewhere")
            << recordTwice << "" << QStringList{"/proc/a.wav", "/tmp/b.wav"}
            << QList<bool>{false, true} << idle << "/tmp/b.wav"
            << QStringList{"start", "stop", "save", "save"} << 2;
        // Three dialogs but two saves, as the cancel ends the asking without a save. The path
        // field keeps its first text, since neither path was written.
        QTest::newRow("save fails twice, then cancel")
            << recordTwice << "" << QStringList{"/proc/a.wav", "/proc/b.wav", kCancel}
            << QList<bool>{false, false} << idle << none
            << QStringList{"start", "stop", "save", "save"} << 3;
        // The clicks alternate start, stop, start, stop. The second save replaces the first path
        // in the field.
        QTest::newRow("two recordings, the second saved elsewhere")
            << QStringList{"record", "record", "record", "record"} << ""
            << QStringList{"/tmp/a.wav", "/tmp/b.wav"} << QList<bool>{true, true} << idle
            << "/tmp/b.wav" << QStringList{"start", "stop", "save", "start", "stop", "save"} << 2;
    }

    void clicks() {
        QFETCH(QStringList, clicks);
        QFETCH(QString, refuses);
        QFETCH(QStringList, answers);
        QFETCH(QList<bool>, saves);
        QFETCH(QStringList, captions);
        QFETCH(QString, savedPath);
        QFETCH(QStringList, calls);
        QFETCH(int, dialogs);

        // The starting captions matter, because the control reads its state from them: with any
        // other text here the first record click would ask for a stop.
        QPushButton recordButton(QStringLiteral("开始录制"));
        QPushButton pauseButton(QStringLiteral("暂停录制"));
        pauseButton.setEnabled(false);
        QLineEdit savedPathEdit(QStringLiteral("尚未保存"));
        velmora::test::ScriptedRecorder recorder;
        recorder.startResult = refuses != QLatin1String("start");
        recorder.pauseResult = refuses != QLatin1String("pause");
        recorder.resumeResult = refuses != QLatin1String("resume");
        recorder.stopResult = refuses != QLatin1String("stop");
        // Results are queued in the order of the save calls; a success carries an empty reason.
        for (bool ok : saves) recorder.saveResults.push_back({ok, ok ? QString() : kReason});
        velmora::test::ScriptedFileDialog dialog;
        for (const QString& answer : answers)
            dialog.answers.push_back(answer == kCancel ? QString() : answer);
        velmora::test::RecordingMessageBoxes messages;
        velmora::recording::RecordingControl control({&recordButton, &pauseButton, &savedPathEdit},
                                                     recorder, dialog, messages, kBase);

        const AudioFormat format{2, 11025, 8};
        for (const QString& click : clicks) {
            // As the window does: only an enabled button can be clicked.
            if (click == QLatin1String("record")) control.recordToggle(format);
            if (click == QLatin1String("pause") && pauseButton.isEnabled()) control.pauseToggle();
        }

        QCOMPARE(recordButton.text(), captions[0]);
        QCOMPARE(pauseButton.text(), captions[1]);
        QCOMPARE(pauseButton.isEnabled(), captions[2] == QLatin1String("enabled"));
        QCOMPARE(savedPathEdit.text(), savedPath);
        QCOMPARE(recorder.calls, calls);
        if (calls.contains(QStringLiteral("start"))) QCOMPARE(recorder.lastFormat, format);
        // Every dialog proposes 1.wav in the base directory, however the last one ended.
        const QString proposed = velmora::platform::fileInDirectory(kBase, QStringLiteral("1.wav"));
        // One comparison checks both the number of dialogs and each proposal: the list holds the
        // same path as many times as dialogs says, and is empty for 0.
        QCOMPARE(dialog.proposed, QStringList(dialogs, proposed));
        // Each failed save is told, naming the path and why.
        const qsizetype failures = saves.count(false);
        // Must come before the loop, which indexes the warnings up to this count.
        QCOMPARE(messages.warnings.size(), failures);
        for (qsizetype i = 0; i < failures; ++i) {
            QCOMPARE(messages.warnings[i].first, QStringLiteral("保存失败"));
            // Pairs warning i with save i, which holds while a row's failures come before its
            // successes. With {true, false} the only warning would be compared with the path of
            // the successful save.
            QVERIFY(messages.warnings[i].second.contains(recorder.savedPaths[i]));
            QVERIFY(messages.warnings[i].second.contains(kReason));
        }
    }

    // The state is read from the captions, not remembered: a caption other than the idle one
    // means a recording is in progress, whatever it says.
    void statesReadFromTheCaptions_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("call");
        QTest::newRow("record button, empty caption") << "record"
                                                      << ""
                                                      << "stop";
        // Differs from the idle caption only by a trailing space, so the match has to be exact,
        // without trimming.
        QTest::newRow("record button, other caption") << "record"
                                                      << "开始录制 "
                                                      << "stop";
        QTest::newRow("pause button, empty caption") << "pause"
                                                     << ""
                                                     << "resume";
        // The beginning of the idle caption is not enough either: the text must match as a whole.
        QTest::newRow("pause button, other caption") << "pause"
                                                     << "暂停"
                                                     << "resume";
    }

    void statesReadFromTheCaptions() {
        QFETCH(QString, button);
        QFETCH(QString, caption);
        QFETCH(QString, call);
        QPushButton recordButton(QStringLiteral("开始录制"));
        QPushButton pauseButton(QStringLiteral("暂停录制"));
        QLineEdit savedPathEdit(QStringLiteral("尚未保存"));
        velmora::test::ScriptedRecorder recorder;
        velmora::test::ScriptedFileDialog dialog;
        velmora::test::RecordingMessageBoxes messages;
        velmora::recording::RecordingControl control({&recordButton, &pauseButton, &savedPathEdit},
                                                     recorder, dialog, messages, kBase);
        if (button == QLatin1String("record")) {
            // Set after the control is built, so a state remembered from construction would still
            // be idle and give "start" instead of "stop".
            recordButton.setText(caption);
            control.recordToggle({});
        } else {
            pauseButton.setText(caption);
            control.pauseToggle();
        }
        // Compares the whole list, so a further recorder call, such as a save after the stop,
        // would fail the row too.
        QCOMPARE(recorder.calls, QStringList{call});
    }
};

// Supplies the QApplication that the buttons and the line edit need before they can be created.
QTEST_MAIN(RecordingControlTest)
#include "RecordingControlTest.moc"
