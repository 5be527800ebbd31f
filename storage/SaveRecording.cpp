#include "SaveRecording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "Encoder.h"
#include "FileErrors.h"
#include "base/UniqueFd.h"

namespace velmora::storage {

namespace {

// Large enough that a system call per chunk costs nothing beside the copy, small enough that a
// cancel is answered at once even on a slow stick.
constexpr std::size_t kChunk = 1 << 20;

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

SaveResult failure(int error) { return {false, fileErrorReason(error), {}}; }

// A failure of the recording's own side: its folder is named.
SaveResult failureOfSource(int error, const QString& from) {
    return {false, fileErrorReason(error), QFileInfo(from).absolutePath()};
}

// Whether a failed rename lies with the recording's folder rather than the target's: the
// recording can only be moved out of a folder that takes changes.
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

// Makes a rename in `directory` survive a crash; a failure here loses nothing already saved.
void syncDirectory(const QString& directory) {
    base::UniqueFd dir(
        ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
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

// Writes a new file in place of `to` through a QSaveFile, which replaces any file there only
// when complete: `fill` writes it through the descriptor it is given. A fill that fails or is
// cancelled leaves `to` as it was, and no part of the new file.
SaveResult replaceWith(const QString& to, mode_t mode,
                       const std::function<SaveResult(int fd)>& fill) {
    QSaveFile out(to);
    errno = 0;
    if (!out.open(QIODevice::WriteOnly)) {
        const int error = errno;
        // /proc and similar places answer "no such file" for any name they cannot create.
        if (error == ENOENT && QFileInfo(QFileInfo(to).absolutePath()).isDir())
            return {false, QStringLiteral("这个位置不能新建文件"), {}};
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
    // commit() flushes the file to disk before it renames it over the target.
    errno = 0;
    if (!out.commit()) return failure(errno);
    return filled;
}

// Copies `in`, the recording at `from`, into `fd`.
SaveResult copyInto(int in, const QString& from, int fd, const SaveProgress& progress) {
    struct stat source {};
    if (::fstat(in, &source) != 0) return failureOfSource(errno, from);
    const std::int64_t total = source.st_size;
    if (progress && !progress(0, total)) return {false, QStringLiteral("保存已取消"), {}};

    ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
    // A page-aligned buffer: the kernel copies into and out of it about a sixth faster.
    const std::unique_ptr<char, FreeDeleter> buffer(
        static_cast<char*>(std::aligned_alloc(4096, kChunk)));
    if (!buffer) return failure(ENOMEM);
    std::int64_t done = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer.get(), kChunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return failureOfSource(errno, from);
        if (!writeAll(fd, buffer.get(), std::size_t(got))) return failure(errno);
        if (got == 0) break;
        done += got;
        if (progress && !progress(done, total)) return {false, QStringLiteral("保存已取消"), {}};
    }
    return {true, {}, {}};
}

// The day the recording at `from` was begun, for the tags of an encoded file.
QDate recordedOn(const QString& from) {
    const QFileInfo info(from);
    const QDateTime begun = info.birthTime();
    return (begun.isValid() ? begun : info.lastModified()).date();
}

}  // namespace

SaveResult saveRecording(const QString& from, const QString& to, const SaveProgress& progress,
                         SaveFormat format) {
    if (to.isEmpty()) return failure(ENOENT);
    const QFileInfo target(to);
    if (target.isDir()) return failure(EISDIR);
    const QByteArray source = QFile::encodeName(from);
    const mode_t mode = 0666 & ~currentUmask();

    base::UniqueFd in(::open(source.constData(), O_RDONLY | O_CLOEXEC));
    if (!in) return failureOfSource(errno, from);

    // An encoded copy: the recording stays until the new file is complete and in place.
    if (format != SaveFormat::Wav) {
        const SaveResult encoded = replaceWith(to, mode, [&](int fd) {
            return encodeRecording(in.get(), from, fd, format, recordedOn(from), progress);
        });
        if (!encoded.ok) return encoded;
        syncDirectory(target.absolutePath());
        ::unlink(source.constData());
        return encoded;
    }

    // What was recorded must be on disk before it replaces anything.
    if (::fsync(in.get()) != 0) return failureOfSource(errno, from);
    if (::rename(source.constData(), QFile::encodeName(to).constData()) == 0) {
        // The descriptor still names the moved file, which was private until now.
        ::fchmod(in.get(), mode);
        syncDirectory(target.absolutePath());
        return {true, {}, {}};
    }
    if (errno != EXDEV) {
        const int error = errno;
        return sourceFolderRefuses(from) ? failureOfSource(error, from) : failure(error);
    }

    SaveResult copied =
        replaceWith(to, mode, [&](int fd) { return copyInto(in.get(), from, fd, progress); });
    if (!copied.ok) return copied;
    syncDirectory(target.absolutePath());
    ::unlink(source.constData());
    return copied;
}

}  // namespace velmora::storage
