#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct SpeexResamplerState_;

namespace velmora::dsp {

// Changes the sample rate of interleaved audio, with speexdsp's resampler. The ratio can be
// trimmed while it runs, to follow a clock that drifts against another, without a click: the
// filter keeps its state. Output starts aligned with the input (the filter's leading zeros are
// skipped), so a whole stream put through it and then finish() comes out as long as its
// duration at the new rate, give or take a frame.
class Resampler {
  public:
    // Quality from 0 (fastest) to 10 (best); 5 is what desktop sound servers use by default.
    static constexpr int kDefaultQuality = 5;

    // Null when speexdsp refuses: no channels, a rate of 0, or no memory.
    static std::unique_ptr<Resampler> create(int channels, int inRate, int outRate,
                                             int quality = kDefaultQuality);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // What one call took and gave, in frames.
    struct Step {
        std::size_t consumed = 0;
        std::size_t produced = 0;
    };
    // Takes up to `inFrames` frames from `in` and writes up to `outCapacity` frames to `out`;
    // call again with what it did not take. A null `in` stands for silence.
    Step process(const float* in, std::size_t inFrames, float* out, std::size_t outCapacity);
    Step process(const std::int16_t* in, std::size_t inFrames, std::int16_t* out,
                 std::size_t outCapacity);
    // Gives out what the filter still holds of the input so far, by feeding it silence for its
    // delay; up to `outCapacity` frames, at most the filter's delay at the output rate.
    std::size_t finish(float* out, std::size_t outCapacity);
    // Forgets all input so far, as if just made: the next input starts the output afresh, at
    // the nominal ratio. False when speexdsp could not rebuild its filter for that ratio.
    bool reset();

    // `inFrames` of input now take the time of `outFrames` of output: the nominal rates stay,
    // the ratio between them moves, for a clock a little fast or slow. False when the values are
    // refused (0, so far from the nominal ratio that the filter would be rebuilt, or terms so
    // large against the ratio before that speexdsp cannot carry its position over: keep
    // `outFrames` at most 65535 and every trim is taken).
    bool setRatio(std::uint32_t inFrames, std::uint32_t outFrames);
    // The ratio in use, input frames per output frame.
    double ratio() const;

    int channels() const { return channels_; }
    int inRate() const { return inRate_; }
    int outRate() const { return outRate_; }
    // How many input frames the filter holds back before they show in the output.
    int inputLatency() const;

    // At most how many frames `inFrames` of input may give at the current ratio, for sizing an
    // output buffer.
    std::size_t outputFor(std::size_t inFrames) const;

  private:
    struct Deleter {
        void operator()(SpeexResamplerState_* state) const;
    };
    using StatePtr = std::unique_ptr<SpeexResamplerState_, Deleter>;
    Resampler(StatePtr state, int channels, int inRate, int outRate);

    StatePtr state_;
    int channels_;
    int inRate_;
    int outRate_;
};

}  // namespace velmora::dsp
