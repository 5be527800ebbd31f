// Saving a finished recording: renamed on the same file system, copied through a file beside
// the target across file systems with progress, the mode a new file of the user gets, and
// cancels and failures that leave the target, the recording and the target's folder as they
// were.

#include <sys/stat.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "storage/SaveRecording.h"
#include "support/OtherFileSystem.h"
#include "support/SaveFiles.h"
#include "support/ScopedLimits.h"
#include "support/TestMain.h"

using velmora::storage::saveRecording;
using namespace velmora::test;

namespace {

// Several copy chunks and a part of one.
constexpr qsizetype kRecordingBytes = 5 * 1024 * 1024 + 4321;

struct Progress {
    QList<std::int64_t> done;
    std::int64_t total = -1;
    std::int64_t cancelAt = -1;  // answers false once this much is copied

    velmora::storage::SaveProgress callback() {
        return [this](std::int64_t d, std::int64_t t) {
            done << d;
            total = t;
            return cancelAt < 0 || d < cancelAt;
        };
    }
};

}  // namespace

class RecordingSaveTest : public QObject {
    Q_OBJECT

    TemporaryDir work_;  // in the system temporary directory
    std::unique_ptr<TemporaryDir> otherFileSystem_;
    QString recordings_;
    QString recording_;
    QByteArray recorded_;

    QString folder(const QString& kind, const QString& name) {
        const QString base =
            kind == QLatin1String("same") ? work_.path() : otherFileSystem_->path();
        const QString path = base + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }

    QStringList filesIn(const QString& dir) const {
        return QDir(dir).entryList(QDir::Files | QDir::Hidden);
    }

  private slots:
    void initTestCase() {
        QVERIFY(work_.isValid());
        if (!otherFileSystemFolder().empty()) {
            otherFileSystem_ =
                std::make_unique<TemporaryDir>(QString::fromStdString(otherFileSystemFolder()) +
                                               QStringLiteral("/velmora-XXXXXX"));
            QVERIFY(otherFileSystem_->isValid());
            QVERIFY(statusOf(work_.path()).st_dev != statusOf(otherFileSystem_->path()).st_dev);
        }
        recordings_ = folder(QStringLiteral("same"), QStringLiteral("recordings"));
        recorded_ = recordingBytes(kRecordingBytes);
    }

    void init() {
        recording_ = recordings_ + QStringLiteral("/velmora-1.wav");
        QVERIFY(writeRecording(recording_, kRecordingBytes));
    }

    void cleanup() { QFile::remove(recording_); }

    void savesIntoPlace_data() {
        QTest::addColumn<QString>("fileSystem");  // of the target: "same" or "other"
        QTest::addColumn<uint>("umask");
        QTest::addColumn<bool>("replaces");  // an older file is there
        QTest::newRow("rename, umask 022") << "same" << 022u << false;
        QTest::newRow("rename over a file, umask 027") << "same" << 027u << true;
        QTest::newRow("rename, umask 077") << "same" << 077u << false;
        QTest::newRow("copy, umask 022") << "other" << 022u << false;
        QTest::newRow("copy, umask 027") << "other" << 027u << false;
        QTest::newRow("copy over a file, umask 077") << "other" << 077u << true;
    }

    void savesIntoPlace() {
        QFETCH(QString, fileSystem);
        QFETCH(uint, umask);
        QFETCH(bool, replaces);
        if (fileSystem == QLatin1String("other")) VELMORA_NEEDS_OTHER_FILE_SYSTEM();
        const auto recordedInode = statusOf(recording_).st_ino;
        const QString dir = folder(fileSystem, QString::fromLatin1(QTest::currentDataTag()));
        const QString target = dir + QStringLiteral("/录音 1.wav");
        // An older file readable by all, whose mode must not pass to the new one.
        if (replaces) QVERIFY(writeFile(target, "an older file"));
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);

        Progress progress;
        const ScopedUmask mask(umask);
        const auto saved = saveRecording(recording_, target, progress.callback());
        QVERIFY2(saved.ok, qPrintable(saved.reason));
        QVERIFY(saved.reason.isEmpty());

        const auto status = statusOf(target);
        QCOMPARE(status.st_mode & 07777, 0666 & ~umask);
        QCOMPARE(contentsOf(target), recorded_);
        if (fileSystem == QLatin1String("same")) {
            QCOMPARE(status.st_ino, recordedInode);  // the very file, renamed
            QCOMPARE(progress.done, QList<std::int64_t>{});
        } else {
            // From nothing to all, growing, more than once on the way.
            QVERIFY(progress.done.size() > 2);
            QCOMPARE(progress.done.first(), 0);
            QCOMPARE(progress.done.last(), kRecordingBytes);
            QCOMPARE(progress.total, kRecordingBytes);
            QVERIFY(std::is_sorted(progress.done.begin(), progress.done.end()));
        }
        // Nothing left beside it, and the recording gone from its folder.
        QCOMPARE(filesIn(dir), QStringList{"录音 1.wav"});
        QCOMPARE(filesIn(recordings_), QStringList());
    }

    void failedSaveLeavesEverythingAsItWas_data() {
        QTest::addColumn<QString>("target");  // @same and @other: scratch folders there
        QTest::newRow("an existing file under /proc") << "/proc/version";
        QTest::newRow("a new file under /proc") << "/proc/velmora.wav";
        QTest::newRow("a place without write permission") << "/sys/velmora.wav";
        QTest::newRow("a missing folder") << "@same/missing/1.wav";
        QTest::newRow("a missing folder elsewhere") << "@other/missing/1.wav";
        QTest::newRow("a folder") << "@same";
        QTest::newRow("a folder elsewhere") << "@other";
        QTest::newRow("no name") << "";
    }

    void failedSaveLeavesEverythingAsItWas() {
        QFETCH(QString, target);
        if (target.contains(QLatin1String("@other"))) VELMORA_NEEDS_OTHER_FILE_SYSTEM();
        const QString same = folder(QStringLiteral("same"), QStringLiteral("failed"));
        const QString other =
            otherFileSystem_ ? folder(QStringLiteral("other"), QStringLiteral("failed")) : same;
        target.replace(QLatin1String("@same"), same).replace(QLatin1String("@other"), other);
        const QByteArray before = contentsOf(target);

        Progress progress;
        const auto saved = saveRecording(recording_, target, progress.callback());
        QVERIFY(!saved.ok);
        QVERIFY2(saved.reason.contains(QRegularExpression(QStringLiteral("\\p{Han}"))),
                 qPrintable(saved.reason));
        QCOMPARE(contentsOf(target), before);
        QCOMPARE(contentsOf(recording_), recorded_);
        QCOMPARE(filesIn(same), QStringList());
        QCOMPARE(filesIn(other), QStringList());
    }

    // The recording cannot leave a folder that takes no changes (immutable here, as a read-only
    // one): the failure names that folder, not the target, and the recording stays as it was.
    void stuckRecordingsFolderIsNamed() {
        const QString target =
            folder(QStringLiteral("same"), QStringLiteral("stuck")) + QStringLiteral("/1.wav");
        ScopedImmutable immutable(recordings_);
        if (!immutable.set()) QSKIP("needs root and a file system with immutable folders");
        const auto saved = saveRecording(recording_, target, {});
        QVERIFY(!saved.ok);
        QCOMPARE(saved.folder, recordings_);
        QCOMPARE(saved.reason, QStringLiteral("没有写入这个位置的权限"));
        QCOMPARE(contentsOf(recording_), recorded_);
        QVERIFY(!QFile::exists(target));

        // A failure at the target leaves the folder unnamed.
        const auto elsewhere = saveRecording(recording_, QStringLiteral("/sys/velmora.wav"), {});
        QVERIFY(!elsewhere.ok);
        QCOMPARE(elsewhere.folder, QString());
    }

    // A copy that stops part-way, cancelled or out of room, leaves the older file and no part of
    // the new one, and the recording can still be saved there.
    void copyStoppedPartWay_data() {
        QTest::addColumn<bool>("cancel");  // else the disk is full after 1.5 MiB
        QTest::newRow("cancelled") << true;
        QTest::newRow("disk full") << false;
    }

    void copyStoppedPartWay() {
        QFETCH(bool, cancel);
        VELMORA_NEEDS_OTHER_FILE_SYSTEM();
        const QString dir =
            folder(QStringLiteral("other"), QString::fromLatin1(QTest::currentDataTag()));
        const QString target = dir + QStringLiteral("/1.wav");
        QVERIFY(writeFile(target, "an older file"));
        {
            Progress progress;
            if (cancel) progress.cancelAt = 2 * 1024 * 1024;
            // The limit fails writes with EFBIG as a full disk fails them with ENOSPC.
            std::optional<FileSizeLimit> full;
            if (!cancel) full.emplace(1536 * 1024);
            const auto saved = saveRecording(recording_, target, progress.callback());
            QVERIFY(!saved.ok);
            QCOMPARE(saved.reason, cancel ? QStringLiteral("保存已取消")
                                          : QStringLiteral("文件太大，这个位置存不下"));
            if (cancel) QCOMPARE(progress.done.last(), progress.cancelAt);
        }
        QCOMPARE(contentsOf(target), QByteArray("an older file"));
        QCOMPARE(filesIn(dir), QStringList{"1.wav"});
        QCOMPARE(contentsOf(recording_), recorded_);

        QVERIFY(saveRecording(recording_, target, {}).ok);
        QCOMPARE(contentsOf(target), recorded_);
    }
};

VELMORA_TEST_MAIN_WITH(QCoreApplication, RecordingSaveTest, prepareOtherFileSystem())
#include "RecordingSaveTest.moc"
