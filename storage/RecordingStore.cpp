#include "RecordingStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>

#include "FileErrors.h"
#include "WavWriter.h"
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

// Opens the absolute path `folder` as the folder of recordings: not through a symlink, ours, and
// made 0700 when it is not. With `makeMissing` each missing folder of the path is made 0700
// first. -1 on failure, with the reason in words a user can read.
int openFolder(const QByteArray& folder, bool makeMissing, QString& reason) {
    for (qsizetype slash = folder.indexOf('/', 1); makeMissing;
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
        ::close(dir);
        return -1;
    }
    return dir;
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
    if (folder_.isEmpty() || !QDir::isAbsolutePath(folder_) || folder == QDir::rootPath())
        return {nullptr, QStringLiteral("找不到存放录音的文件夹")};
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
        // A umask may have taken more than group and others' bits.
        (void)::fchmod(fd.get(), 0600);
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

std::vector<LeftoverRecording> RecordingStore::leftovers() {
    std::vector<LeftoverRecording> found;
    const QString folder = QDir::cleanPath(folder_);
    if (folder_.isEmpty() || !QDir::isAbsolutePath(folder_) || folder == QDir::rootPath())
        return found;
    // Only the folder that recording would take: where create() refuses it, nothing in it is
    // ours to look at.
    QString refused;
    base::UniqueFd dir(openFolder(QFile::encodeName(folder), false, refused));
    if (!dir) return found;
    const int listFd = ::dup(dir.get());
    DIR* list = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!list) {
        if (listFd >= 0) ::close(listFd);
        return found;
    }
    std::vector<QByteArray> names;
    while (const dirent* entry = ::readdir(list)) {
        const QByteArray name(entry->d_name);
        if (isOwnName(name)) names.push_back(name);
    }
    ::closedir(list);
    // A folder that takes no removal keeps every recording in it, which the question says.
    const QString stuck =
        ::faccessat(dir.get(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? QString() : folder;

    for (const QByteArray& name : names) {
        // Regular files only, looked at before they are opened: opening a FIFO or a device
        // can block or act on the device.
        struct stat named {};
        if (::fstatat(dir.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode))
            continue;
        base::UniqueFd fd(
            ::openat(dir.get(), name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {};
        // A second link would be a name of a file that is not only ours.
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
            continue;
        // Held by a running program: its recording, not a left-over.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (!stillThere(dir.get(), name, fd.get())) continue;
        const auto repaired = repairWav(fd.get());
        if (!repaired) {
            // A start that never got its first audio leaves a header at most. Anything more may
            // be audio behind a damaged header, which is not deleted on a guess.
            if (st.st_size <= kHeaderBytes) {
                ::unlinkat(dir.get(), name.constData(), 0);
            } else {
                const QByteArray path = QFile::encodeName(folder) + '/' + name;
                qCWarning(log::storage,
                          "left %s as it is: %lld bytes, but no header that can be read",
                          path.constData(), static_cast<long long>(st.st_size));
            }
            continue;
        }
        LeftoverRecording leftover;
        leftover.file = std::make_unique<RecordingFile>();
        leftover.file->path = folder + QLatin1Char('/') + QFile::decodeName(name);
        leftover.file->fd.reset(fd.release());
        leftover.format = repaired->format;
        leftover.dataBytes = repaired->dataBytes;
        leftover.seconds = double(repaired->dataBytes) /
                           (double(repaired->format.sampleRate) * repaired->format.frameBytes());
        leftover.created = timeOfName(name, st);
        leftover.stuck = stuck;
        found.push_back(std::move(leftover));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.created != b.created ? a.created < b.created : a.file->path < b.file->path;
    });
    return found;
}

}  // namespace velmora::storage
