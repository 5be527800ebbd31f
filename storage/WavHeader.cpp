/*
 * Builds a WAV header in memory so that it ends exactly where the audio starts, and writes bytes
 * at a given offset, carrying on after short writes.
 */
#include "WavHeader.h"

#include <unistd.h>

#include <cerrno>

namespace velmora::storage::wav {

std::vector<unsigned char> header(const base::AudioFormat& format, std::int64_t dataOffset,
                                  std::int64_t data, bool rf64) {
    const auto fmt = [&](Bytes& h) {
        h.tag("fmt ");
        h.u32(16);
        h.u16(1);  // WAVE_FORMAT_PCM
        h.u16(format.channels);
        h.u32(format.sampleRate);
        h.u32(std::uint32_t(format.sampleRate) * format.frameBytes());
        h.u16(format.frameBytes());
        h.u16(format.bitsPerSample);
    };
    const auto junk = [](Bytes& h, std::int64_t size) {
        h.tag("JUNK");
        h.u32(std::uint64_t(size));
        h.zeros(size);
    };
    // RIFF sizes leave out the first 8 bytes, the tag and the size itself.
    const std::int64_t riffSize = dataOffset - 8 + data;
    Bytes h;
    if (rf64) {
        h.tag("RF64");
        h.u32(kUnknown32);
        h.tag("WAVE");
        h.tag("ds64");
        h.u32(28);
        h.u64(std::uint64_t(riffSize));
        h.u64(std::uint64_t(data));
        h.u64(std::uint64_t(data / format.frameBytes()));
        h.u32(0);  // no table of other chunks' sizes
        fmt(h);
        // The filler's own 8-byte chunk header counts too: with audio at 4140, 4052 zeros follow
        // it. A gap of 1 to 7 bytes could not be filled.
        if (dataOffset > kReservedHeader) junk(h, dataOffset - kReservedHeader - 8);
        h.tag("data");
        h.u32(kUnknown32);
    } else {
        h.tag("RIFF");
        h.u32(std::uint64_t(riffSize));
        h.tag("WAVE");
        // At 80 this gives 28 zeros, a chunk as long as ds64 and in its place, so fmt and data
        // stay put when the file becomes RF64.
        if (dataOffset > kPcmHeader) junk(h, dataOffset - kPcmHeader - 8);
        fmt(h);
        h.tag("data");
        h.u32(std::uint64_t(data));
    }
    return h.bytes();
}

std::size_t writeAt(int fd, const unsigned char* bytes, std::size_t size, std::int64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(fd, bytes + done, size - done, off_t(offset) + off_t(done));
        if (put < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (put == 0) {
            // pwrite sets no errno when it returns 0, yet callers read it after a short count.
            errno = ENOSPC;
            break;
        }
        done += std::size_t(put);
    }
    return done;
}

}  // namespace velmora::storage::wav
