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
#include "WavHeader.h"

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

using namespace wav;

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
    FileWavWriter(int fd, const base::AudioFormat& format, std::int64_t block)
        : fd_(fd),
          format_(format),
          frame_(format.frameBytes()),
          block_(block),
          dataOffset_(block > 0 ? kPcmHeader : kReservedHeader) {}

    ~FileWavWriter() override {
        if (finished_) return;
        writeHeld();
        writeHeader();
    }

    void holdUpTo(std::size_t bytes) override {
        holdLimit_ = bytes;
        if (held_.size() > holdLimit_) writeHeld();
    }

    bool append(const void* data, std::size_t bytes) override {
        if (failed_ || finished_) return false;
        if (bytes == 0) return true;
        // The first audio goes in at once: a file that grows tells that the recording began.
        const bool first = data_ == 0 && partialBytes_ == 0 && held_.empty();
        if (!first && (held_.size() + bytes <= holdLimit_ || !held_.empty())) {
            auto in = static_cast<const unsigned char*>(data);
            held_.insert(held_.end(), in, in + bytes);
            return held_.size() <= holdLimit_ || writeHeld();
        }
        return appendNow(data, bytes);
    }

    bool checkpoint() override {
        if (finished_) return false;
        if (!writeHeld()) return false;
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

    std::int64_t dataBytes() const override {
        return data_ + partialBytes_ + std::int64_t(held_.size()) -
               (std::int64_t(held_.size()) + partialBytes_) % frame_;
    }
    QString reason() const override { return reason_; }

    bool writeHeader() {
        return writeHeaderTo(fd_.get(), header(format_, dataOffset_, data_, rf64_));
    }

  private:
    // Writes out what is held; false when that failed now.
    bool writeHeld() {
        if (held_.empty() || failed_) {
            held_.clear();  // a failure told before took nothing more
            return true;
        }
        const bool ok = appendNow(held_.data(), held_.size());
        held_.clear();
        return ok;
    }

    bool appendNow(const void* data, std::size_t bytes) {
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
    base::AudioFormat format_;
    int frame_;
    std::int64_t block_;  // inserted at the crossing; 0 where the JUNK chunk is reserved
    std::int64_t dataOffset_;
    std::int64_t data_ = 0;
    bool rf64_ = false;
    bool failed_ = false;
    bool finished_ = false;
    std::array<unsigned char, 4> partial_{};
    int partialBytes_ = 0;
    std::vector<unsigned char> held_;  // taken, not written yet
    std::size_t holdLimit_ = 0;
    QString reason_;
};

}  // namespace

std::unique_ptr<WavWriter> WavWriter::create(base::UniqueFd fd, const base::AudioFormat& format,
                                             QString& reason) {
    return create(base::UniqueFd(fd.release()), format, reason, Rf64Room::Automatic);
}

std::unique_ptr<WavWriter> WavWriter::create(base::UniqueFd fd, const base::AudioFormat& format,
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

}  // namespace velmora::storage
