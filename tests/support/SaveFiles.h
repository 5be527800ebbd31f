#pragma once

// Files for the save tests: a recording-sized file of known bytes, reading files back, and a
// folder that takes no changes.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "storage/WavWriter.h"

namespace velmora::test {

inline struct stat statusOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) status.st_ino = 0;
    return status;
}

inline QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() &&
           file.flush();
}

// Bytes that differ from one position to the next, so that a chunk copied twice or left out
// shows; `bytes` need not be a whole number of copy chunks.
inline QByteArray recordingBytes(qsizetype bytes) {
    QByteArray data(bytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes; ++i) data[i] = char((i * 37) ^ (i >> 13));
    return data;
}

// A private 0600 file, as recordings are kept until saved.
inline bool writeRecording(const QString& path, qsizetype bytes) {
    if (!writeFile(path, recordingBytes(bytes))) return false;
    return ::chmod(QFile::encodeName(path).constData(), 0600) == 0;
}

// A WAV recording of `frames` frames of recordingBytes() whose header was last brought up to date
// at `checkpointed` frames, with a torn frame after the last, as a killed run or a disk that took
// no more header writes leaves it. The file is made 0600 and must not exist.
inline bool writeInterruptedRecording(const QString& path, const base::AudioFormat& format,
                                      int checkpointed, int frames) {
    QString reason;
    auto writer =
        storage::WavWriter::create(base::UniqueFd(::open(QFile::encodeName(path).constData(),
                                                         O_RDWR | O_CREAT | O_EXCL, 0600)),
                                   format, reason);
    const int frame = format.frameBytes();
    const QByteArray audio = recordingBytes(qsizetype(frames) * frame);
    if (!writer || !writer->append(audio.constData(), std::size_t(checkpointed) * frame) ||
        !writer->finish())
        return false;
    QFile file(path);
    const QByteArray rest =
        audio.mid(qsizetype(checkpointed) * frame) + QByteArray(frame > 1 ? 1 : 0, 'x');
    return file.open(QIODevice::Append) && file.write(rest) == rest.size() && file.flush();
}

class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t old_;
};

// Makes a folder immutable for the life of a scope (root only, on file systems that have the
// flag: ext4, XFS, tmpfs): no file in it can be added, removed or renamed, whoever asks. That
// is a real folder refusing to let a recording go, as a read-only one does.
class ScopedImmutable {
  public:
    explicit ScopedImmutable(const QString& folder)
        : fd_(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        int flags = 0;
        if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    ~ScopedImmutable() {
        int flags = 0;
        if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    ScopedImmutable(const ScopedImmutable&) = delete;
    ScopedImmutable& operator=(const ScopedImmutable&) = delete;

    bool set() const { return set_; }

  private:
    int fd_;
    bool set_ = false;
};

}  // namespace velmora::test
