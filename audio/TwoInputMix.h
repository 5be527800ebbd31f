#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "DriftControl.h"
#include "EchoStage.h"
#include "Limiter.h"
#include "StreamClock.h"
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
// While the two clocks keep together (two sources of one card, null sinks on the system clock,
// every stream on PipeWire) the resampler is left out: the second input is copied as it comes,
// which costs next to nothing and changes nothing. Once the clocks' slopes differ
// (measureClocks()), or, while those are not known well enough to tell, its offset passes
// kJoinSeconds, the resampler joins, primed with what was just copied so that no frame comes out
// twice or not at all; it leaves again once the trim and the offset have stayed near 0 for
// kLeaveSeconds, its last frames faded into the copy over kFadeFrames.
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
    // How long a stream's timing is taken to settle from its first delivery, and the offset past
    // which the second input is placed again meanwhile.
    static constexpr double kSettleSeconds = 1.0;
    static constexpr double kSettleStepSeconds = 0.001;

    // The resampler's quality (0 to 10) for the second input. Its ratio stays within a fraction
    // of a percent of 1, where the lowest qualities already keep the band up to 0.9 of Nyquist;
    // each step up costs more taps for every sample.
    static constexpr int kResamplerQuality = 5;
    // The second input's offset (smoothed) at which the resampler joins: past what the
    // servers' timing wanders by on one clock, and short enough of the 5 ms within which the
    // two sides stay that the loop has room to take it back.
    static constexpr double kJoinSeconds = 0.0015;
    // How long the trim stays within half a ratio step of 0, and the offset within a quarter of
    // kJoinSeconds, before the resampler leaves again.
    static constexpr double kLeaveSeconds = 30;
    static constexpr std::size_t kFadeFrames = 64;

    // Null when the format is not one the program records or the resampler cannot be made.
    static std::unique_ptr<TwoInputMix> create(const storage::AudioFormat& format,
                                               int quality = kResamplerQuality);

    // A delivery of `bytes` of the format (silence where `data` is null), whose first frame was
    // captured at `capturedAt`, in seconds of a steady clock: the time the delivery was read,
    // less the stream's latency then and the length of what the delivery holds.
    void add(Input input, const std::uint8_t* data, std::size_t bytes, double capturedAt);
    // The input ends: nothing more comes from it.
    void end(Input input);
    // The server keeps every stream on one clock (PipeWire resamples each to its graph's): the
    // second input is copied from here on, never resampled, however its timings wander.
    void shareClock() { clockShared_ = true; }
    // Each stream's clock as its server's timing reports tell it: their slopes' ratio is the
    // drift followed (DriftControl), and whether it is followed at all.
    void measureClocks(const StreamClock& first, const StreamClock& second) {
        drift_.measured((1 + second.drift()) / (1 + first.drift()) - 1,
                        std::hypot(first.driftError(), second.driftError()));
    }
    // Appends what is mixed so far to `out`, in the format's bytes.
    void take(std::vector<std::uint8_t>& out);

    // Whether the first input (the microphone) has the echo of the second (what the computer
    // plays) taken out before the two are summed (EchoStage), from the next frames on. It holds
    // back a few milliseconds of both then, which come out at the next take and all at the end.
    // While both inputs run; once either ends, the rest is summed as it comes.
    void cancelEcho(bool on);
    // Why the echo canceller could not be made or stopped working, once: empty after, and while
    // nothing failed. The mix goes on uncancelled.
    std::string takeEchoFailure();

    // Frames written into the mix so far (those the echo stage holds back included), and what the
    // second input's alignment did to it: the frames left out of it or put in as silence after its
    // first delivery, which drift alone never needs.
    std::int64_t framesMixed() const { return mixed_; }
    std::int64_t secondDropped() const { return dropped_; }
    std::int64_t secondPadded() const { return padded_; }
    // The second input's offset as last measured, smoothed (seconds; positive when late), and
    // how much faster it is taken in than the first.
    double secondOffset() const { return drift_.smoothedOffset(); }
    double secondTrim() const { return resampling_ ? drift_.trim() : 0; }
    // Whether the second input goes through the resampler now, rather than copied.
    bool secondResampled() const { return resampling_; }

  private:
    struct Pending {
        // Frames waiting to be mixed, from the mix's next frame on, at `head` of `samples`:
        // what is taken is left in front until it is worth moving the rest.
        std::vector<float> samples;
        std::size_t head = 0;
        bool ended = false;
        bool started = false;
        std::size_t largest = 0;  // frames of its largest delivery
        std::size_t count() const { return samples.size() - head; }
        std::size_t frames(int channels) const { return count() / std::size_t(channels); }
        const float* data() const { return samples.data() + head; }
        void append(const float* from, std::size_t count) {
            samples.insert(samples.end(), from, from + count);
        }
        void appendSilence(std::size_t count) { samples.resize(samples.size() + count, 0.0f); }
        void consume(std::size_t count);
    };

    // The second input's deliveries that came before the first input's timing was known.
    struct Waiting {
        std::vector<float> samples;
        double capturedAt;
    };

    TwoInputMix(const storage::AudioFormat& format, std::unique_ptr<storage::Resampler> resampler);

    void decode(const std::uint8_t* data, std::size_t frames);
    void addFirst(const float* samples, std::size_t frames, double capturedAt);
    void addSecond(const float* samples, std::size_t frames, double capturedAt);
    // Where the second input's next frame lands, as a frame of the mix.
    double secondLandsAt() const;
    // Frames given to the resampler that have not come out of it yet.
    double secondHeld() const;
    void feedSecond(const float* samples, std::size_t frames);
    void copySecond(const float* samples, std::size_t frames);
    std::size_t resample(const float* samples, std::size_t frames);
    void keepResampled(const float* samples, std::size_t frames);
    // Follows the second input's clock from its offset measured at `at`.
    void followSecond(double offset, double at);
    void joinResampler();
    bool leaveResampler(const float* samples, std::size_t frames);
    Pending& pending(Input input) { return pending_[input == Input::First ? 0 : 1]; }
    const Pending& pending(Input input) const { return pending_[input == Input::First ? 0 : 1]; }
    std::size_t mixable();
    // Takes what both inputs have through the echo stage; false, the stage gone, once either
    // input ended and it gave out what it held.
    bool takeThroughEcho(std::vector<std::uint8_t>& out);
    void sum(const float* a, const float* b, std::size_t frames, std::vector<std::uint8_t>& out);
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
    // When each input's first delivery was captured.
    std::optional<double> firstSince_, secondSince_;
    double settleOffset_ = 0;  // the second input's offset while the timings settle, averaged
    int settleCount_ = 0;
    // The second input's resampler: whether it may be used and is, how many of its frames are
    // still to be left out (those it gives for the frames it was primed with), since when the
    // trim and offset have been near 0, and whether it leaves at the next delivery long enough
    // for that.
    bool clockShared_ = false;
    bool resampling_ = false;
    std::size_t primedOwed_ = 0;
    double calmSince_ = -1;
    bool leaving_ = false;
    std::vector<float> recent_;  // the second input's last frames copied, to prime it with
    std::size_t primeFrames_ = 0;
    std::int64_t toDrop_ = 0;  // of the second input's frames still to come, left out
    std::int64_t dropped_ = 0, padded_ = 0;
    std::uint32_t ratioIn_ = 0;   // the ratio last given to the resampler, per kRatioOut
    std::vector<float> decoded_;  // the delivery being added
    std::vector<float> scratch_;
    std::vector<float> sum_;  // the sum being made, kept for its capacity
    std::unique_ptr<EchoStage> echo_;
    std::string echoFailure_;
    bool echoFailureTold_ = false;
    std::vector<float> echoHeard_, echoPlayed_;
};

}  // namespace velmora::audio
