#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/WavWriter.h"

namespace velmora::audio {

// The recording's file as capture fills it: audio, and silence where audio was lost. Once a write
// failed it takes nothing more, and failed() tells so.
class FileSink {
  public:
    FileSink(std::unique_ptr<storage::WavWriter> writer, const base::AudioFormat& format)
        : writer_(std::move(writer)), silenceByte_(format.bitsPerSample == 8 ? 0x80 : 0) {}

    // Audio, or silence where data is null.
    void write(const std::uint8_t* data, std::size_t bytes) {
        if (failed_) return;
        failed_ = !(data ? writer_->append(data, bytes) : appendSilence(bytes));
    }
    void checkpoint() {
        if (!failed_) failed_ = !writer_->checkpoint();
    }
    // The final header and a last sync; false when they failed now.
    bool finish() {
        const bool done = writer_->finish();
        failed_ = failed_ || !done;
        return done;
    }
    bool failed() const { return failed_; }
    std::int64_t dataBytes() const { return writer_->dataBytes(); }
    // Why the file took no more, in words a user can read.
    QString reason() const { return writer_->reason(); }

  private:
    bool appendSilence(std::size_t bytes) {
        if (silence_.empty()) silence_.assign(std::size_t(64) << 10, silenceByte_);
        while (bytes > 0) {
            const std::size_t n = std::min(bytes, silence_.size());
            if (!writer_->append(silence_.data(), n)) return false;
            bytes -= n;
        }
        return true;
    }

    std::unique_ptr<storage::WavWriter> writer_;
    std::uint8_t silenceByte_;
    std::vector<std::uint8_t> silence_;
    bool failed_ = false;
};

}  // namespace velmora::audio
