#include "SaveRecording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "Encoder.h"
#include "FileErrors.h"
#include "WavRepair.h"
#include "base/Log.h"
#include "base/UniqueFd.h"

namespace velmora::storage {

namespace {

// Large enough that a system call per chunk costs nothing beside the copy, small enough that a
// cancel is answered at once even on a slow stick.
constexpr std::size_t kChunk = 1 << 20;

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// A failure of the target's side. Some lie with the name rather than the place: one too long,
// or taken by a folder or a file that cannot be replaced.
SaveResult failure(int error) {
    SaveResult result{false, fileErrorReason(error), {}, {}};
    if (error == ENAMETOOLONG || error == EISDIR || error == EEXIST)
        result.remedy = SaveRemedy::Name;
    return result;
}

// A failure of the recording's own side: its folder is named.
SaveResult failureOfSource(int error, const QString& from) {
    return {false, fileErrorReason(error), QFileInfo(from).absolutePath(), {}};
}

// Whether a failed rename lies with the recording's folder rather than the target's: the
// recording can only be moved out of a folder that takes changes, and is copied out of others.
bool sourceFolderRefuses(const QString& from) {
    const QByteArray folder = QFile::encodeName(QFileInfo(from).absolutePath());
    return ::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0;
}

// Linux shows the umask in /proc; asking umask() for it would change it for a moment under the
// other threads.
mode_t currentUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:")) continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok) return mode_t(mask);
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Makes a rename in `directory` survive a crash. A failure loses nothing already saved, unless the
// system goes down before the folder reaches the disk by itself.
void syncDirectory(const QString& directory) {
    base::UniqueFd dir(
        ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.get()) != 0) {
        const int error = errno;  // before the log's own calls can change it
        qCWarning(log::storage, "could not sync the folder %s: %s", qUtf8Printable(directory),
                  std::strerror(error));
    }
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += put;
        size -= std::size_t(put);
    }
    return true;
}

// The recording, open for writing where it can be, so that its header can be completed in place;
// read-only where the file or its folder takes no writes.
base::UniqueFd openRecording(const QByteArray& source, bool& writable) {
    base::UniqueFd fd(::open(source.constData(), O_RDWR | O_CLOEXEC));
    writable = bool(fd);
    if (!fd && (errno == EROFS || errno == EACCES || errno == EPERM))
        fd.reset(::open(source.constData(), O_RDONLY | O_CLOEXEC));
    return fd;
}

// Completes the WAV header of the recording on `in` from what is on disk. Returns what a copy of
// it, or a reader, still needs where its own header could not be written; nothing where it is
// complete now, or where it is no WAV file of this program's, which is saved as it is.
std::optional<HeaderRepair> completeHeader(int in, bool writable, const QString& from) {
    const std::optional<WavLayout> layout = readWavLayout(in);
    if (!layout) return std::nullopt;
    std::optional<HeaderRepair> repair = decideRepair(*layout);
    if (!repair || !changesFile(*layout, *repair)) return std::nullopt;
    if (writable && writeRepair(in, *repair) && ::fdatasync(in) == 0) return std::nullopt;
    const int error = errno;
    qCWarning(log::storage,
              "the header of %s could not be completed in place (%s): the saved file gets it",
              qUtf8Printable(from), writable ? std::strerror(error) : "not writable");
    return repair;
}

// Renames the recording to `to`. A result when that settled the save; nothing when the recording
// is to be copied instead: across file systems, or out of a folder that lets nothing go.
std::optional<SaveResult> renameInto(int in, const QString& from, const QString& to, mode_t mode) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) {
        // The descriptor still names the moved file, which was private until now.
        if (::fchmod(in, mode) != 0) {
            const int error = errno;
            qCWarning(log::storage, "saved %s, but only its owner can read it: %s",
                      qUtf8Printable(to), std::strerror(error));
        }
        syncDirectory(QFileInfo(to).absolutePath());
        return SaveResult{true, {}, {}, {}};
    }
    const int error = errno;
    if (error == EXDEV || sourceFolderRefuses(from)) return std::nullopt;
    return failure(error);
}

// Writes a new file in place of `to` through a QSaveFile, which replaces any file there only
// when complete: `fill` writes it through the descriptor it is given. Once it is complete and on
// disk, `goOn` has the last word before it takes the target's place. A fill that fails or is
// cancelled leaves `to` as it was, and no part of the new file.
SaveResult replaceWith(const QString& to, mode_t mode,
                       const std::function<SaveResult(int fd)>& fill,
                       const std::function<bool()>& goOn) {
    QSaveFile out(to);
    errno = 0;
    if (!out.open(QIODevice::WriteOnly)) {
        const int error = errno;
        // /proc and similar places answer "no such file" for any name they cannot create.
        if (error == ENOENT && QFileInfo(QFileInfo(to).absolutePath()).isDir())
            return {false, QStringLiteral("这个位置不能新建文件"), {}, {}};
        return failure(error);
    }
    // The file is written straight through the descriptor, so that a failed write tells its
    // errno.
    const int fd = out.handle();
    SaveResult filled = fill(fd);
    if (!filled.ok) {
        out.cancelWriting();
        return filled;
    }
    if (::fchmod(fd, mode) != 0) {
        const int error = errno;
        out.cancelWriting();
        return failure(error);
    }
    // On disk before the last word on a cancel, which would otherwise come before a sync that
    // takes seconds: commit() then has nothing left to sync before it renames.
    if (::fdatasync(fd) != 0) {
        const int error = errno;
        out.cancelWriting();
        return failure(error);
    }
    if (!goOn()) {
        out.cancelWriting();
        return cancelledSave();
    }
    errno = 0;
    if (!out.commit()) return failure(errno);
    return filled;
}

// Copies `in`, the recording at `from`, into `fd`. With a `repair`, the copy ends where it says
// and gets its header.
SaveResult copyInto(int in, const QString& from, int fd, const std::optional<HeaderRepair>& repair,
                    const SaveProgress& progress) {
    struct stat source {};
    if (::fstat(in, &source) != 0) return failureOfSource(errno, from);
    const std::int64_t total = repair ? repair->length : std::int64_t(source.st_size);
    if (progress && !progress(0, total)) return cancelledSave();

    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    // A page-aligned buffer: the kernel copies into and out of it about a sixth faster.
    const std::unique_ptr<char, FreeDeleter> buffer(
        static_cast<char*>(std::aligned_alloc(4096, kChunk)));
    if (!buffer) return failure(ENOMEM);
    for (std::int64_t done = 0; done < total;) {
        const ssize_t got =
            ::read(in, buffer.get(), std::size_t(std::min<std::int64_t>(kChunk, total - done)));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failureOfSource(errno, from);
        if (got == 0) break;
        if (!writeAll(fd, buffer.get(), std::size_t(got))) return failure(errno);
        done += got;
        if (progress && !progress(done, total)) return cancelledSave();
    }
    if (repair && !writeRepair(fd, *repair)) return failure(errno);
    return {true, {}, {}, {}};
}

// The day the recording at `from` was begun, for the tags of an encoded file.
QDate recordedOn(const QString& from) {
    const QFileInfo info(from);
    const QDateTime begun = info.birthTime();
    return (begun.isValid() ? begun : info.lastModified()).date();
}

// Once saved, the recording leaves its folder. Where the folder keeps it, it is emptied instead,
// so that the next start does not take a saved recording for one left unsaved: an empty file of
// ours is no left-over. Returns why it stayed whole, if it did.
QString letGo(int in, bool writable, const QString& from) {
    const QByteArray source = QFile::encodeName(from);
    struct stat open {
    }, named{};
    // Only this file: never another one put under its name since.
    if (::fstat(in, &open) != 0 || ::lstat(source.constData(), &named) != 0 ||
        open.st_dev != named.st_dev || open.st_ino != named.st_ino)
        return {};
    if (::unlink(source.constData()) == 0) return {};
    const int error = errno;
    if (writable && ::ftruncate(in, 0) == 0 && ::fdatasync(in) == 0) {
        qCInfo(log::storage, "emptied %s once saved: its folder keeps it (%s)", source.constData(),
               std::strerror(error));
        return {};
    }
    qCWarning(log::storage, "%s stays whole in its folder once saved: %s", source.constData(),
              std::strerror(error));
    return fileErrorReason(error);
}

}  // namespace

SaveResult cancelledSave() {
    SaveResult result{false, QStringLiteral("保存已取消"), {}, {}};
    result.cancelled = true;
    return result;
}

SaveResult saveRecording(const QString& from, const QString& to, const SaveProgress& progress,
                         const SaveFileFormat& format) {
    if (to.isEmpty()) return failure(ENOENT);
    const QFileInfo target(to);
    if (target.isDir()) return failure(EISDIR);
    const mode_t mode = 0666 & ~currentUmask();

    bool writable = false;
    const base::UniqueFd in = openRecording(QFile::encodeName(from), writable);
    if (!in) return failureOfSource(errno, from);
    // What was recorded must be on disk before it replaces anything.
    if (::fsync(in.get()) != 0) return failureOfSource(errno, from);
    const std::optional<HeaderRepair> repair = completeHeader(in.get(), writable, from);

    // The last figures, for the last word on a cancel.
    std::int64_t lastDone = 0, lastTotal = 0;
    const SaveProgress reported = [&](std::int64_t done, std::int64_t total) {
        lastDone = done;
        lastTotal = total;
        return !progress || progress(done, total);
    };
    const auto goOn = [&] { return !progress || progress(lastDone, lastTotal); };

    SaveResult saved;
    if (format.codec) {
        // An encoded copy: the recording stays until the new file is complete and in place.
        saved = replaceWith(
            to, mode,
            [&](int fd) {
                return encodeRecording(in.get(), from, fd, format, recordedOn(from), reported,
                                       repair ? &*repair : nullptr);
            },
            goOn);
    } else {
        if (!repair) {
            // The last word comes before a rename, which is the whole save at once (the sync
            // above took the time); across file systems it falls back to a copy.
            struct stat source {};
            const std::int64_t size = ::fstat(in.get(), &source) == 0 ? source.st_size : 0;
            if (!reported(0, size)) return cancelledSave();
            if (std::optional<SaveResult> renamed = renameInto(in.get(), from, to, mode))
                return *renamed;
        }
        saved = replaceWith(
            to, mode, [&](int fd) { return copyInto(in.get(), from, fd, repair, reported); }, goOn);
    }
    if (!saved.ok) return saved;
    syncDirectory(target.absolutePath());
    saved.stayed = letGo(in.get(), writable, from);
    return saved;
}

}  // namespace velmora::storage
