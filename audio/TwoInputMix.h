#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "DriftControl.h"
#include "Limiter.h"
#include "storage/AudioFormat.h"
#include "storage/Resampler.h"

namespace velmora::audio {

// Mixes two captures of the same format into one recording: a microphone and what the computer
// plays, each on its own device and so its own clock.
//
// The first input sets the recording's time: its frames go into the file one for one. The
// second is placed by the server's timing of each of its deliveries, not by the order in which
// data arrived: a block captured at a moment lands at the frame the first input captured at
// that moment. Its clock is followed through a resampler whose ratio a control loop trims from
// the measured offset (DriftControl), so a fast or slow device neither drifts apart nor drops or
// repeats anything. The sum goes through a limiter, so peaks past full scale are held there.
//
// Either input may end; the other goes on alone from there, the second with the rate it was
// last taken at. An input that falls behind the other by more than kWaitSeconds beyond its
// largest delivery is heard as silence meanwhile, and what it sends later is placed by its time
// again.
class TwoInputMix {
  public:
    enum class Input { First, Second };

    // How long the mix waits for an input that has not sent its audio for a moment yet.
    static constexpr double kWaitSeconds = 0.3;
    // An offset past this is not drift: the second input is realigned at once, by whole frames.
    static constexpr double kRealignSeconds = 0.02;

    // The resampler's quality (0 to 10) for the second input. Its ratio stays within a fraction
    // of a percent of 1, where the lowest qualities already keep the band up to 0.9 of Nyquist;
    // each step up costs more taps for every sample.
    static constexpr int kResamplerQuality = 5;

    // Null when the format is not one the program records or the resampler cannot be made.
    static std::unique_ptr<TwoInputMix> create(const storage::AudioFormat& format,
                                               int quality = kResamplerQuality);

    // A delivery of `bytes` of the format (silence where `data` is null), whose first frame was
    // captured at `capturedAt`, in seconds of a steady clock: the time the delivery was read,
    // less the stream's latency then and the length of what the delivery holds.
    void add(Input input, const std::uint8_t* data, std::size_t bytes, double capturedAt);
    // The input ends: nothing more comes from it.
    void end(Input input);
    // Appends what is mixed so far to `out`, in the format's bytes.
    void take(std::vector<std::uint8_t>& out);

    // Frames written into the mix so far, and what the second input's alignment did to it: the
    // frames left out of it or put in as silence after its first delivery, which drift alone
    // never needs.
    std::int64_t framesMixed() const { return mixed_; }
    std::int64_t secondDropped() const { return dropped_; }
    std::int64_t secondPadded() const { return padded_; }
    // The second input's offset as last measured, smoothed (seconds; positive when late), and
    // how much faster it is taken in than the first.
    double secondOffset() const { return drift_.smoothedOffset(); }
    double secondTrim() const { return drift_.trim(); }

  private:
    struct Pending {
        std::vector<float> samples;  // frames waiting to be mixed, from the mix's next frame on
        bool ended = false;
        bool started = false;
        std::size_t largest = 0;  // frames of its largest delivery
        std::size_t frames(int channels) const { return samples.size() / std::size_t(channels); }
    };

    // The second input's deliveries that came before the first input's timing was known.
    struct Waiting {
        std::vector<float> samples;
        double capturedAt;
    };

    TwoInputMix(const storage::AudioFormat& format, std::unique_ptr<storage::Resampler> resampler);

    std::vector<float> decode(const std::uint8_t* data, std::size_t frames) const;
    void addFirst(const std::vector<float>& samples, double capturedAt);
    void addSecond(std::vector<float> samples, double capturedAt);
    // Where the second input's next frame lands, as a frame of the mix.
    double secondLandsAt() const;
    void resampleSecond(const float* samples, std::size_t frames);
    void trimRatio(double trim);
    Pending& pending(Input input) { return pending_[input == Input::First ? 0 : 1]; }
    const Pending& pending(Input input) const { return pending_[input == Input::First ? 0 : 1]; }
    std::size_t mixable();
    void encode(const float* samples, std::size_t frames, std::vector<std::uint8_t>& out) const;

    storage::AudioFormat format_;
    std::unique_ptr<storage::Resampler> resampler_;
    DriftControl drift_;
    Limiter limiter_;
    std::array<Pending, 2> pending_;
    std::vector<Waiting> waiting_;
    std::int64_t mixed_ = 0;  // frames taken out of the mix
    // The first input's timing: when its frame 0 (the mix's) was captured, smoothed.
    bool timed_ = false;
    double firstOrigin_ = 0;
    std::int64_t secondFed_ = 0;  // frames given to the resampler
    std::int64_t toDrop_ = 0;     // of the second input's frames still to come, left out
    std::int64_t dropped_ = 0, padded_ = 0;
    std::uint32_t ratioIn_ = 0;  // the ratio last given to the resampler, per kRatioOut
    std::vector<float> scratch_;
    std::vector<float> sum_;  // the sum being made, kept for its capacity
};

}  // namespace velmora::audio
