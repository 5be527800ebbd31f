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
#include <QTemporaryFile>
#include <QTest>
#include <QTimeZone>

#include <sndfile.h>

#include "storage/RecordingStore.h"
#include "storage/WavWriter.h"
#include "support/ReadOnlyFolder.h"
#include "support/SaveFiles.h"
#include "support/ScopedLimits.h"
#include "support/TestMain.h"

using velmora::base::AudioFormat;
using velmora::base::UniqueFd;
using velmora::storage::RecordingStore;
using velmora::storage::WavWriter;
using velmora::test::contentsOf;
using velmora::test::ScopedEnv;
using velmora::test::ScopedStuckFolder;
using velmora::test::writeFile;
using velmora::test::writeInterruptedRecording;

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

using velmora::test::ScopedUmask;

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
        velmora::test::TemporaryDir home;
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
        velmora::test::TemporaryDir dir;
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
        velmora::test::TemporaryDir dir;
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
        velmora::test::TemporaryDir dir;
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
        velmora::test::TemporaryDir dir;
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

    // Left-overs: the unlocked recordings, repaired, oldest first, locked by us while listed.
    // Files held by a running program, ours or another's, are left alone; own files that hold
    // no more than a header are removed.
    void leftoversAreRepairedAndListedOldestFirst() {
        velmora::test::TemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("velmora"));
        RecordingStore store(folder);
        auto recording = store.create();  // being recorded by this process
        QVERIFY(recording.file);

        const auto at = [&](const char* name) { return folder + QLatin1Char('/') + name; };
        const AudioFormat stereo{2, 44100, 16}, mono8{1, 8000, 8};
        QVERIFY(writeInterruptedRecording(at("recording-20240102-030405-678-00aa11.wav"), stereo,
                                          44100, 66150));
        QVERIFY(writeInterruptedRecording(at("recording-20231201-235959-001-00bb22.wav"), mono8,
                                          1000, 2000));
        QVERIFY(writeInterruptedRecording(at("recording-20250101-000000-000-00cc33.wav"), stereo,
                                          100, 200));
        // Not a valid time in its name: its modification time stands in.
        QVERIFY(writeInterruptedRecording(at("recording-20241399-000000-000-00dd44.wav"), mono8,
                                          8000, 8000));
        const timespec times[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020-01-01 UTC
        QCOMPARE(::utimensat(AT_FDCWD, at("recording-20241399-000000-000-00dd44.wav").toUtf8(),
                             times, 0),
                 0);
        // A start that never got audio: an empty file, and a header alone.
        QFile(at("recording-20240101-000000-000-0000ee.wav")).open(QIODevice::WriteOnly);
        QVERIFY(writeFile(at("recording-20240101-000000-000-0000ff.wav"),
                          contentsOf(at("recording-20231201-235959-001-00bb22.wav")).left(44)));
        LockHolder other(at("recording-20250101-000000-000-00cc33.wav"));
        QVERIFY(other.locked());
        const qint64 lockedSize = QFileInfo(at("recording-20250101-000000-000-00cc33.wav")).size();
        const qint64 tornSize = QFileInfo(at("recording-20240102-030405-678-00aa11.wav")).size();

        {
            auto found = store.leftovers();
            QCOMPARE(found.size(), std::size_t(3));
            QCOMPARE(found[0].file->path, at("recording-20241399-000000-000-00dd44.wav"));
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
            for (const auto& leftover : found) {
                QVERIFY(lockedElsewhere(leftover.file->path));
                QCOMPARE(leftover.stuck, QString());
            }

            found[1].file->remove();
        }
        QVERIFY(!QFile::exists(at("recording-20231201-235959-001-00bb22.wav")));
        QVERIFY(!QFile::exists(at("recording-20240101-000000-000-0000ee.wav")));
        QVERIFY(!QFile::exists(at("recording-20240101-000000-000-0000ff.wav")));
        QVERIFY(QFile::exists(recording.file->path));
        QCOMPARE(QFileInfo(at("recording-20250101-000000-000-00cc33.wav")).size(), lockedSize);

        // Released by the listing, the others are found again.
        QCOMPARE(store.leftovers().size(), std::size_t(2));
    }

    // Nothing but the program's own recordings is touched, in the program's own folder only: a
    // folder that recording would refuse (a symlink to a folder, someone else's) is not looked
    // into, and every file there stays byte for byte as it was, and is not offered.
    void foreignFilesAreLeftAlone_data() {
        QTest::addColumn<QString>("folderKind");
        QTest::newRow("the recordings folder") << "own";
        QTest::newRow("a symlink to a folder") << "symlink";
        QTest::newRow("another user's folder") << "foreign";
    }

    void foreignFilesAreLeftAlone() {
        QFETCH(QString, folderKind);
        if (folderKind == QLatin1String("foreign") && ::geteuid() != 0)
            QSKIP("needs root, to give a folder to another user");
        velmora::test::TemporaryDir dir;
        const QString music = dir.filePath(QStringLiteral("Music"));
        const QString folder = dir.filePath(QStringLiteral("velmora"));
        QVERIFY(QDir().mkpath(music));
        const QString files = folderKind == QLatin1String("own") ? folder : music;
        if (folderKind == QLatin1String("own")) QVERIFY(QDir().mkpath(folder));
        if (folderKind == QLatin1String("symlink")) QVERIFY(QFile::link(music, folder));
        const auto at = [&](const QString& name) { return files + QLatin1Char('/') + name; };

        const AudioFormat mono{1, 44100, 16};
        QStringList names;
        // A 32-bit float WAV, by libsndfile.
        {
            SF_INFO info{};
            info.samplerate = 44100;
            info.channels = 1;
            info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            SNDFILE* file = sf_open(at(QStringLiteral("float.wav")).toUtf8(), SFM_WRITE, &info);
            QVERIFY(file);
            const std::vector<float> samples(44100, 0.25f);
            sf_write_float(file, samples.data(), sf_count_t(samples.size()));
            sf_close(file);
            names << QStringLiteral("float.wav");
        }
        // A 16-bit PCM WAV with a 28-byte LIST chunk after its 88200 bytes of data.
        {
            const QString plain = at(QStringLiteral("plain.tmp"));
            QVERIFY(writeInterruptedRecording(plain, mono, 44100, 44100));
            QByteArray bytes = contentsOf(plain).left(int(QFileInfo(plain).size()) - 1);
            QFile::remove(plain);
            bytes += QByteArray("LIST\x14\0\0\0INFOICMT\x08\0\0\0comment!", 28);
            bytes.replace(4, 4, QByteArray("\x10\x58\x01\0", 4));  // 88200 + 44 - 8 + 28
            QVERIFY(writeFile(at(QStringLiteral("song.wav")), bytes));
            names << QStringLiteral("song.wav");
        }
        // A recording the user saved there, a text file, and a name that is not UTF-8, all with
        // a header that a repair would rewrite.
        QVERIFY(writeInterruptedRecording(at(QStringLiteral("mine.wav")), mono, 1000, 4000));
        QVERIFY(writeFile(at(QStringLiteral("notes.wav")), "not a recording\n"));
        const QByteArray latin1Name = QFile::encodeName(files) + "/caf\xe9.wav";
        {
            QVERIFY(writeInterruptedRecording(at(QStringLiteral("latin1.tmp")), mono, 1000, 4000));
            QCOMPARE(::rename(QFile::encodeName(at(QStringLiteral("latin1.tmp"))), latin1Name), 0);
        }
        names << QStringLiteral("mine.wav") << QStringLiteral("notes.wav");
        // Names of the program's own form that are no regular files: a symlink to a recording
        // outside, and a FIFO.
        const QString outside = dir.filePath(QStringLiteral("outside.wav"));
        QVERIFY(writeInterruptedRecording(outside, mono, 1000, 4000));
        QVERIFY(
            QFile::link(outside, at(QStringLiteral("recording-20240101-000000-000-aaaaaa.wav"))));
        QCOMPARE(::mkfifo(QFile::encodeName(
                              at(QStringLiteral("recording-20240101-000000-000-bbbbbb.wav"))),
                          0600),
                 0);
        // Where recording would refuse the folder, even recordings of the program's own form stay.
        if (folderKind != QLatin1String("own")) {
            QVERIFY(writeInterruptedRecording(
                at(QStringLiteral("recording-20240101-000000-000-cccccc.wav")), mono, 1000, 4000));
            names << QStringLiteral("recording-20240101-000000-000-cccccc.wav");
        }
        if (folderKind == QLatin1String("foreign")) {
            for (const QString& name : QDir(music).entryList(QDir::Files | QDir::System))
                QCOMPARE(::lchown(QFile::encodeName(at(name)), 4321, 4321), 0);
            QCOMPARE(::chown(QFile::encodeName(music), 4321, 4321), 0);
            QVERIFY(QFile::rename(music, folder));
        }
        const QString seen = folderKind == QLatin1String("foreign") ? folder : files;
        QMap<QString, QByteArray> before;
        for (const QString& name : names) before[name] = contentsOf(seen + QLatin1Char('/') + name);
        const QByteArray latin1Seen = QFile::encodeName(seen) + "/caf\xe9.wav";
        const auto rawContents = [](const QByteArray& path) {
            QFile file;
            UniqueFd fd(::open(path.constData(), O_RDONLY));
            return fd && file.open(fd.get(), QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray latin1Before = rawContents(latin1Seen);
        QVERIFY(!latin1Before.isEmpty());
        const QByteArray outsideBefore = contentsOf(outside);
        const int folderMode = modeOf(seen);

        RecordingStore store(folder);
        QCOMPARE(store.leftovers().size(), std::size_t(0));

        for (const QString& name : names)
            QVERIFY2(contentsOf(seen + QLatin1Char('/') + name) == before[name], qPrintable(name));
        QCOMPARE(rawContents(latin1Seen), latin1Before);
        QCOMPARE(contentsOf(outside), outsideBefore);
        QVERIFY(QFileInfo(seen + QStringLiteral("/recording-20240101-000000-000-aaaaaa.wav"))
                    .isSymLink());
        struct stat fifo {};
        QCOMPARE(::lstat(QFile::encodeName(
                             seen + QStringLiteral("/recording-20240101-000000-000-bbbbbb.wav")),
                         &fifo),
                 0);
        QVERIFY(S_ISFIFO(fifo.st_mode));
        if (folderKind != QLatin1String("own")) QCOMPARE(modeOf(seen), folderMode);
        if (folderKind == QLatin1String("symlink")) QVERIFY(QFileInfo(folder).isSymLink());
        // QDir cannot name it, so QTemporaryDir would leave it behind.
        QCOMPARE(::unlink(latin1Seen.constData()), 0);
    }

    // An own file with audio behind a header that cannot be read is not deleted on a guess: it
    // stays as it is, not offered, with a line in the log.
    void damagedOwnFilesAreKept_data() {
        QTest::addColumn<int>("at");  // where the header is broken
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("zeroed header") << 0 << QByteArray(44, '\0');
        QTest::newRow("broken fmt size") << 16 << QByteArray("\x02\0\0\0", 4);
        QTest::newRow("sample rate 0") << 24 << QByteArray(4, '\0');
        QTest::newRow("RF64 without ds64") << 0 << QByteArray("RF64");
    }

    void damagedOwnFilesAreKept() {
        QFETCH(int, at);
        QFETCH(QByteArray, bytes);
        velmora::test::TemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("velmora"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/recording-20240101-000000-000-123456.wav");
        QVERIFY(writeInterruptedRecording(path, AudioFormat{1, 44100, 16}, 44100, 88200));  // 2 s
        {
            UniqueFd fd(::open(QFile::encodeName(path), O_RDWR));
            QCOMPARE(::pwrite(fd.get(), bytes.constData(), std::size_t(bytes.size()), at),
                     ssize_t(bytes.size()));
        }
        const QByteArray before = contentsOf(path);

        RecordingStore store(folder);
        // The log names the file, so that its owner can find it (the test fails without it).
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(path)));
        QCOMPARE(store.leftovers().size(), std::size_t(0));
        QCOMPARE(contentsOf(path), before);
    }

    // A folder that lets no file go still offers its recordings with all their audio, saying why
    // they cannot be discarded: an immutable one, whose files are repaired in place, and a
    // read-only one (a disk the kernel remounted after errors), whose files stay as they are.
    void stuckFolderOffersItsRecordings_data() {
        QTest::addColumn<bool>("readOnly");  // else immutable
        QTest::addColumn<QString>("reason");
        QTest::newRow("immutable") << false << "没有写入这个位置的权限";
        QTest::newRow("read-only") << true << "这个位置是只读的";
    }

    void stuckFolderOffersItsRecordings() {
        QFETCH(bool, readOnly);
        QFETCH(QString, reason);
        velmora::test::TemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("velmora"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const AudioFormat format{2, 8000, 16};
        QMap<QString, QByteArray> before;
        for (int i = 0; i < 4; ++i) {
            const QString path =
                folder + QStringLiteral("/recording-20240101-00000%1-000-123456.wav").arg(i);
            QVERIFY(writeInterruptedRecording(path, format, 1000 * i, 8000 + 1000 * i));
            before[path] = contentsOf(path);
        }
        const ScopedStuckFolder stuckFolder(folder, readOnly);
        if (!stuckFolder.set()) QSKIP(stuckFolder.whyNot());
        RecordingStore store(folder);
        const auto found = store.leftovers();
        QCOMPARE(found.size(), std::size_t(4));
        for (int i = 0; i < 4; ++i) {
            const QString& path = found[i].file->path;
            QCOMPARE(found[i].dataBytes, (8000 + 1000 * i) * 4);
            QCOMPARE(found[i].stuck, folder);
            QCOMPARE(found[i].stuckReason, reason);
            QVERIFY(lockedElsewhere(path));
            // Repaired where the file takes it, else not touched.
            QCOMPARE(contentsOf(path) == before[path], readOnly);
        }
    }

    // A stop request ends the look between two files; those it did not reach stay unlocked, as
    // they were, for the next start.
    void stoppedLookListsWhatItReached() {
        velmora::test::TemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("velmora"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/recording-20240101-000000-000-123456.wav");
        QVERIFY(writeInterruptedRecording(path, AudioFormat{1, 8000, 8}, 100, 800));
        const QByteArray before = contentsOf(path);
        std::stop_source stop;
        stop.request_stop();
        QCOMPARE(RecordingStore(folder).leftovers(stop.get_token()).size(), std::size_t(0));
        QCOMPARE(contentsOf(path), before);
        QVERIFY(!lockedElsewhere(path));
        QCOMPARE(RecordingStore(folder).leftovers().size(), std::size_t(1));
    }
};

VELMORA_TEST_MAIN_WITH(QCoreApplication, RecordingStoreTest, velmora::test::preparePrivateMounts())
#include "RecordingStoreTest.moc"
