#pragma once

// libsndfile on a descriptor of ours, inside storage/ only: the owner of its handle, and its
// virtual I/O on the descriptor, which keeps the errno of a failed read or write so that the
// reason can be told (libsndfile's own I/O turns it into English text), and can read a WAV file
// as its completed header would declare it.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include <sndfile.h>

#include "WavRepair.h"

namespace velmora::storage {

struct SndfileDeleter {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileDeleter>;

// A descriptor as libsndfile's virtual I/O; the descriptor stays the caller's. With an `overlay`,
// which must outlive the stream, reads see the file as if the repair had been written: its
// patches in place of what is on disk, and its length.
class SndfileStream {
  public:
    explicit SndfileStream(int fd, const HeaderRepair* overlay = nullptr)
        : fd_(fd), overlay_(overlay) {}
    SndfileStream(const SndfileStream&) = delete;
    SndfileStream& operator=(const SndfileStream&) = delete;

    // libsndfile's handle on the descriptor, or null when it refuses (see sf_strerror(nullptr)).
    SndfilePtr open(int mode, SF_INFO& info) {
        return SndfilePtr(sf_open_virtual(&io_, mode, &info, this));
    }
    // The errno of the first read, write or seek that failed; 0 while none did.
    int error() const { return error_; }

  private:
    static SndfileStream& of(void* self) { return *static_cast<SndfileStream*>(self); }
    sf_count_t failed() {
        if (error_ == 0) error_ = errno != 0 ? errno : EIO;
        return -1;
    }
    static sf_count_t length(void* self) {
        if (of(self).overlay_) return of(self).overlay_->length;
        struct stat status {};
        if (::fstat(of(self).fd_, &status) != 0) return of(self).failed();
        return status.st_size;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        const off_t at = ::lseek(of(self).fd_, off_t(offset), whence);
        return at < 0 ? of(self).failed() : sf_count_t(at);
    }
    static sf_count_t tell(void* self) { return seek(0, SEEK_CUR, self); }
    static sf_count_t read(void* data, sf_count_t bytes, void* self) {
        auto* at = static_cast<char*>(data);
        const HeaderRepair* overlay = of(self).overlay_;
        const off_t start = overlay ? ::lseek(of(self).fd_, 0, SEEK_CUR) : 0;
        if (start < 0) return of(self).failed();
        if (overlay) bytes = std::clamp<sf_count_t>(overlay->length - start, 0, bytes);
        sf_count_t done = 0;
        while (done < bytes) {
            const ssize_t got = ::read(of(self).fd_, at + done, std::size_t(bytes - done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                of(self).failed();
                break;
            }
            if (got == 0) break;
            done += got;
        }
        if (overlay) patch(*overlay, at, start, done);
        return done;
    }
    // Puts the overlay's bytes into the `count` bytes read from `start` on.
    static void patch(const HeaderRepair& overlay, char* data, std::int64_t start,
                      std::int64_t count) {
        for (const HeaderRepair::Patch& p : overlay.patches) {
            const std::int64_t from = std::max(p.offset, start);
            const std::int64_t to =
                std::min(p.offset + std::int64_t(p.bytes.size()), start + count);
            for (std::int64_t i = from; i < to; ++i)
                data[i - start] = char(p.bytes[std::size_t(i - p.offset)]);
        }
    }
    static sf_count_t write(const void* data, sf_count_t bytes, void* self) {
        const auto* at = static_cast<const char*>(data);
        sf_count_t done = 0;
        while (done < bytes) {
            const ssize_t put = ::write(of(self).fd_, at + done, std::size_t(bytes - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                of(self).failed();
                break;
            }
            done += put;
        }
        return done;
    }

    int fd_;
    const HeaderRepair* overlay_;
    int error_ = 0;
    SF_VIRTUAL_IO io_{&length, &seek, &read, &write, &tell};
};

}  // namespace velmora::storage
