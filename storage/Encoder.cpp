#include "Encoder.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <QFileInfo>

#include "FileErrors.h"
#include "SndfileIo.h"
#include "SoundFileReader.h"
#include "base/Log.h"
#include "dsp/Resampler.h"

namespace velmora::storage {

namespace {

// Frames read, encoded and written at a time: a few milliseconds of work, so a cancel is
// answered at once, and calls into the codec too few to cost anything.
constexpr std::size_t kBlockFrames = 8192;

// speexdsp's quality, 0 to 10, for the rate Opus needs (bench/encoding.sh): 4 keeps a tone's
// error 68 dB down up to 19 kHz, where 3 lets it rise to 24 dB down, for a fifth less time than
// the reference encoder's 5, whose 86 dB no listener can hear through the codec.
constexpr int kResampleQuality = 4;

constexpr const char* kProgramName = "Velmora";

// Tells the codec the format's settings before the first write.
bool configure(SNDFILE* file, const SaveFileFormat& format, int channels, int recordedRate) {
    if (format.compressionLevel) {
        double level = format.compressionLevel(channels, recordedRate);
        if (sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE)
            return false;
    }
    if (format.variableBitrate) {
        int mode = SF_BITRATE_MODE_VARIABLE;
        if (sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode) != SF_TRUE) return false;
    }
    if (format.keepsRecordedRate) {
        int rate = recordedRate;
        if (sf_command(file, SFC_SET_ORIGINAL_SAMPLERATE, &rate, sizeof rate) != SF_TRUE)
            return false;
    }
    return true;
}

// One tag. A tag refused costs the file nothing else: it is logged, and the save goes on.
void setTag(SNDFILE* file, const SaveFileFormat& format, int tag, const char* value) {
    const int error = sf_set_string(file, tag, value);
    if (error != SF_ERR_NO_ERROR)
        qCWarning(log::storage, "%s encoder: the tag %#x was refused: %s", format.codec, tag,
                  sf_error_number(error));
}

// The program's name and the day of the recording, where the format has them.
void tag(SNDFILE* file, const SaveFileFormat& format, const QDate& recorded) {
    if (format.programTag != 0) setTag(file, format, format.programTag, kProgramName);
    if (!recorded.isValid() || format.dateForm.isEmpty()) return;
    setTag(file, format, SF_STR_DATE, recorded.toString(format.dateForm).toLatin1().constData());
}

// Reads and resamples a recording on a thread of its own, a few blocks ahead of the one who takes
// them; the thread is joined when this goes, sooner when the taker stops early (a cancel, a
// write that failed).
class ResampledBlocks {
  public:
    struct Block {
        std::vector<float> samples;  // interleaved, at the resampler's output rate
        std::size_t readFrames = 0;  // of the recording, that gave them
    };

    ResampledBlocks(SoundFileReader& reader, dsp::Resampler& resampler)
        : reader_(reader), resampler_(resampler), thread_([this] { produce(); }) {}
    ~ResampledBlocks() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    ResampledBlocks(const ResampledBlocks&) = delete;
    ResampledBlocks& operator=(const ResampledBlocks&) = delete;

    // The next block, waiting for it; false once all were taken. The reader's failed() then says
    // whether the recording was read to its end.
    bool next(Block& block) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !ready_.empty() || ended_; });
        if (ready_.empty()) return false;
        block = std::move(ready_.front());
        ready_.pop_front();
        changed_.notify_all();
        return true;
    }

  private:
    // Enough to keep the codec busy across an uneven block, and little memory.
    static constexpr std::size_t kAhead = 4;

    void produce() {
        const auto channels = std::size_t(resampler_.channels());
        std::vector<float> read(kBlockFrames * channels);
        // A block's output, and what the filter still holds at the end, fit in one go.
        const std::size_t capacity =
            resampler_.outputFor(std::max<std::size_t>(kBlockFrames, resampler_.inputLatency()));
        for (;;) {
            const std::size_t got = reader_.read(read.data(), kBlockFrames);
            Block block;
            block.readFrames = got;
            block.samples.resize(capacity * channels);
            std::size_t produced = 0;
            if (got == 0) produced = resampler_.finish(block.samples.data(), capacity);
            for (std::size_t taken = 0; taken < got;) {
                if (produced == block.samples.size() / channels)
                    block.samples.resize(block.samples.size() + capacity * channels);
                const dsp::Resampler::Step step =
                    resampler_.process(read.data() + taken * channels, got - taken,
                                       block.samples.data() + produced * channels,
                                       block.samples.size() / channels - produced);
                taken += step.consumed;
                produced += step.produced;
                if (step.consumed == 0 && step.produced == 0) break;
            }
            block.samples.resize(produced * channels);
            if (!hand(std::move(block)) || got == 0) break;
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    // Waits for room; false when the taker went.
    bool hand(Block block) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_.size() < kAhead || stop_; });
        if (stop_) return false;
        ready_.push_back(std::move(block));
        changed_.notify_all();
        return true;
    }

    SoundFileReader& reader_;
    dsp::Resampler& resampler_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> ready_;
    bool stop_ = false;
    bool ended_ = false;
    std::thread thread_;  // last: it starts once everything it uses is there
};

// One encode: the recording read, perhaps resampled, and written to the codec.
class Encoding {
  public:
    Encoding(const QString& from, const SaveFileFormat& format, const SaveProgress& progress)
        : from_(from), format_(format), progress_(progress) {}

    SaveResult run(int in, const HeaderRepair* overlay, int out, const QDate& recorded) {
        int error = 0;
        reader_ = SoundFileReader::open(in, &error, overlay);
        if (!reader_)
            return ofSource(error != 0 ? fileErrorReason(error)
                                       : QStringLiteral("录音文件的内容读不出来"));
        channels_ = std::size_t(reader_->channels());
        total_ = std::max<std::int64_t>(reader_->frames(), 0);
        const int inRate = reader_->sampleRate();
        const int outRate = encodedRate(format_, inRate);

        SF_INFO info{};
        info.samplerate = outRate;
        info.channels = reader_->channels();
        info.format = reader_->eightBit() ? format_.sndfileFormat8Bit : format_.sndfileFormat;
        stream_ = std::make_unique<SndfileStream>(out);
        file_ = stream_->open(SFM_WRITE, info);
        if (!file_) return codecFailure(sf_strerror(nullptr));
        if (!configure(file_.get(), format_, reader_->channels(), inRate))
            return codecFailure(sf_strerror(file_.get()));
        tag(file_.get(), format_, recorded);

        if (outRate != inRate) {
            resampler_ =
                dsp::Resampler::create(reader_->channels(), inRate, outRate, kResampleQuality);
            // speexdsp refuses only what the reader has already checked, or wants memory: the
            // encode cannot go on, and another type of file keeps the recording's rate.
            if (!resampler_) {
                qCWarning(log::storage, "%s encoder: no resampler from %d Hz to %d Hz",
                          format_.codec, inRate, outRate);
                return encodeFailure();
            }
        }
        if (!reportProgress()) return cancelledSave();
        SaveResult pumped = format_.lossless ? pumpSamples() : pumpFloats();
        if (!pumped.ok) return pumped;

        // Closing flushes the codec and, for MP3, writes the header that lists the frames.
        const int closed = sf_close(file_.release());
        if (stream_->error() != 0) return {false, fileErrorReason(stream_->error()), {}, {}};
        if (closed != SF_ERR_NO_ERROR) return codecFailure(sf_error_number(closed));
        return {true, {}, {}, {}};
    }

  private:
    // 16-bit samples straight through: lossless for FLAC, 8-bit ones included.
    SaveResult pumpSamples() {
        std::vector<std::int16_t> block(kBlockFrames * channels_);
        for (;;) {
            const std::size_t got = reader_->read(block.data(), kBlockFrames);
            if (got == 0) break;
            if (sf_writef_short(file_.get(), block.data(), sf_count_t(got)) != sf_count_t(got))
                return writeFailure();
            if (!advance(got)) return cancelledSave();
        }
        return endOfInput();
    }

    // Floats for the lossy codecs, resampled where they need another rate. Not 16-bit samples:
    // libsndfile 1.2.0 hands LAME only half of each block of stereo ones, garbling every stereo
    // MP3 (on every set-up: a fault of its code, not of the machine); its float path is sound,
    // and LAME and Opus work in floats anyway.
    SaveResult pumpFloats() {
        if (resampler_) return pumpResampled();
        std::vector<float> block(kBlockFrames * channels_);
        for (;;) {
            const std::size_t got = reader_->read(block.data(), kBlockFrames);
            if (got == 0) break;
            if (!writeFloat(block.data(), got)) return writeFailure();
            if (!advance(got)) return cancelledSave();
        }
        return endOfInput();
    }

    // The resampler takes about as long as the codec: it runs a block ahead on a thread of its
    // own (ResampledBlocks), so that the two take the time of the slower one, not their sum.
    SaveResult pumpResampled() {
        {
            ResampledBlocks ahead(*reader_, *resampler_);
            ResampledBlocks::Block block;
            while (ahead.next(block)) {
                if (!writeFloat(block.samples.data(), block.samples.size() / channels_))
                    return writeFailure();
                if (!advance(block.readFrames)) return cancelledSave();
            }
        }
        return endOfInput();
    }

    // A resampler's overshoot can go past full scale, which some codecs refuse.
    bool writeFloat(float* data, std::size_t frames) {
        if (frames == 0) return true;
        if (format_.clampsFloats)
            for (float& v : std::span(data, frames * channels_)) v = std::clamp(v, -1.0f, 1.0f);
        return sf_writef_float(file_.get(), data, sf_count_t(frames)) == sf_count_t(frames);
    }

    bool advance(std::size_t frames) {
        done_ += std::int64_t(frames);
        return reportProgress();
    }
    bool reportProgress() { return !progress_ || progress_(std::min(done_, total_), total_); }

    SaveResult endOfInput() {
        const int error = reader_->failed();
        if (error == 0) return {true, {}, {}, {}};
        return ofSource(error == EIO && done_ > 0 ? QStringLiteral("录音文件读到一半出错")
                                                  : fileErrorReason(error));
    }

    SaveResult writeFailure() {
        if (stream_->error() != 0) return {false, fileErrorReason(stream_->error()), {}, {}};
        return codecFailure(sf_strerror(file_.get()));
    }

    SaveResult codecFailure(const char* why) {
        qCWarning(log::storage, "%s encoder: %s", format_.codec, why);
        return encodeFailure();
    }

    // Another type of file goes through another codec.
    SaveResult encodeFailure() const {
        SaveResult result{
            false, QStringLiteral("%1 编码器出错").arg(QLatin1String(format_.codec)), {}, {}};
        result.remedy = SaveRemedy::Type;
        return result;
    }

    SaveResult ofSource(const QString& reason) {
        return {false, reason, QFileInfo(from_).absolutePath(), {}};
    }

    const QString& from_;
    const SaveFileFormat& format_;
    const SaveProgress& progress_;
    std::unique_ptr<SoundFileReader> reader_;
    std::unique_ptr<SndfileStream> stream_;
    SndfilePtr file_;
    std::unique_ptr<dsp::Resampler> resampler_;
    std::size_t channels_ = 1;
    std::int64_t done_ = 0;
    std::int64_t total_ = 0;
};

}  // namespace

SaveResult encodeRecording(int in, const QString& from, int out, const SaveFileFormat& format,
                           const QDate& recorded, const SaveProgress& progress,
                           const HeaderRepair* overlay) {
    if (!format.codec) return {false, fileErrorReason(EINVAL), {}, {}};
    return Encoding(from, format, progress).run(in, overlay, out, recorded);
}

}  // namespace velmora::storage
