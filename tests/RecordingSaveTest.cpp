// Saving a finished recording: renamed on the same file system, copied through a file beside
// the target across file systems with progress, the mode a new file of the user gets, cancels
// and failures that leave the target, the recording and the target's folder as they were, the
// WAV header completed from what is on disk, and a recordings folder that lets nothing go.

#include <sys/stat.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sndfile.h>

#include "storage/RecordingStore.h"
#include "storage/SaveRecording.h"
#include "support/FailingDisk.h"
#include "support/OtherFileSystem.h"
#include "support/ReadOnlyFolder.h"
#include "support/SaveFiles.h"
#include "support/ScopedLimits.h"
#include "support/TestMain.h"

using velmora::base::AudioFormat;
using velmora::storage::SaveFormat;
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

// The frames that libsndfile reads in a WAV file, -1 when it cannot open it.
sf_count_t framesBySndfile(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) return -1;
    sf_close(file);
    return info.frames;
}

// A recording left with a stale header, in a folder of its own under an own name, as the store
// finds it.
constexpr int kCheckpointed = 8000, kFrames = 11025;
const AudioFormat kStereo{2, 44100, 16};

QString ownRecordingIn(const QString& folder) {
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QString path = folder + QStringLiteral("/recording-20260101-000000-000-abcdef.wav");
    return writeInterruptedRecording(path, kStereo, kCheckpointed, kFrames) ? path : QString();
}

}  // namespace

Q_DECLARE_METATYPE(SaveFormat)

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
            // Asked once, before the rename, which a cancel would still stop.
            QCOMPARE(progress.done, QList<std::int64_t>{0});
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
        QCOMPARE(saved.folder, QString());  // the fault lies with the target
        QCOMPARE(contentsOf(target), before);
        QCOMPARE(contentsOf(recording_), recorded_);
        QCOMPARE(filesIn(same), QStringList());
        QCOMPARE(filesIn(other), QStringList());
    }

    // Whatever way the save goes, the saved file declares every whole frame that reached the
    // disk, though the recording's header was last brought up to date earlier (a disk that took
    // no more header writes, a program killed between two checkpoints), and the torn frame after
    // them is gone: completed in place, or in the copy where the recording cannot be written.
    void headerCompletedAtSave_data() {
        QTest::addColumn<QString>("fileSystem");  // of the target
        QTest::addColumn<QString>("recordings");  // "writable", "failing" (pwrite) or "read-only"
        QTest::addColumn<SaveFormat>("format");
        const auto row = [](const char* name, const char* fileSystem, const char* recordings,
                            SaveFormat format) {
            QTest::newRow(name) << QString::fromLatin1(fileSystem)
                                << QString::fromLatin1(recordings) << format;
        };
        row("rename", "same", "writable", SaveFormat::Wav);
        row("copy", "other", "writable", SaveFormat::Wav);
        row("rename, the header cannot be written", "same", "failing", SaveFormat::Wav);
        row("out of a read-only folder", "same", "read-only", SaveFormat::Wav);
        row("FLAC", "same", "writable", SaveFormat::Flac);
        row("FLAC, the header cannot be written", "same", "failing", SaveFormat::Flac);
        row("FLAC out of a read-only folder", "other", "read-only", SaveFormat::Flac);
    }

    void headerCompletedAtSave() {
        QFETCH(QString, fileSystem);
        QFETCH(QString, recordings);
        QFETCH(SaveFormat, format);
        if (fileSystem == QLatin1String("other")) VELMORA_NEEDS_OTHER_FILE_SYSTEM();
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QString recording = ownRecordingIn(folder(QStringLiteral("same"), tag + " folder"));
        QVERIFY(!recording.isEmpty());
        const QByteArray before = contentsOf(recording);
        QCOMPARE(framesBySndfile(recording), kCheckpointed);
        const QString target =
            folder(fileSystem, tag) +
            (format == SaveFormat::Wav ? QStringLiteral("/1.wav") : QStringLiteral("/1.flac"));

        std::optional<ScopedReadOnly> readOnly;
        if (recordings == u"read-only" &&
            !readOnly.emplace(QFileInfo(recording).absolutePath()).set())
            QSKIP("needs root, for a read-only mount");
        if (recordings == u"failing")
            failing_disk::fail(QFile::encodeName(recording), failing_disk::Call::Write);
        const auto saved =
            saveRecording(recording, target, {}, velmora::storage::saveFileFormat(format));
        failing_disk::heal();
        QVERIFY2(saved.ok, qPrintable(saved.reason));

        QCOMPARE(framesBySndfile(target), kFrames);
        if (format == SaveFormat::Wav) {
            const qsizetype audio = qsizetype(kFrames) * kStereo.frameBytes();
            const QByteArray file = contentsOf(target);
            QVERIFY2(file.size() == 44 + audio || file.size() == 80 + audio,
                     qPrintable(QString::number(file.size())));
            QCOMPARE(file.right(audio), recordingBytes(audio));
        }
        if (readOnly) QCOMPARE(contentsOf(recording), before);
    }

    // A recordings folder that lets nothing go, immutable or read-only: the recording is copied
    // out. An immutable folder keeps it, emptied, so that the next start does not offer a saved
    // recording as unsaved; a read-only one keeps it whole, and the save says why.
    void recordingsFolderThatLetsNothingGo_data() {
        QTest::addColumn<bool>("readOnly");       // else immutable
        QTest::addColumn<QString>("fileSystem");  // of the target
        QTest::addColumn<QString>("stayed");
        QTest::newRow("immutable, saved beside it") << false << "same"
                                                    << "";
        QTest::newRow("immutable, saved elsewhere") << false << "other"
                                                    << "";
        QTest::newRow("read-only") << true << "other"
                                   << "这个位置是只读的";
    }

    void recordingsFolderThatLetsNothingGo() {
        QFETCH(bool, readOnly);
        QFETCH(QString, fileSystem);
        QFETCH(QString, stayed);
        if (fileSystem == QLatin1String("other")) VELMORA_NEEDS_OTHER_FILE_SYSTEM();
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        const QString stuck = folder(QStringLiteral("same"), tag + " folder");
        const QString recording = ownRecordingIn(stuck);
        QVERIFY(!recording.isEmpty());
        const QString target = folder(fileSystem, tag) + QStringLiteral("/1.wav");
        velmora::storage::RecordingStore store(stuck);
        const ScopedStuckFolder stuckFolder(stuck, readOnly);
        if (!stuckFolder.set()) QSKIP(stuckFolder.whyNot());
        {
            // Held, as the recovery holds what it offers.
            auto leftovers = store.leftovers();
            QCOMPARE(leftovers.size(), std::size_t(1));
            const auto saved = saveRecording(recording, target, {});
            QVERIFY2(saved.ok, qPrintable(saved.reason));
            QCOMPARE(saved.stayed, stayed);
        }
        QCOMPARE(framesBySndfile(target), kFrames);
        QCOMPARE(store.leftovers().size(), std::size_t(readOnly ? 1 : 0));
        QCOMPARE(QFileInfo(recording).size() > 0, readOnly);
    }

    // A saved file whose mode could not be set stays private and saved, and the log says so.
    void modeNotSetIsLogged() {
        const QString target =
            folder(QStringLiteral("same"), QStringLiteral("mode")) + QStringLiteral("/1.wav");
        failing_disk::fail(QFile::encodeName(target), failing_disk::Call::Chmod);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("saved " + QRegularExpression::escape(target) +
                                                ", but only its owner can read it"));
        const auto saved = saveRecording(recording_, target, {});
        failing_disk::heal();
        QVERIFY(saved.ok);
        QCOMPARE(statusOf(target).st_mode & 07777, 0600u);
        QCOMPARE(contentsOf(target), recorded_);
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
            QCOMPARE(saved.cancelled, cancel);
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

VELMORA_TEST_MAIN_WITH(QCoreApplication, RecordingSaveTest,
                       (preparePrivateMounts(), prepareOtherFileSystem()))
#include "RecordingSaveTest.moc"
