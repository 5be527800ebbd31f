#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "DriftControl.h"
#include "dsp/Resampler.h"

namespace velmora::audio {

// How the second input of a two-input mix comes in on its own clock: copied as it comes while the
// two clocks keep together, or through a resampler whose ratio DriftControl trims from the
// offset measured at each delivery, so that a fast or slow device neither drifts apart nor
// drops or repeats anything.
//
// Copying costs next to nothing and changes nothing. Once the clocks' slopes differ (measured()),
// or, while those are not known well enough to tell, the offset passes kJoinSeconds, the
// resampler joins, primed with what was just copied so that no frame comes out twice or not at
// all; it leaves again once the trim and the offset have stayed near 0 for kLeaveSeconds, its
// last frames faded into the copy over kFadeFrames.
class DriftFollower {
  public:
    // The second input's offset (smoothed) at which the resampler joins: past what the
    // servers' timing wanders by on one clock, and short enough of the 5 ms within which the
    // two sides stay that the loop has room to take it back.
    static constexpr double kJoinSeconds = 0.0015;
    // How long the trim stays within half a ratio step of 0, and the offset within a quarter of
    // kJoinSeconds, before the resampler leaves again.
    static constexpr double kLeaveSeconds = 30;
    static constexpr std::size_t kFadeFrames = 64;

    // `resampler` at the ratio 1, of `channels`.
    DriftFollower(int channels, std::unique_ptr<dsp::Resampler> resampler);

    // The server keeps every stream on one clock: the input is copied from here on, never
    // resampled, however its timings wander.
    void shareClock() { clockShared_ = true; }
    // Appends what `frames` of the input give to `into`: copied, or through the resampler.
    void feed(const float* samples, std::size_t frames, std::vector<float>& into);
    // Follows the input's clock from its offset measured at `at` (seconds; positive when late).
    void follow(double offset, double at);
    // The input's drift against the first's, as the two streams' clocks tell it, and that
    // estimate's standard error: the trim, and whether the clocks agree (DriftControl).
    void measured(double drift, double error) { drift_.measured(drift, error); }
    // The input was placed again by whole frames: what the loop learnt is no drift.
    void realigned() { drift_.realigned(); }
    // The input ended: appends what the resampler still holds of its last frames to `into`.
    void finish(std::vector<float>& into);

    // Frames given to the resampler that have not come out of it yet.
    double held() const;
    bool resampling() const { return resampling_; }
    double smoothedOffset() const { return drift_.smoothedOffset(); }
    double trim() const { return resampling_ ? drift_.trim() : 0; }

  private:
    void copy(const float* samples, std::size_t frames, std::vector<float>& into);
    // Puts `frames` through the resampler; what came out is in scratch_, its frames returned.
    std::size_t resample(const float* samples, std::size_t frames);
    void keepResampled(std::size_t frames, std::vector<float>& into);
    void join();
    bool leave(const float* samples, std::size_t frames, std::vector<float>& into);

    std::size_t channels_;
    std::unique_ptr<dsp::Resampler> resampler_;
    DriftControl drift_;
    // Enough for the filter's whole reach before the frame it joins at: the frames it holds back
    // and as many again behind them.
    std::size_t primeFrames_;
    // Whether the resampler may be used and is, how many of its frames are still to be left out
    // (those it gives for the frames it was primed with), since when the trim and offset have
    // been near 0, and whether it leaves at the next delivery long enough for that.
    bool clockShared_ = false;
    bool resampling_ = false;
    std::size_t primedOwed_ = 0;
    double calmSince_ = -1;
    bool leaving_ = false;
    std::vector<float> recent_;  // the last frames copied, to prime the resampler with
    std::uint32_t ratioIn_;      // the ratio last given to the resampler, per kRatioOut
    bool ratioRefused_ = false;  // a ratio was refused, and told
    std::vector<float> scratch_;
};

}  // namespace velmora::audio
