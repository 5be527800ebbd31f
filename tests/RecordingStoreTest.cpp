// The folder of recordings in progress: private modes, no fallback folder, a lock on each file
// while its program runs, and the left-overs of ended runs found, repaired and listed.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include "storage/RecordingStore.h"
#include "storage/WavWriter.h"
#include "support/ScopedLimits.h"

using velmora::platform::UniqueFd;
using velmora::storage::AudioFormat;
using velmora::storage::RecordingStore;
using velmora::storage::WavWriter;
using velmora::test::ScopedEnv;

namespace {

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Whether some open file description other than this one holds the file's lock.
bool lockedElsewhere(const QString& path) {
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
}

class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

// A recording of `frames` frames whose header was last brought up to date at `checkpointed`
// frames, as a killed run leaves it.
void writeRecording(const QString& path, const AudioFormat& format, int checkpointed, int frames) {
    QString reason;
    auto writer = WavWriter::create(
        UniqueFd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL, 0600)),
        format, reason);
    QVERIFY2(writer, qPrintable(reason));
    const int frame = format.frameBytes();
    const QByteArray silence(frames * frame, char(format.bitsPerSample == 8 ? 0x80 : 0));
    QVERIFY(writer->append(silence.constData(), std::size_t(checkpointed * frame)));
    QVERIFY(writer->finish());
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    // And a torn frame.
    file.write(silence.constData() + checkpointed * frame,
               (frames - checkpointed) * frame + (frame > 1 ? 1 : 0));
}

// Another process that holds the lock of a file until released.
class LockHolder {
  public:
    explicit LockHolder(const QString& path) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(release_[1]);
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR);
            const bool ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            (void)!::write(ready[1], ok ? "y" : "n", 1);
            char byte;
            (void)!::read(release_[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char answer = 0;
        locked_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() {
        ::close(release_[1]);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool locked() const { return locked_; }

  private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool locked_ = false;
};

}  // namespace

class RecordingStoreTest : public QObject {
    Q_OBJECT

  private slots:
    // The program's data folder, whatever name the process goes by; none without a home.
    void defaultFolderIsTheDataFolder() {
        QTemporaryDir home;
        ScopedEnv data("XDG_DATA_HOME", QFile::encodeName(home.path()));
        QCOMPARE(RecordingStore::defaultFolder(), home.path() + QStringLiteral("/velmora"));
        QCoreApplication::setApplicationName(QStringLiteral("something-else"));
        QCOMPARE(RecordingStore::defaultFolder(), home.path() + QStringLiteral("/velmora"));
        {
            ScopedEnv noData("XDG_DATA_HOME", "");
            ScopedEnv noHome("HOME", "");
            QCOMPARE(RecordingStore::defaultFolder(), QString());
            RecordingStore store;
            QVERIFY(!store.create().file);
        }
    }

    void createsPrivateFolderAndLockedFile() {
        ScopedUmask umask(022);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("share/velmora"));
        RecordingStore store(folder);
        auto created = store.create();
        QVERIFY2(created.file, qPrintable(created.reason));
        QCOMPARE(modeOf(dir.filePath(QStringLiteral("share"))), 0700);
        QCOMPARE(modeOf(folder), 0700);
        const QString path = created.file->path;
        QCOMPARE(QFileInfo(path).absolutePath(), folder);
        QVERIFY2(
            QRegularExpression(QStringLiteral("^recording-\\d{8}-\\d{6}-\\d{3}-[0-9a-f]{6}\\.wav$"))
                .match(QFileInfo(path).fileName())
                .hasMatch(),
            qPrintable(path));
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(QFileInfo(path).size(), 0);
        QVERIFY(lockedElsewhere(path));
        QVERIFY(::fcntl(created.file->fd.get(), F_GETFD) & FD_CLOEXEC);

        // The next one has a name of its own, and its time sorts after (the random part breaks
        // ties within a millisecond).
        auto next = store.create();
        QVERIFY(next.file);
        QVERIFY(next.file->path != path);
        QVERIFY(next.file->path.chopped(11) >= path.chopped(11));

        created.file->remove();
        QVERIFY(!QFile::exists(path));
        QVERIFY(QFile::exists(next.file->path));
    }

    void existingFolderIsMadePrivate() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("velmora"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                  QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                  QFileDevice::ExeOther));
        QCOMPARE(modeOf(folder), 0755);
        QVERIFY(RecordingStore(folder).create().file);
        QCOMPARE(modeOf(folder), 0700);
    }

    // Someone else's folder under the name is not used, nor made ours.
    void foreignFolderIsRefused() {
        if (::geteuid() != 0) QSKIP("needs root, to give a folder to another user");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("velmora"));
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 4321, 4321), 0);
        const auto created = RecordingStore(folder).create();
        QVERIFY(!created.file);
        QCOMPARE(created.reason, QStringLiteral("存放录音的文件夹属于别的用户"));
        QVERIFY(QDir(folder).isEmpty());
    }

    // Where the folder cannot be, the create fails and nothing is made anywhere else.
    void createFailsWithoutFallback_data() {
        QTest::addColumn<QString>("folder");
        QTest::addRow("under a regular file") << QStringLiteral("FILE/velmora");
        QTest::addRow("a regular file") << QStringLiteral("FILE");
        QTest::addRow("under /proc") << QStringLiteral("/proc/velmora-test/velmora");
        QTest::addRow("relative") << QStringLiteral("velmora-test");
        QTest::addRow("root") << QStringLiteral("/");
        QTest::addRow("none") << QString();
    }
    void createFailsWithoutFallback() {
        QFETCH(QString, folder);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file"));
        QFile(file).open(QIODevice::WriteOnly);
        folder.replace(QStringLiteral("FILE"), file);
        const auto before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden);
        const auto cwdBefore = QDir::current().entryList(QDir::AllEntries | QDir::Hidden);
        const auto rootBefore = QDir::root().entryList(QDir::AllEntries | QDir::Hidden);

        const auto created = RecordingStore(folder).create();
        QVERIFY(!created.file);
        QVERIFY(!created.reason.isEmpty());
        QVERIFY2(
            created.reason.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))),
            qPrintable(created.reason));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden), before);
        QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::Hidden), cwdBefore);
        QCOMPARE(QDir::root().entryList(QDir::AllEntries | QDir::Hidden), rootBefore);
    }

    // Left-overs: the unlocked WAV files, repaired, oldest first, locked by us while listed.
    // Files held by a running program, ours or another's, are left alone; empty and non-WAV
    // files are removed.
    void leftoversAreRepairedAndListedOldestFirst() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("velmora"));
        RecordingStore store(folder);
        auto recording = store.create();  // being recorded by this process
        QVERIFY(recording.file);

        const auto at = [&](const char* name) { return folder + QLatin1Char('/') + name; };
        const AudioFormat stereo{2, 44100, 16}, mono8{1, 8000, 8};
        writeRecording(at("recording-20240102-030405-678-00aa11.wav"), stereo, 44100, 66150);
        writeRecording(at("recording-20231201-235959-001-00bb22.wav"), mono8, 1000, 2000);
        writeRecording(at("recording-20250101-000000-000-00cc33.wav"), stereo, 100, 200);
        // No time in its name: its modification time stands in.
        writeRecording(at("copied.wav"), mono8, 8000, 8000);
        const timespec times[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01 UTC
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(at("copied.wav")).constData(), times, 0),
                 0);
        QFile(at("empty.wav")).open(QIODevice::WriteOnly);
        {
            QFile text(at("notes.wav"));
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("not a recording\n");
        }
        QFile(at("keep.txt")).open(QIODevice::WriteOnly);
        LockHolder other(at("recording-20250101-000000-000-00cc33.wav"));
        QVERIFY(other.locked());
        const qint64 lockedSize = QFileInfo(at("recording-20250101-000000-000-00cc33.wav")).size();
        const qint64 tornSize = QFileInfo(at("recording-20240102-030405-678-00aa11.wav")).size();

        {
            auto found = store.leftovers();
            QCOMPARE(found.size(), std::size_t(3));
            QCOMPARE(QFileInfo(found[0].file->path).fileName(), QStringLiteral("copied.wav"));
            QCOMPARE(found[0].created, QDateTime::fromSecsSinceEpoch(1577836800));
            QCOMPARE(found[1].file->path, at("recording-20231201-235959-001-00bb22.wav"));
            QCOMPARE(found[1].format, mono8);
            QCOMPARE(found[1].dataBytes, 2000);
            QCOMPARE(found[1].seconds, 0.25);
            QCOMPARE(found[1].created,
                     QDateTime(QDate(2023, 12, 1), QTime(23, 59, 59, 1), QTimeZone::utc()));
            QCOMPARE(found[2].file->path, at("recording-20240102-030405-678-00aa11.wav"));
            QCOMPARE(found[2].format, stereo);
            QCOMPARE(found[2].dataBytes, 66150 * 4);
            QCOMPARE(found[2].seconds, 1.5);
            // Repaired on disk: every whole frame declared, the torn one gone.
            QCOMPARE(QFileInfo(found[2].file->path).size(), tornSize - 1);
            for (const auto& leftover : found) QVERIFY(lockedElsewhere(leftover.file->path));

            found[1].file->remove();
        }
        QVERIFY(!QFile::exists(at("recording-20231201-235959-001-00bb22.wav")));
        QVERIFY(!QFile::exists(at("empty.wav")));
        QVERIFY(!QFile::exists(at("notes.wav")));
        QVERIFY(QFile::exists(at("keep.txt")));
        QVERIFY(QFile::exists(recording.file->path));
        QCOMPARE(QFileInfo(at("recording-20250101-000000-000-00cc33.wav")).size(), lockedSize);

        // Released by the listing, the others are found again.
        QCOMPARE(store.leftovers().size(), std::size_t(2));
    }
};

QTEST_GUILESS_MAIN(RecordingStoreTest)
#include "RecordingStoreTest.moc"
