#include "RecordingStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>

#include "FileErrors.h"
#include "WavRepair.h"
#include "base/Log.h"

namespace velmora::storage {

namespace {

constexpr int kCreateAttempts = 8;

// Names sort by the time the recording began (UTC, to the millisecond), which is also how the
// time is read back.
const QString kTimeFormat = QStringLiteral("yyyyMMdd-HHmmss-zzz");

QString newName() {
    return QStringLiteral("recording-%1-%2.wav")
        .arg(QDateTime::currentDateTimeUtc().toString(kTimeFormat))
        .arg(QRandomGenerator::global()->generate() & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

// The names newName() gives, and nothing else: a file the user put in the folder, under any
// other name, is not ours to repair, offer or remove.
bool isOwnName(const QByteArray& name) {
    static const QRegularExpression pattern(
        QStringLiteral("^recording-\\d{8}-\\d{6}-\\d{3}-[0-9a-f]{6}\\.wav$"));
    return pattern.match(QString::fromLatin1(name)).hasMatch();
}

// The time in an own name; the file's modification time where it is not a valid one.
QDateTime timeOfName(const QByteArray& name, const struct stat& st) {
    auto time = QDateTime::fromString(QString::fromLatin1(name.mid(10, 19)), kTimeFormat);
    if (!time.isValid()) return QDateTime::fromSecsSinceEpoch(st.st_mtim.tv_sec);
    time.setTimeZone(QTimeZone::utc());
    return time.toLocalTime();
}

// The most a file of ours holds when no audio has reached it: the longest header it starts with.
constexpr off_t kHeaderBytes = 80;

// True when the name in the folder still leads to the file open on fd: another program may
// have removed or replaced it between our open and our lock.
bool stillThere(int dir, const QByteArray& name, int fd) {
    struct stat open {
    }, named{};
    return ::fstat(fd, &open) == 0 && open.st_nlink > 0 &&
           ::fstatat(dir, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Opens the absolute path `folder` as the folder of recordings: not through a symlink, and ours.
// For recording into it, each missing folder of the path is made 0700 first, and the folder is
// made 0700 when it is not, or refused; for a look at what it holds, a folder that cannot be made
// private (a read-only one) is still looked at. -1 on failure, with the reason in words a user
// can read.
int openFolder(const QByteArray& folder, bool forRecording, QString& reason) {
    for (qsizetype slash = folder.indexOf('/', 1); forRecording;
         slash = folder.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? folder : folder.left(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) {
            reason = QStringLiteral("无法创建存放录音的文件夹：%1").arg(fileErrorReason(errno));
            return -1;
        }
        if (slash < 0) break;
    }
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (dir < 0 || ::fstat(dir, &st) != 0) {
        reason = QStringLiteral("无法打开存放录音的文件夹：%1").arg(fileErrorReason(errno));
        if (dir >= 0) ::close(dir);
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        ::close(dir);
        reason = QStringLiteral("存放录音的文件夹属于别的用户");
        return -1;
    }
    if ((st.st_mode & 07777) != 0700 && ::fchmod(dir, 0700) != 0) {
        reason = QStringLiteral("无法保护存放录音的文件夹：%1").arg(fileErrorReason(errno));
        if (forRecording) {
            ::close(dir);
            return -1;
        }
        qCWarning(log::storage, "%s: %s", folder.constData(), qUtf8Printable(reason));
    }
    return dir;
}

// The names in the folder that are of the form newName() gives.
std::vector<QByteArray> ownNames(int dir) {
    std::vector<QByteArray> names;
    const int listFd = ::dup(dir);
    DIR* list = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!list) {
        const int error = errno;  // before the log's own calls can change it
        qCWarning(log::storage, "could not list the recordings folder: %s", std::strerror(error));
        if (listFd >= 0) ::close(listFd);
        return names;
    }
    while (const dirent* entry = ::readdir(list)) {
        const QByteArray name(entry->d_name);
        if (isOwnName(name)) names.push_back(name);
    }
    ::closedir(list);
    return names;
}

// An own file, open for reading and writing, or for reading only where the folder or the disk
// takes no writes (`writable` says which), and locked; -1 where it is no regular file of its own,
// or a running program holds it. Regular files only, looked at before they are opened: opening a
// FIFO or a device can block or act on the device.
base::UniqueFd lockOwnFile(int dir, const QByteArray& name, bool& writable, struct stat& st) {
    struct stat named {};
    if (::fstatat(dir, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode))
        return base::UniqueFd();
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    base::UniqueFd fd(::openat(dir, name.constData(), O_RDWR | kFlags));
    writable = bool(fd);
    if (!fd && (errno == EROFS || errno == EACCES || errno == EPERM))
        fd.reset(::openat(dir, name.constData(), O_RDONLY | kFlags));
    // A second link would be a name of a file that is not only ours.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return base::UniqueFd();
    // Held by a running program: its recording, not a left-over.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !stillThere(dir, name, fd.get()))
        return base::UniqueFd();
    return fd;
}

// What the file holds, its header repaired in place where the file can be written. A header that
// cannot be written (a failing disk) leaves the file as it is, offered all the same: its save
// completes the header in the copy.
std::optional<HeaderRepair> recover(int fd, bool writable, const QByteArray& path) {
    const std::optional<WavLayout> layout = readWavLayout(fd);
    std::optional<HeaderRepair> repair = layout ? decideRepair(*layout) : std::nullopt;
    if (!repair || !writable || !changesFile(*layout, *repair)) return repair;
    if (!writeRepair(fd, *repair) || ::fdatasync(fd) != 0) {
        const int error = errno;
        qCWarning(log::storage, "could not repair the header of %s: %s", path.constData(),
                  std::strerror(error));
    }
    return repair;
}

// An own file without a header that can be read: one that holds no more than a header is a start
// that never got its first audio, and goes; anything more may be audio behind a damaged header,
// which is not deleted on a guess.
void dropUnreadable(int dir, const QByteArray& name, const QByteArray& path, off_t size) {
    if (size > kHeaderBytes) {
        qCWarning(log::storage, "left %s as it is: %lld bytes, but no header that can be read",
                  path.constData(), static_cast<long long>(size));
    } else if (::unlinkat(dir, name.constData(), 0) != 0) {
        const int error = errno;
        qCDebug(log::storage, "could not remove the empty %s: %s", path.constData(),
                std::strerror(error));
    }
}

// The left-over recording of that name, locked, or nothing where there is none.
std::optional<LeftoverRecording> takeLeftover(int dir, const QString& folder,
                                              const QByteArray& name) {
    bool writable = false;
    struct stat st {};
    base::UniqueFd fd = lockOwnFile(dir, name, writable, st);
    if (!fd) return std::nullopt;
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const std::optional<HeaderRepair> recovered = recover(fd.get(), writable, path);
    if (!recovered) {
        dropUnreadable(dir, name, path, st.st_size);
        return std::nullopt;
    }
    LeftoverRecording leftover;
    leftover.file = std::make_unique<RecordingFile>();
    leftover.file->path = folder + QLatin1Char('/') + QFile::decodeName(name);
    leftover.file->fd = std::move(fd);
    leftover.format = recovered->format;
    leftover.dataBytes = recovered->declared;
    leftover.seconds = double(recovered->declared) /
                       (double(recovered->format.sampleRate) * recovered->format.frameBytes());
    leftover.created = timeOfName(name, st);
    return leftover;
}

bool isFolderToUse(const QString& given, const QString& folder) {
    return !given.isEmpty() && QDir::isAbsolutePath(given) && folder != QDir::rootPath();
}

}  // namespace

void RecordingFile::remove() {
    const QByteArray name = QFile::encodeName(path);
    struct stat open {
    }, named{};
    // Only this file: never another one put under its name since.
    if (fd && ::fstat(fd.get(), &open) == 0 && ::lstat(name.constData(), &named) == 0 &&
        open.st_dev == named.st_dev && open.st_ino == named.st_ino)
        ::unlink(name.constData());
}

// This program sets its application name to velmora and no organisation name, which makes
// AppLocalDataLocation the generic data folder plus "/velmora". It is built that way here, so
// that the folder stays the same under another application name (tests, tools).
QString RecordingStore::defaultFolder() {
    // Without a home folder Qt would name one under "/": no folder then, and create() fails.
    if (QDir::homePath() == QDir::rootPath() &&
        !qEnvironmentVariable("XDG_DATA_HOME").startsWith(QLatin1Char('/')))
        return {};
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QString() : data + QStringLiteral("/velmora");
}

RecordingStore::RecordingStore(QString folder) : folder_(std::move(folder)) {}

RecordingStore::Created RecordingStore::create() {
    const QString folder = QDir::cleanPath(folder_);
    if (!isFolderToUse(folder_, folder)) return {nullptr, QStringLiteral("找不到存放录音的文件夹")};
    QString reason;
    base::UniqueFd dir(openFolder(QFile::encodeName(folder), true, reason));
    if (!dir) return {nullptr, reason};

    int error = EEXIST;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const QString name = newName();
        const QByteArray encoded = QFile::encodeName(name);
        base::UniqueFd fd(::openat(dir.get(), encoded.constData(),
                                   O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) {
            error = errno;
            if (error == EEXIST) continue;
            break;
        }
        // A umask may have taken more than group and others' bits; one that left more is harmless
        // in a folder of 0700.
        if (::fchmod(fd.get(), 0600) != 0) {
            const int error = errno;
            qCDebug(log::storage, "a new recording keeps its mode: %s", std::strerror(error));
        }
        // Another program looking for left-overs may have taken the empty file between the open
        // and the lock and removed it: then a new name.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !stillThere(dir.get(), encoded, fd.get()))
            continue;
        auto file = std::make_unique<RecordingFile>();
        file->path = folder + QLatin1Char('/') + name;
        file->fd.reset(fd.release());
        return {std::move(file), {}};
    }
    return {nullptr, QStringLiteral("无法创建录音文件：%1").arg(fileErrorReason(error))};
}

std::vector<LeftoverRecording> RecordingStore::leftovers(std::stop_token stop) {
    std::vector<LeftoverRecording> found;
    const QString folder = QDir::cleanPath(folder_);
    if (!isFolderToUse(folder_, folder)) return found;
    // Only the folder that recording would take: where create() refuses it, nothing in it is
    // ours to look at.
    QString refused;
    base::UniqueFd dir(openFolder(QFile::encodeName(folder), false, refused));
    if (!dir) {
        qCDebug(log::storage, "no left-overs looked for: %s", qUtf8Printable(refused));
        return found;
    }
    // A folder that takes no removal keeps every recording in it, which the question says.
    const bool stuck = ::faccessat(dir.get(), ".", W_OK | X_OK, AT_EACCESS) != 0;
    const QString stuckReason = stuck ? fileErrorReason(errno) : QString();
    for (const QByteArray& name : ownNames(dir.get())) {
        if (stop.stop_requested()) break;
        std::optional<LeftoverRecording> leftover = takeLeftover(dir.get(), folder, name);
        if (!leftover) continue;
        if (stuck) {
            leftover->stuck = folder;
            leftover->stuckReason = stuckReason;
        }
        found.push_back(std::move(*leftover));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.created != b.created ? a.created < b.created : a.file->path < b.file->path;
    });
    return found;
}

}  // namespace velmora::storage
