#include "WavWriter.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "FileErrors.h"

// The header is written here, not by libsndfile. Its WAV writer stops at 4 GiB and its RF64
// writer always writes the 40-byte extensible fmt chunk that simple readers refuse, and a switch
// from one to the other needs the bytes in front of the audio under our control. Writing the
// header costs nothing measurable: an hour of 44100 Hz stereo with a checkpoint every 2 s takes
// 0.9 s of CPU either way (bench/wav_writer.sh). libsndfile reads the files back in the tests.
//
// RF64 needs a 36-byte ds64 chunk in front of the fmt chunk. Where the file system can insert a
// block at the start of a file (ext4, XFS), the file starts with the canonical 44-byte header
// and the crossing inserts one block in front of it: the block becomes RF64, ds64, fmt and a
// JUNK filler, and the audio moves by a whole block without a byte of it being copied (0.23 s
// at 4 GiB on ext4, once in 6.7 hours). Elsewhere (tmpfs, btrfs) a 36-byte JUNK chunk is kept
// in front of the fmt chunk from the start, and the crossing turns it into the ds64 chunk in
// place. Copying 4 GiB to make room, the other way to keep 44 bytes there, would stall the
// writer for as long as writing the 4 GiB took (5 to 15 s on the same disk), so it is not done.

namespace velmora::storage {

namespace {

constexpr std::int64_t kPcmHeader = 44;       // RIFF, fmt, data
constexpr std::int64_t kReservedHeader = 80;  // RIFF, JUNK (28), fmt, data or RF64, ds64, fmt, data
constexpr std::uint32_t kUnknown32 = 0xFFFFFFFF;
// The largest block that a file system would have us insert, and so the longest header.
constexpr std::int64_t kLargestBlock = 1 << 20;

// The most audio a RIFF file whose audio starts at dataOffset can declare.
std::int64_t riffLimit(std::int64_t dataOffset) { return kUnknown32 - (dataOffset - 8); }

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

std::uint32_t read16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t read32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// The whole header of a file whose audio starts at dataOffset and is `data` bytes long:
// RIFF, [JUNK], fmt, data while it is RIFF, and RF64, ds64, fmt, [JUNK], data once it is RF64.
std::vector<unsigned char> header(const AudioFormat& format, std::int64_t dataOffset,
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
        if (dataOffset > kReservedHeader) junk(h, dataOffset - kReservedHeader - 8);
        h.tag("data");
        h.u32(kUnknown32);
    } else {
        h.tag("RIFF");
        h.u32(std::uint64_t(riffSize));
        h.tag("WAVE");
        if (dataOffset > kPcmHeader) junk(h, dataOffset - kPcmHeader - 8);
        fmt(h);
        h.tag("data");
        h.u32(std::uint64_t(data));
    }
    return h.bytes();
}

// Writes all of `size` bytes at `offset`; the count written, errno set when it is short.
std::size_t writeAt(int fd, const unsigned char* bytes, std::size_t size, std::int64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(fd, bytes + done, size - done, off_t(offset) + off_t(done));
        if (put < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (put == 0) {
            errno = ENOSPC;
            break;
        }
        done += std::size_t(put);
    }
    return done;
}

bool writeHeaderTo(int fd, const std::vector<unsigned char>& bytes) {
    return writeAt(fd, bytes.data(), bytes.size(), 0) == bytes.size();
}

// The size of block that the file system inserts at the start of the empty file on fd, found by
// trying it; 0 where it cannot, -1 when the file could not be emptied again.
std::int64_t insertableBlock(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    const std::int64_t block = st.st_blksize;
    if (block < 512 || block > kLargestBlock || (block & (block - 1)) != 0) return 0;
    const bool inserted =
        ::ftruncate(fd, block) == 0 && ::fallocate(fd, FALLOC_FL_INSERT_RANGE, 0, block) == 0;
    if (::ftruncate(fd, 0) != 0) return -1;
    return inserted ? block : 0;
}

class FileWavWriter final : public WavWriter {
  public:
    FileWavWriter(int fd, const AudioFormat& format, std::int64_t block)
        : fd_(fd),
          format_(format),
          frame_(format.frameBytes()),
          block_(block),
          dataOffset_(block > 0 ? kPcmHeader : kReservedHeader) {}

    ~FileWavWriter() override {
        if (!finished_) writeHeader();
    }

    bool append(const void* data, std::size_t bytes) override {
        if (failed_ || finished_) return false;
        if (bytes == 0) return true;
        auto in = static_cast<const unsigned char*>(data);
        if (partialBytes_ > 0) {
            const std::size_t take = std::min(std::size_t(frame_ - partialBytes_), bytes);
            std::memcpy(partial_.data() + partialBytes_, in, take);
            partialBytes_ += int(take);
            in += take;
            bytes -= take;
            if (partialBytes_ < frame_) return true;
            partialBytes_ = 0;
            if (!write(partial_.data(), std::size_t(frame_))) return false;
        }
        const std::size_t whole = bytes / std::size_t(frame_) * std::size_t(frame_);
        if (whole > 0 && !write(in, whole)) return false;
        partialBytes_ = int(bytes - whole);
        std::memcpy(partial_.data(), in + whole, std::size_t(partialBytes_));
        return true;
    }

    bool checkpoint() override {
        if (finished_) return false;
        if (!writeHeader() || ::fdatasync(fd_.get()) != 0) {
            reason_ = fileErrorReason(errno);
            return false;
        }
        return true;
    }

    bool finish() override {
        if (finished_) return false;
        bool ok = checkpoint();
        finished_ = true;
        if (!fd_.close()) {
            if (ok) reason_ = fileErrorReason(errno);
            ok = false;
        }
        return ok;
    }

    std::int64_t dataBytes() const override { return data_; }
    QString reason() const override { return reason_; }

    bool writeHeader() {
        return writeHeaderTo(fd_.get(), header(format_, dataOffset_, data_, rf64_));
    }

  private:
    bool write(const unsigned char* bytes, std::size_t size) {
        if (!rf64_ && data_ + std::int64_t(size) > riffLimit(dataOffset_) && !becomeRf64())
            return false;
        const std::size_t done = writeAt(fd_.get(), bytes, size, dataOffset_ + data_);
        if (done == size) {
            data_ += std::int64_t(size);
            return true;
        }
        // Keep what fitted, as whole frames, declared by the header.
        const int error = errno;
        const std::int64_t kept = std::int64_t(done) / frame_ * frame_;
        data_ += kept;
        if (kept != std::int64_t(done)) (void)::ftruncate(fd_.get(), dataOffset_ + data_);
        if (writeHeader()) (void)::fdatasync(fd_.get());
        return fail(error);
    }

    bool becomeRf64() {
        if (block_ > 0) {
            // The RIFF header behind the new block is current first, so that a run that ends
            // right after the insert leaves a file that repairWav still reads.
            if (!writeHeader()) return fail(errno);
            if (::fallocate(fd_.get(), FALLOC_FL_INSERT_RANGE, 0, block_) != 0) return fail(errno);
            dataOffset_ += block_;
        }
        rf64_ = true;
        if (!writeHeader() || ::fdatasync(fd_.get()) != 0) return fail(errno);
        return true;
    }

    bool fail(int error) {
        failed_ = true;
        reason_ = fileErrorReason(error);
        return false;
    }

    base::UniqueFd fd_;
    AudioFormat format_;
    int frame_;
    std::int64_t block_;  // inserted at the crossing; 0 where the JUNK chunk is reserved
    std::int64_t dataOffset_;
    std::int64_t data_ = 0;
    bool rf64_ = false;
    bool failed_ = false;
    bool finished_ = false;
    std::array<unsigned char, 4> partial_{};
    int partialBytes_ = 0;
    QString reason_;
};

}  // namespace

std::unique_ptr<WavWriter> WavWriter::create(base::UniqueFd fd, const AudioFormat& format,
                                             QString& reason) {
    return create(base::UniqueFd(fd.release()), format, reason, Rf64Room::Automatic);
}

std::unique_ptr<WavWriter> WavWriter::create(base::UniqueFd fd, const AudioFormat& format,
                                             QString& reason, Rf64Room room) {
    if (!format.supported()) {
        reason = QStringLiteral("不支持这种录音格式");
        return nullptr;
    }
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
        reason = QStringLiteral("录音文件无法写入");
        return nullptr;
    }
    std::int64_t block = 0;
    if (room != Rf64Room::ReserveJunk) {
        block = insertableBlock(fd.get());
        if (block < 0) {
            reason = fileErrorReason(errno);
            return nullptr;
        }
        if (block == 0 && room == Rf64Room::InsertBlock) {
            reason = QStringLiteral("这个位置的文件系统不能在文件开头插入数据");
            return nullptr;
        }
    }
    auto writer = std::make_unique<FileWavWriter>(fd.release(), format, block);
    if (!writer->writeHeader()) {
        reason = fileErrorReason(errno);
        return nullptr;
    }
    return writer;
}

std::optional<RecoveredWav> repairWav(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const std::int64_t size = st.st_size;
    std::vector<unsigned char> head(std::size_t(std::min(size, kLargestBlock + 4096)));
    if (::pread(fd, head.data(), head.size(), 0) != ssize_t(head.size())) return std::nullopt;
    const auto at = [&](std::int64_t offset, const char* fourCc) {
        return offset + 4 <= std::int64_t(head.size()) &&
               std::memcmp(&head[offset], fourCc, 4) == 0;
    };
    const auto isWave = [&](std::int64_t offset) {
        return (at(offset, "RIFF") || at(offset, "RF64")) && at(offset + 8, "WAVE");
    };

    // A run that ended while the block went in at the crossing leaves that block zero, with the
    // RIFF file behind it.
    std::int64_t base = 0;
    if (!isWave(0)) {
        const auto nonZero = std::find_if(head.begin(), head.end(), [](auto b) { return b != 0; });
        base = nonZero - head.begin();
        if (base < 512 || (base & (base - 1)) != 0 || !at(base, "RIFF") || !isWave(base))
            return std::nullopt;
    }
    const bool wasRf64 = at(base, "RF64");

    AudioFormat format;
    bool haveFormat = false;
    std::int64_t ds64 = -1;
    std::int64_t dataOffset = -1;
    std::vector<std::int64_t> chunks;
    for (std::int64_t pos = base + 12; pos + 8 <= std::int64_t(head.size());) {
        const std::uint32_t chunkSize = read32(&head[pos + 4]);
        chunks.push_back(pos);
        if (at(pos, "data")) {
            dataOffset = pos + 8;
            break;
        }
        if (at(pos, "ds64") && chunkSize >= 28) ds64 = pos;
        if (at(pos, "fmt ")) {
            if (chunkSize < 16 || pos + 24 > std::int64_t(head.size())) return std::nullopt;
            const unsigned char* f = &head[pos + 8];
            format.channels = int(read16(f + 2));
            format.sampleRate = int(read32(f + 4));
            format.bitsPerSample = int(read16(f + 14));
            if (read16(f) != 1 || !format.supported() ||
                int(read16(f + 12)) != format.frameBytes() ||
                read32(f + 8) != std::uint32_t(format.sampleRate * format.frameBytes()))
                return std::nullopt;
            haveFormat = true;
        }
        pos += 8 + std::int64_t(chunkSize) + (chunkSize & 1);
    }
    if (!haveFormat || dataOffset < 0 || (wasRf64 && ds64 < 0)) return std::nullopt;

    const std::int64_t frame = format.frameBytes();
    const std::int64_t whole = std::max<std::int64_t>(0, (size - dataOffset) / frame * frame);
    if (whole == 0) return std::nullopt;
    if (dataOffset + whole < size && ::ftruncate(fd, dataOffset + whole) != 0) return std::nullopt;

    // Our own layouts are written anew: the interrupted crossing, and the reserved JUNK chunk of
    // a RIFF file that holds more than RIFF can declare. Any other file keeps its chunks, with
    // only the sizes brought up to date.
    const bool reservedLayout = base == 0 && dataOffset == kReservedHeader && chunks.size() == 3 &&
                                at(12, "JUNK") && read32(&head[16]) == 28;
    const bool tooLong = !wasRf64 && whole > riffLimit(dataOffset);
    std::int64_t declared = whole;
    bool ok = true;
    if (base > 0 || (tooLong && reservedLayout)) {
        ok = writeHeaderTo(fd, header(format, dataOffset, whole, true));
    } else if (wasRf64) {
        Bytes sizes;
        sizes.u64(std::uint64_t(dataOffset - 8 + whole));
        sizes.u64(std::uint64_t(whole));
        sizes.u64(std::uint64_t(whole / frame));
        ok = writeAt(fd, sizes.bytes().data(), 24, ds64 + 8) == 24;
    } else {
        // A RIFF file cannot say more: the rest stays on disk, undeclared.
        if (tooLong) declared = riffLimit(dataOffset) / frame * frame;
        Bytes riff, data;
        riff.u32(std::uint64_t(dataOffset - 8 + declared));
        data.u32(std::uint64_t(declared));
        ok = writeAt(fd, riff.bytes().data(), 4, 4) == 4 &&
             writeAt(fd, data.bytes().data(), 4, dataOffset - 4) == 4;
    }
    if (!ok || ::fdatasync(fd) != 0) return std::nullopt;
    return RecoveredWav{format, declared};
}

}  // namespace velmora::storage
