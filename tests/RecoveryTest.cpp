// Offering back recordings an earlier run left: the question's text, what each answer does to
// the file, and the questions coming one after another, each after the last save ended.

#include <sys/file.h>

#include <fcntl.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "recording/Recovery.h"
#include "support/OtherFileSystem.h"
#include "support/SaveFiles.h"
#include "support/StandIns.h"
#include "support/TestMain.h"

using velmora::recording::Recovery;
using velmora::recording::SaveFlow;
using velmora::storage::LeftoverRecording;
using namespace velmora::test;

namespace {

// Drives Recovery through a real SaveFlow whose boxes are scripted, then judges it by the
// questions recorded and the files left on disk. A typical test builds an Offering, scripts its
// answers, makes locked recordings with leftover(), passes them to offer() and waits for done
// before it looks at the files, because questions and saves run from the event loop. The folders
// are shared by the whole class, so cleanup() empties them between tests. questionText checks the
// wording alone and needs neither files nor an event loop.
constexpr qsizetype kBytes = 3 * 1024 * 1024 + 5;

// A new descriptor of its own can take the lock only when nobody holds it.
bool isLocked(const QString& path) {
    // flock belongs to the open file description, so a fresh open conflicts even with a lock held
    // by this same process. A lock won here goes again when fd closes on return. A file that
    // cannot be opened counts as not locked.
    velmora::base::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY));
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
}

// A recovery with a real save flow, its boxes scripted, proposing files in `base`.
struct Offering {
    // Members are built in declaration order: flow needs the three boxes above it, recovery needs
    // flow, and the spy needs recovery. The tests unpack them by position with structured
    // bindings, so reordering or adding a member breaks those lines.
    explicit Offering(const QString& base) : flow(dialog, messages, progress, base) {}
    ScriptedFileDialog dialog;
    RecordingMessageBoxes messages;
    RecordingProgressDialogs progress;
    SaveFlow flow;
    Recovery recovery{flow, messages};
    QSignalSpy done{&recovery, &Recovery::done};
};

}  // namespace

class RecoveryTest : public QObject {
    Q_OBJECT

    TemporaryDir work_;
    std::unique_ptr<TemporaryDir> shm_;  // another file system
    QString folder_;                     // of the recordings

    // A left-over recording in the folder, locked as the store hands it out.
    LeftoverRecording leftover(const QString& name, double seconds = 65) {
        // If the file cannot be written, file stays null, which a caller can test before using its
        // path.
        LeftoverRecording left;
        const QString path = folder_ + QLatin1Char('/') + name;
        if (!writeRecording(path, kBytes)) return left;
        left.file = std::make_unique<velmora::storage::RecordingFile>();
        left.file->path = path;
        // The lock lives as long as this descriptor, so whoever owns left.file decides when the
        // recording becomes free.
        left.file->fd.reset(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC));
        ::flock(left.file->fd.get(), LOCK_EX);
        // The length is simply stated, not measured from the file: the default 65 is what makes
        // the question say 1 分 05 秒.
        left.seconds = seconds;
        left.dataBytes = kBytes - 44;
        left.created = QDateTime(QDate(2026, 12, 21), QTime(9, 30));
        return left;
    }

    // Hidden files are listed too, so a stray dot file would show up in a comparison and is
    // removed by cleanup().
    QStringList inFolder() const { return QDir(folder_).entryList(QDir::Files | QDir::Hidden); }

  private slots:
    void initTestCase() {
        QVERIFY(work_.isValid());
        // Without a second file system shm_ stays null, so a test must pass
        // VELMORA_NEEDS_OTHER_FILE_SYSTEM before it touches shm_.
        if (!otherFileSystemFolder().empty()) {
            shm_ = std::make_unique<TemporaryDir>(QString::fromStdString(otherFileSystemFolder()) +
                                                  QStringLiteral("/velmora-XXXXXX"));
            QVERIFY(shm_->isValid());
        }
        folder_ = work_.filePath(QStringLiteral("recordings"));
        QVERIFY(QDir().mkpath(folder_));
    }

    // Qt Test runs this after every test function and every data row, which lets the rows of
    // answers() reuse the name velmora-a.wav.
    void cleanup() {
        for (const QString& name : inFolder()) QFile::remove(folder_ + QLatin1Char('/') + name);
        if (!shm_) return;
        for (const QString& name : QDir(shm_->path()).entryList(QDir::Files))
            QFile::remove(shm_->filePath(name));
    }

    void questionText_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QDateTime>("created");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stuck");
        QTest::addColumn<QString>("stuckReason");
        // The 59 seconds show that the time is cut to the minute, not rounded: the text still says
        // 09:30.
        const QDateTime morning(QDate(2026, 12, 21), QTime(9, 30, 59));
        const auto text = [](const char* length, const char* when) {
            return QStringLiteral("上次有一段录音没有保存：\n长度 %1%2。\n要保存它吗？")
                .arg(QString::fromUtf8(length), QString::fromUtf8(when));
        };
        const char* at = "，录制于 2026-12-21 09:30";
        QTest::newRow("nothing") << 0.0 << morning << text("0 秒", at) << QString() << QString();
        QTest::newRow("seconds, rounded")
            << 5.4 << morning << text("5 秒", at) << QString() << QString();
        // Rounding comes before the split into units: 59.6 becomes 60, hence 1 分 00 秒 and not 60
        // 秒.
        QTest::newRow("rounded up to a minute")
            << 59.6 << morning << text("1 分 00 秒", at) << QString() << QString();
        QTest::newRow("minutes") << 65.0 << morning << text("1 分 05 秒", at) << QString()
                                 << QString();
        QTest::newRow("an hour") << 3600.0 << morning << text("1 小时 00 分 00 秒", at) << QString()
                                 << QString();
        QTest::newRow("hours") << 3725.2 << morning << text("1 小时 02 分 05 秒", at) << QString()
                               << QString();
        // 40000 = 11 × 3600 + 6 × 60 + 40. Hours run on, and minutes and seconds are padded to two
        // digits once a larger unit stands before them.
        QTest::newRow("overnight")
            << 40000.0 << morning << text("11 小时 06 分 40 秒", at) << QString() << QString();
        QTest::newRow("negative") << -3.0 << morning << text("0 秒", at) << QString() << QString();
        QTest::newRow("not a number")
            << qQNaN() << morning << text("0 秒", at) << QString() << QString();
        // An invalid date drops the whole 录制于 clause, comma included.
        QTest::newRow("unknown time")
            << 65.0 << QDateTime() << text("1 分 05 秒", "") << QString() << QString();
        // The same instant is passed in UTC, and the text must give the local clock time, whatever
        // zone the machine is in.
        QTest::newRow("shown in local time")
            << 65.0 << QDateTime(QDate(2026, 1, 2), QTime(3, 4)).toUTC()
            << text("1 分 05 秒", "，录制于 2026-01-02 03:04") << QString() << QString();
        QTest::newRow("in a folder that lets nothing go")
            << 5.0 << morning
            << text("5 秒", at) +
                   QStringLiteral(
                       "\n（存放录音的文件夹“/data/velmora”不让删除文件（这个位置是只读"
                       "的），这段录音丢弃不了；保存…会把它复制出来。）")
            << QStringLiteral("/data/velmora") << QStringLiteral("这个位置是只读的");
    }

    void questionText() {
        QFETCH(double, seconds);
        QFETCH(QDateTime, created);
        QFETCH(QString, text);
        QFETCH(QString, stuck);
        QFETCH(QString, stuckReason);
        QCOMPARE(velmora::recording::leftoverQuestion(seconds, created, stuck, stuckReason), text);
    }

    void answers_data() {
        QTest::addColumn<int>("answer");    // the button's index; -1 a closed box
        QTest::addColumn<bool>("confirm");  // the save dialog, after 保存…
        QTest::addColumn<bool>("keptInFolder");
        QTest::addColumn<bool>("saved");
        QTest::newRow("save") << 0 << true << false << true;
        QTest::newRow("save, dialog cancelled") << 0 << false << true << false;
        QTest::newRow("discard") << 1 << false << false << false;
        QTest::newRow("later") << 2 << false << true << false;
        QTest::newRow("box closed") << -1 << false << true << false;
    }

    void answers() {
        QFETCH(int, answer);
        QFETCH(bool, confirm);
        QFETCH(bool, keptInFolder);
        QFETCH(bool, saved);
        // Only the row that really saves needs the second file system; the others run anywhere.
        if (confirm) VELMORA_NEEDS_OTHER_FILE_SYSTEM();
        Offering at(work_.path());
        auto& [dialog, messages, progress, flow, recovery, done] = at;
        // A null name is how the dialog reports a cancel.
        const QString target = confirm ? shm_->filePath(QStringLiteral("找回.wav")) : QString();
        dialog.answers = {target};
        messages.answers = {answer};

        std::vector<LeftoverRecording> leftovers;
        leftovers.push_back(leftover(QStringLiteral("velmora-a.wav")));
        QVERIFY(leftovers.back().file);
        // Copied now, because offer() takes the vector over and the entry must not be read
        // afterwards.
        const QString path = leftovers.back().file->path;
        recovery.offer(std::move(leftovers));
        // wait() counts only signals sent after it starts, so this also requires that offer() does
        // not emit done before returning.
        QVERIFY(done.wait(20000));

        QCOMPARE(messages.questions.size(), 1);
        QCOMPARE(messages.questions[0].title, QStringLiteral("发现未保存的录音"));
        QCOMPARE(messages.questions[0].text,
                 QStringLiteral("上次有一段录音没有保存：\n长度 1 分 05 秒，录制于 2026-12-21 "
                                "09:30。\n要保存它吗？"));
        QCOMPARE(messages.questions[0].buttons, (QStringList{"保存…", "丢弃", "以后再说"}));
        QCOMPARE(dialog.proposed.size(), answer == 0 ? 1 : 0);
        QCOMPARE(QFile::exists(path), keptInFolder);
        if (keptInFolder) {
            QCOMPARE(contentsOf(path), recordingBytes(kBytes));
            QVERIFY(!isLocked(path));  // free for the next start
        }
        QCOMPARE(QFile::exists(target), saved);
        if (saved) QCOMPARE(contentsOf(target), recordingBytes(kBytes));
        QCOMPARE(done.size(), 1);
    }

    // Each question waits for the save before it; a copy behind the first keeps the next back.
    void oneAfterAnother() {
        VELMORA_NEEDS_OTHER_FILE_SYSTEM();
        Offering at(work_.path());
        auto& [dialog, messages, progress, flow, recovery, done] = at;
        QSignalSpy saved(&flow, &SaveFlow::saved);
        dialog.answers = {shm_->filePath(QStringLiteral("1.wav")),
                          shm_->filePath(QStringLiteral("2.wav"))};
        messages.answers = {0, 1, 0, 2};
        // Both lists are filled at the moment of each question, since the totals at the end could
        // not show the order.
        QList<int> savedWhenAsked;
        QList<bool> busyWhenAsked;
        messages.onAsk = [&] {
            savedWhenAsked << int(saved.size());
            busyWhenAsked << flow.busy();
        };

        std::vector<LeftoverRecording> leftovers;
        for (const char* name :
             {"velmora-1.wav", "velmora-2.wav", "velmora-3.wav", "velmora-4.wav"})
            leftovers.push_back(leftover(QString::fromLatin1(name), 5));
        recovery.offer(std::move(leftovers));
        QCOMPARE(messages.questions.size(), 0);  // asked from the event loop
        QVERIFY(done.wait(20000));

        // The answers are save, discard, save, later. Nothing is saved at the first question, one
        // file at the second, still one after the discard, and two at the last.
        QCOMPARE(savedWhenAsked, (QList<int>{0, 1, 1, 2}));
        QCOMPARE(busyWhenAsked, (QList<bool>{false, false, false, false}));
        // Saved and discarded recordings have both left the folder; only the one put off remains.
        QCOMPARE(inFolder(), QStringList{"velmora-4.wav"});
        QCOMPARE(contentsOf(shm_->filePath(QStringLiteral("1.wav"))), recordingBytes(kBytes));
        QCOMPARE(contentsOf(shm_->filePath(QStringLiteral("2.wav"))), recordingBytes(kBytes));
        QCOMPARE(done.size(), 1);
    }

    // While the flow saves a new recording, the question waits for it to end.
    void waitsWhileTheFlowSavesAnotherRecording() {
        Offering at(work_.path());
        auto& [dialog, messages, progress, flow, recovery, done] = at;
        const QString other = work_.filePath(QStringLiteral("new.wav"));
        QVERIFY(writeRecording(other, kBytes));
        QVERIFY(flow.start(other));  // its dialog stays open
        std::vector<LeftoverRecording> leftovers;
        leftovers.push_back(leftover(QStringLiteral("velmora-a.wav")));
        recovery.offer(std::move(leftovers));
        // Questions come from the event loop, so it has to run for a while here; otherwise the
        // count below would be zero even if recovery did not wait.
        QTest::qWait(50);
        QCOMPARE(messages.questions.size(), 0);

        // Cancelling the open dialog ends the flow's save, which lets the held-back question
        // through.
        dialog.answer(QString());
        QVERIFY(done.wait(5000));
        QCOMPARE(messages.questions.size(), 1);
        // new.wav lies beside the recordings folder, where cleanup() does not look.
        QFile::remove(other);
    }

    void nothingLeftIsDoneAtOnce() {
        Offering at(work_.path());
        auto& [dialog, messages, progress, flow, recovery, done] = at;
        recovery.offer({});
        // Even with nothing to offer, done has to arrive through the event loop, after offer() has
        // returned.
        QVERIFY(done.wait(5000));
        QCOMPARE(messages.questions.size(), 0);
    }
};

VELMORA_TEST_MAIN_WITH(QCoreApplication, RecoveryTest, prepareOtherFileSystem())
#include "RecoveryTest.moc"
