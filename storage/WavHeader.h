#pragma once

// The bytes of this program's WAV headers, shared by the writer and the repair of what it left.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/AudioFormat.h"

namespace velmora::storage::wav {

inline constexpr std::int64_t kPcmHeader = 44;  // RIFF, fmt, data
// RIFF, JUNK (28), fmt, data or RF64, ds64, fmt, data
inline constexpr std::int64_t kReservedHeader = 80;
inline constexpr std::uint32_t kUnknown32 = 0xFFFFFFFF;
// The largest block that a file system would have us insert, and so the longest header.
inline constexpr std::int64_t kLargestBlock = 1 << 20;

// The most audio a RIFF file whose audio starts at dataOffset can declare.
inline std::int64_t riffLimit(std::int64_t dataOffset) { return kUnknown32 - (dataOffset - 8); }

class Bytes {
  public:
    void tag(const char* fourCc) { bytes_.insert(bytes_.end(), fourCc, fourCc + 4); }
    void u16(std::uint32_t value) { little(value, 2); }
    void u32(std::uint64_t value) { little(value, 4); }
    void u64(std::uint64_t value) { little(value, 8); }
    void zeros(std::int64_t count) { bytes_.resize(bytes_.size() + std::size_t(count)); }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

  private:
    void little(std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i) bytes_.push_back((unsigned char)(value >> (8 * i)));
    }
    std::vector<unsigned char> bytes_;
};

inline std::uint32_t read16(const unsigned char* p) { return p[0] | (p[1] << 8); }
inline std::uint32_t read32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// The whole header of a file whose audio starts at dataOffset and is `data` bytes long:
// RIFF, [JUNK], fmt, data while it is RIFF, and RF64, ds64, fmt, [JUNK], data once it is RF64.
std::vector<unsigned char> header(const base::AudioFormat& format, std::int64_t dataOffset,
                                  std::int64_t data, bool rf64);

// Writes all of `size` bytes at `offset`; the count written, errno set when it is short.
std::size_t writeAt(int fd, const unsigned char* bytes, std::size_t size, std::int64_t offset);

}  // namespace velmora::storage::wav
