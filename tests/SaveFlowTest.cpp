// The save flow with scripted dialogs and real files: the dialog cancelled, a save by rename and
// by copy, a failed save told and asked again, a copy cancelled from the progress box, the event
// loop running on while a copy runs, and the flow destroyed in the middle of a copy.

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "recording/SaveFlow.h"
#include "storage/SaveLocation.h"
#include "support/FailingDisk.h"
#include "support/OtherFileSystem.h"
#include "support/ReadOnlyFolder.h"
#include "support/SaveFiles.h"
#include "support/StandIns.h"
#include "support/TestMain.h"

using velmora::recording::SaveFlow;
using namespace velmora::test;

namespace {

constexpr qsizetype kSmall = 64 * 1024 + 17;
constexpr qsizetype kLarge = 64 * 1024 * 1024;

// What holds a recording open, and on which thread it was let go.
struct Holder {
    std::thread::id* releasedOn;
    ~Holder() { *releasedOn = std::this_thread::get_id(); }
};

}  // namespace

class SaveFlowTest : public QObject {
    Q_OBJECT

    TemporaryDir work_;
    std::unique_ptr<TemporaryDir> shm_;  // on another file system
    QString base_;
    QString recording_;

    ScriptedFileDialog dialog_;
    RecordingMessageBoxes messages_;
    RecordingProgressDialogs progress_;
    std::unique_ptr<SaveFlow> flow_;
    std::unique_ptr<QSignalSpy> saved_, cancelled_;

    QString proposed() const {
        return velmora::storage::fileInDirectory(base_, QStringLiteral("1.wav"));
    }
    QString other(const QString& name) const { return shm_->filePath(name); }
    QString same(const QString& name) const { return work_.filePath(name); }

    // The flow has ended when it said so: saved or cancelled.
    bool waitForEnd() {
        return QTest::qWaitFor([&] { return saved_->size() + cancelled_->size() > 0; }, 20000);
    }

  private slots:
    void initTestCase() {
        QVERIFY(work_.isValid());
        if (!otherFileSystemFolder().empty()) {
            shm_ = std::make_unique<TemporaryDir>(QString::fromStdString(otherFileSystemFolder()) +
                                                  QStringLiteral("/velmora-XXXXXX"));
            QVERIFY(shm_->isValid());
            QVERIFY(statusOf(work_.path()).st_dev != statusOf(shm_->path()).st_dev);
        }
        base_ = work_.filePath(QStringLiteral("base"));
        QVERIFY(QDir().mkpath(base_));
        recording_ = work_.filePath(QStringLiteral("velmora-1.wav"));
    }

    void init() {
        QVERIFY(writeRecording(recording_, kSmall));
        dialog_ = {};
        messages_ = {};
        progress_ = {};
        flow_ = std::make_unique<SaveFlow>(dialog_, messages_, progress_, base_);
        saved_ = std::make_unique<QSignalSpy>(flow_.get(), &SaveFlow::saved);
        cancelled_ = std::make_unique<QSignalSpy>(flow_.get(), &SaveFlow::cancelled);
    }

    void cleanup() {
        failing_disk::heal();
        flow_.reset();
        QFile::remove(recording_);
        if (!shm_) return;
        for (const QString& name : QDir(shm_->path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(other(name));
    }

    void cancellingTheDialogGivesTheRecordingBack() {
        dialog_.answers = {QString()};
        std::thread::id releasedOn;
        QVERIFY(flow_->start(recording_, std::make_shared<Holder>(&releasedOn)));
        QCOMPARE(cancelled_->size(), 0);  // the dialog answers from the event loop
        QVERIFY(waitForEnd());
        QCOMPARE(cancelled_->size(), 1);
        QCOMPARE(cancelled_->first().first().toString(), recording_);
        QCOMPARE(saved_->size(), 0);
        QVERIFY(!flow_->busy());
        QCOMPARE(releasedOn, std::this_thread::get_id());
        QCOMPARE(dialog_.proposed, QStringList{proposed()});
        QCOMPARE(progress_.labels, QStringList());
        QCOMPARE(contentsOf(recording_), recordingBytes(kSmall));
    }

    // A new recording cancelled at the dialog, or a left-over one discarded: removed, and let go,
    // off the UI thread, where freeing a large file's space would stall the window.
    void discards_data() {
        QTest::addColumn<bool>("atTheDialog");
        QTest::newRow("cancelled at the dialog") << true;
        QTest::newRow("discarded") << false;
    }

    void discards() {
        QFETCH(bool, atTheDialog);
        dialog_.answers = {QString()};
        QSignalSpy discarded(flow_.get(), &SaveFlow::discarded);
        std::thread::id releasedOn;
        // Handed over whole, as the program does: a holder kept here could be the last to let go.
        auto keep = std::make_shared<Holder>(&releasedOn);
        QVERIFY(atTheDialog ? flow_->start(recording_, std::move(keep), true)
                            : flow_->discard(recording_, std::move(keep)));
        QVERIFY(flow_->busy());
        QVERIFY(QTest::qWaitFor([&] { return discarded.size() == 1; }, 5000));
        QCOMPARE(discarded.first().first().toString(), recording_);
        QCOMPARE(cancelled_->size(), 0);
        QVERIFY(!flow_->busy());
        QVERIFY(!QFile::exists(recording_));
        QVERIFY(releasedOn != std::thread::id());
        QVERIFY(releasedOn != std::this_thread::get_id());
        QCOMPARE(dialog_.proposed.size(), atTheDialog ? 1 : 0);
    }

    void saves_data() {
        QTest::addColumn<bool>("copies");  // to another file system; else a rename
        QTest::newRow("rename") << false;
        QTest::newRow("copy") << true;
    }

    void saves() {
        QFETCH(bool, copies);
        if (copies) VELMORA_NEEDS_OTHER_FILE_SYSTEM();
        const QString target =
            copies ? other(QStringLiteral("录音.wav")) : same(QStringLiteral("录音.wav"));
        QVERIFY(writeFile(target, "an older file"));
        dialog_.answers = {target};
        std::thread::id releasedOn;
        QVERIFY(flow_->start(recording_, std::make_shared<Holder>(&releasedOn)));
        // Not before the event loop runs: the save is on a thread of its own.
        QCOMPARE(saved_->size(), 0);
        QVERIFY(flow_->busy());
        QVERIFY(!flow_->start(recording_));  // one save at a time

        QVERIFY(waitForEnd());
        QCOMPARE(saved_->size(), 1);
        QCOMPARE(saved_->first(), (QVariantList{recording_, target}));
        QCOMPARE(cancelled_->size(), 0);
        QVERIFY(!flow_->busy());
        QCOMPARE(contentsOf(target), recordingBytes(kSmall));
        QVERIFY(!QFile::exists(recording_));
        // Let go where closing it may take a while.
        QVERIFY(releasedOn != std::thread::id());
        QVERIFY(releasedOn != std::this_thread::get_id());
        QCOMPARE(progress_.labels, QStringList{QStringLiteral("正在保存…")});
        QCOMPARE(progress_.closes, 1);
        QCOMPARE(messages_.warnings, {});
        QFile::remove(target);
    }

    // A failure is told with the path, why, and what to change; a cancel from the progress box is
    // told nothing. Either way the dialog comes back with the name chosen, and the file there
    // stays as it was.
    void failedOrCancelledCopyAsksAgainWithTheChoice_data() {
        QTest::addColumn<QString>("first");    // where the first save goes
        QTest::addColumn<bool>("cancelCopy");  // from the progress box, as it opens
        QTest::addColumn<QString>("told");     // the text of 保存失败, if any
        QTest::newRow("failed") << "/proc/velmora.wav" << false
                                << "录音没能保存到“/proc/velmora.wav”：这个位置不能新建文件。\n"
                                   "请另选一个位置。";
        QTest::newRow("copy cancelled") << "@other" << true << "";
    }

    void failedOrCancelledCopyAsksAgainWithTheChoice() {
        QFETCH(QString, first);
        QFETCH(bool, cancelCopy);
        QFETCH(QString, told);
        VELMORA_NEEDS_OTHER_FILE_SYSTEM();
        if (first == QLatin1String("@other")) first = other(QStringLiteral("1.wav"));
        if (cancelCopy) QVERIFY(writeFile(first, "an older file"));
        const QByteArray before = contentsOf(first);
        const QString second = other(QStringLiteral("2.wav"));
        dialog_.answers = {first, second};
        bool cancelled = false;
        progress_.onOpen = [&] {
            if (cancelCopy && !std::exchange(cancelled, true)) progress_.cancel();
        };

        QVERIFY(flow_->start(recording_));
        QVERIFY(waitForEnd());
        if (told.isEmpty()) {
            QCOMPARE(messages_.warnings, {});
        } else {
            QCOMPARE(messages_.warnings.size(), 1);
            QCOMPARE(messages_.warnings[0], std::pair(QStringLiteral("保存失败"), told));
        }
        QCOMPARE(messages_.informations, {});
        QCOMPARE(dialog_.proposed, (QStringList{proposed(), first}));
        QCOMPARE(contentsOf(first), before);
        QCOMPARE(saved_->size(), 1);
        QCOMPARE(saved_->first(), (QVariantList{recording_, second}));
        QCOMPARE(contentsOf(second), recordingBytes(kSmall));
        QCOMPARE(progress_.closes, 2);
        QVERIFY(!progress_.isOpen);
        // The next save of another recording starts from 1.wav again.
        QVERIFY(writeRecording(recording_, kSmall));
        dialog_.answers = {QString()};
        QVERIFY(flow_->start(recording_));
        QTRY_COMPARE(cancelled_->size(), 1);
        QCOMPARE(dialog_.proposed.last(), proposed());
    }

    // A fault of the recordings folder's disk names that folder, not the target: nothing to
    // change in the dialog, and the recording is there to try again.
    void recordingsFolderFaultIsNamed() {
        failing_disk::fail(QFile::encodeName(recording_), failing_disk::Call::FullSync);
        const QString target = same(QStringLiteral("录音.wav"));
        dialog_.answers = {target, target};
        messages_.onWarn = [] { failing_disk::heal(); };
        QVERIFY(flow_->start(recording_));
        QVERIFY(waitForEnd());
        QCOMPARE(messages_.warnings.size(), 1);
        QCOMPARE(messages_.warnings[0].second,
                 QStringLiteral("录音没能保存：存放录音的文件夹“%1”出了问题（读写磁盘时出错）。\n"
                                "录音还在那里，可以再试一次。")
                     .arg(work_.path()));
        QCOMPARE(dialog_.proposed, (QStringList{proposed(), target}));
        QCOMPARE(saved_->size(), 1);
        QCOMPARE(contentsOf(target), recordingBytes(kSmall));
        QFile::remove(target);
    }

    void failedThenCancelledKeepsTheRecording() {
        dialog_.answers = {QStringLiteral("/proc/velmora.wav"), QString()};
        QVERIFY(flow_->start(recording_));
        QVERIFY(waitForEnd());
        QCOMPARE(messages_.warnings.size(), 1);
        QCOMPARE(cancelled_->size(), 1);
        QCOMPARE(saved_->size(), 0);
        QCOMPARE(contentsOf(recording_), recordingBytes(kSmall));
    }

    // A recordings folder that lets nothing go: a save copies the recording out, and tells when
    // the folder keeps it whole (read-only), as the next start offers it again; a discard says
    // that the recording stays.
    void stuckRecordingsFolder_data() {
        QTest::addColumn<QString>("folder");  // "immutable" or "read-only"
        QTest::addColumn<bool>("discard");
        QTest::addColumn<QString>("told");  // the title of the box, if any
        QTest::newRow("save from an immutable folder") << "immutable" << false << "";
        QTest::newRow("save from a read-only folder") << "read-only" << false << "录音已保存";
        QTest::newRow("discard") << "immutable" << true << "无法丢弃录音";
    }

    void stuckRecordingsFolder() {
        QFETCH(QString, folder);
        QFETCH(bool, discard);
        QFETCH(QString, told);
        const QString stuck = work_.filePath(QStringLiteral("stuck"));
        QVERIFY(QDir().mkpath(stuck));
        const QString recording = stuck + QStringLiteral("/velmora-2.wav");
        QVERIFY(writeRecording(recording, kSmall));
        const ScopedStuckFolder stuckFolder(stuck, folder == u"read-only");
        if (!stuckFolder.set()) QSKIP(stuckFolder.whyNot());
        QSignalSpy discarded(flow_.get(), &SaveFlow::discarded);
        const QString target = same(QStringLiteral("1.wav"));
        dialog_.answers = {target};
        QVERIFY(discard ? flow_->discard(recording) : flow_->start(recording));
        QVERIFY(QTest::qWaitFor([&] { return !flow_->busy(); }, 5000));

        QCOMPARE(messages_.warnings.size(), told.isEmpty() ? 0 : 1);
        if (!told.isEmpty()) {
            const auto& [title, text] = messages_.warnings.first();
            QCOMPARE(title, told);
            QVERIFY2(text.contains(QStringLiteral("“%1”").arg(stuck)), qPrintable(text));
        }
        QCOMPARE(discarded.size(), discard ? 1 : 0);
        QCOMPARE(saved_->size(), discard ? 0 : 1);
        QCOMPARE(contentsOf(target), discard ? QByteArray() : recordingBytes(kSmall));
        QFile::remove(target);
    }

    // Boxes of the flow that nobody answers, as when the program ends while they are open: the
    // recording stays whole where it is once the flow is gone, and is let go for the next start.
    void programEndsWithABoxOpen_data() {
        QTest::addColumn<QString>("box");
        QTest::newRow("save dialog") << "dialog";
        QTest::newRow("保存失败") << "failure";
        QTest::newRow("save dialog after 保存失败") << "again";
    }

    void programEndsWithABoxOpen() {
        QFETCH(QString, box);
        if (box == QLatin1String("failure")) messages_.unanswered = true;
        if (box != QLatin1String("dialog")) dialog_.answers = {QStringLiteral("/proc/velmora.wav")};
        std::thread::id releasedOn;
        QVERIFY(flow_->start(recording_, std::make_shared<Holder>(&releasedOn), true));
        const qsizetype asked = box == QLatin1String("dialog") ? 1 : 2;
        QVERIFY(QTest::qWaitFor(
            [&] {
                return box == QLatin1String("failure") ? messages_.warnings.size() == 1
                                                       : dialog_.proposed.size() == asked;
            },
            5000));
        QTRY_VERIFY(answersDelivered());
        QVERIFY(flow_->busy());
        flow_.reset();
        QCOMPARE(contentsOf(recording_), recordingBytes(kSmall));
        QVERIFY(releasedOn != std::thread::id());
        QCOMPARE(cancelled_->size(), 0);
    }

    // Progress comes to the UI thread while the copy runs, and timers keep ticking.
    void eventLoopRunsDuringTheCopy() {
        VELMORA_NEEDS_OTHER_FILE_SYSTEM();
        QVERIFY(writeRecording(recording_, kLarge));
        const QString target = other(QStringLiteral("1.wav"));
        dialog_.answers = {target};
        int ticks = 0;
        int ticksAtFirstValue = -1;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start(2);
        progress_.onValue = [&](int) {
            if (ticksAtFirstValue < 0) ticksAtFirstValue = ticks;
        };
        QVERIFY(flow_->start(recording_));
        QVERIFY(waitForEnd());
        QCOMPARE(saved_->size(), 1);
        QVERIFY(!progress_.values.isEmpty());
        QVERIFY(progress_.values.first() < 1000);
        QVERIFY(std::is_sorted(progress_.values.begin(), progress_.values.end()));
        QVERIFY(progress_.values.last() <= 1000);
        QVERIFY2(ticks > ticksAtFirstValue, qPrintable(QString::number(ticks)));
        QCOMPARE(contentsOf(target).size(), kLarge);
    }

    // The flow going away mid-copy cancels it: the recording stays whole, or it was saved whole.
    void destroyedDuringACopy() {
        VELMORA_NEEDS_OTHER_FILE_SYSTEM();
        QVERIFY(writeRecording(recording_, kLarge));
        const QString target = other(QStringLiteral("1.wav"));
        dialog_.answers = {target};
        QVERIFY(flow_->start(recording_));
        QTRY_VERIFY(progress_.isOpen);  // the copy runs
        flow_.reset();
        QCoreApplication::processEvents();
        const QStringList left = QDir(shm_->path()).entryList(QDir::Files | QDir::Hidden);
        if (QFile::exists(recording_)) {
            QCOMPARE(left, QStringList());
            QCOMPARE(contentsOf(recording_), recordingBytes(kLarge));
        } else {
            QCOMPARE(left, QStringList{"1.wav"});
            QCOMPARE(contentsOf(target), recordingBytes(kLarge));
        }
    }
};

VELMORA_TEST_MAIN_WITH(QCoreApplication, SaveFlowTest,
                       (preparePrivateMounts(), prepareOtherFileSystem()))
#include "SaveFlowTest.moc"
