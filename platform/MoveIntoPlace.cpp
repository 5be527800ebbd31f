#include "MoveIntoPlace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include "UniqueFd.h"

namespace velmora::platform {

namespace {

QString reasonFor(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return QStringLiteral("没有写入这个位置的权限");
        case ENOENT:
            return QStringLiteral("文件夹不存在");
        case ENOTDIR:
            return QStringLiteral("路径中有一部分不是文件夹");
        case EISDIR:
            return QStringLiteral("已有同名的文件夹");
        case ENOSPC:
            return QStringLiteral("磁盘空间不足");
        case EDQUOT:
            return QStringLiteral("超出了磁盘配额");
        case EROFS:
            return QStringLiteral("这个位置是只读的");
        case EFBIG:
            return QStringLiteral("文件太大，这个位置存不下");
        case ENAMETOOLONG:
            return QStringLiteral("文件名太长");
        case EIO:
            return QStringLiteral("读写磁盘时出错");
        case EBUSY:
        case ETXTBSY:
            return QStringLiteral("文件正被占用");
        default:
            return QStringLiteral("系统错误 %1（%2）")
                .arg(error)
                .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

SaveResult failure(int error) { return {false, reasonFor(error)}; }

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
void syncDirectory(const QByteArray& directory) {
    UniqueFd dir(::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

// copy_file_range lets the kernel copy without passing the data through this process; where it
// refuses (between some file systems), plain reads and writes do it.
bool copyContents(int in, int out) {
    bool kernelCopy = true;
    std::vector<char> buffer;
    for (;;) {
        if (kernelCopy) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) return true;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return false;
            kernelCopy = false;
            // 128 KiB stays in the CPU's caches; much larger buffers copy slower.
            buffer.resize(128 * 1024);
            ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
        }
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += put;
        }
    }
}

}  // namespace

SaveResult moveIntoPlace(const QString& from, const QString& to) {
    if (to.isEmpty()) return failure(ENOENT);
    const QFileInfo target(to);
    if (target.isDir()) return failure(EISDIR);
    const QByteArray source = QFile::encodeName(from);
    const QByteArray destination = QFile::encodeName(to);
    const QByteArray directory = QFile::encodeName(target.absolutePath());
    const mode_t mode = 0666 & ~currentUmask();

    UniqueFd in(::open(source.constData(), O_RDONLY | O_CLOEXEC));
    if (!in) return failure(errno);
    // What was recorded must be on disk before it replaces anything.
    if (::fsync(in.get()) != 0) return failure(errno);

    if (::rename(source.constData(), destination.constData()) == 0) {
        // The descriptor still names the moved file; it was private until now.
        ::fchmod(in.get(), mode);
        syncDirectory(directory);
        return {true, {}};
    }
    if (errno != EXDEV) return failure(errno);

    QByteArray beside = directory + "/." + QFile::encodeName(target.fileName()) + ".XXXXXX";
    UniqueFd out(::mkostemp(beside.data(), O_CLOEXEC));
    if (!out) {
        const int error = errno;
        // /proc and similar places answer "no such file" for any name they cannot create.
        if (error == ENOENT && QFileInfo(target.absolutePath()).isDir())
            return {false, QStringLiteral("这个位置不能新建文件")};
        return failure(error);
    }
    int error = 0;
    if (!copyContents(in.get(), out.get()) || ::fsync(out.get()) != 0 ||
        ::fchmod(out.get(), mode) != 0 || !out.close() ||
        ::rename(beside.constData(), destination.constData()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(beside.constData());
        return failure(error);
    }
    ::unlink(source.constData());
    // The file's space is freed when its last descriptor closes, a tenth of a second per GiB on
    // ext4; nothing waits for that.
    std::thread([fd = in.release()] { ::close(fd); }).detach();
    syncDirectory(directory);
    return {true, {}};
}

}  // namespace velmora::platform
