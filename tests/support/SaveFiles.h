#pragma once

// Files for the save tests: a recording-sized file of known bytes, and reading files back.

#include <sys/stat.h>

#include <QByteArray>
#include <QFile>
#include <QString>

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

class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t old_;
};

}  // namespace velmora::test
