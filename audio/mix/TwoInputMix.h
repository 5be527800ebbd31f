#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DriftFollower.h"
#include "EchoStage.h"
#include "MixSum.h"
#include "PendingFrames.h"
#include "SecondPlacement.h"
#include "audio/capture/StreamClock.h"
#include "base/AudioFormat.h"

namespace velmora::audio {

// Mixes two captures of the same format into one recording: a microphone and what the computer
// plays, each on its own device and so its own clock. Its parts each do one thing: placing the
// second input by the server's timing of each delivery (SecondPlacement), following its clock
// (DriftFollower), taking the microphone's echo out (EchoStage), and summing and limiting
// (MixSum); the mix holds what each input sent until the other's frames are there.
//
// Either input may end; the other goes on alone from there, the second with the rate it was
// last taken at. An input that falls behind the other by more than kWaitSeconds beyond its
// largest delivery is heard as silence meanwhile, and what it sends later is placed by its time
// again.
class TwoInputMix {
  public:
    enum class Input { First, Second };

    // The resampler's quality (0 to 10) for the second input. Its ratio stays within a fraction
    // of a percent of 1, where the lowest qualities already keep the band up to 0.9 of Nyquist;
    // each step up costs more taps for every sample.
    static constexpr int kResamplerQuality = 5;

    // Null when the format is not one the program records or the resampler cannot be made.
    static std::unique_ptr<TwoInputMix> create(const base::AudioFormat& format,
                                               int quality = kResamplerQuality);

    // A delivery of `bytes` of the format (silence where `data` is null), whose first frame was
    // captured at `capturedAt`, in seconds of a steady clock, as the stream's clock tells it
    // (StreamClock, through the server's timing reports).
    void add(Input input, const std::uint8_t* data, std::size_t bytes, double capturedAt);
    // The input ends: nothing more comes from it.
    void end(Input input);
    // The server keeps every stream on one clock (PipeWire resamples each to its graph's): the
    // second input is copied from here on, never resampled, however its timings wander.
    void shareClock() { follower_.shareClock(); }
    // Each stream's clock as its server's timing reports tell it: their slopes' ratio is the
    // drift followed (DriftFollower), and whether it is followed at all.
    void measureClocks(const StreamClock& first, const StreamClock& second) {
        follower_.measured((1 + second.drift()) / (1 + first.drift()) - 1,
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
    std::int64_t secondDropped() const { return placement_.dropped(); }
    std::int64_t secondPadded() const { return placement_.padded() + padded_; }
    // The second input's offset as last measured, smoothed (seconds; positive when late), and
    // how much faster it is taken in than the first.
    double secondOffset() const { return follower_.smoothedOffset(); }
    double secondTrim() const { return follower_.trim(); }
    // Whether the second input goes through the resampler now, rather than copied.
    bool secondResampled() const { return follower_.resampling(); }

  private:
    // The second input's deliveries that came before the first input's timing was known.
    struct Waiting {
        std::vector<float> samples;
        double capturedAt;
    };

    TwoInputMix(const base::AudioFormat& format, std::unique_ptr<dsp::Resampler> resampler);

    void addFirst(const float* samples, std::size_t frames, double capturedAt);
    void addSecond(const float* samples, std::size_t frames, double capturedAt);
    // What the second input sent before the first input's timing was known, placed now: by that
    // timing, or, where it has none, by the second's own first delivery.
    void placeWaiting();
    // Where the second input's next frame lands, as a frame of the mix.
    double secondLandsAt() const;
    PendingFrames& pending(Input input) { return pending_[input == Input::First ? 0 : 1]; }
    std::size_t mixable();
    // Takes what both inputs have through the echo stage; false, the stage gone, once either
    // input ended and it gave out what it held. A stage turned off goes once it is empty.
    bool takeThroughEcho(std::vector<std::uint8_t>& out);

    base::AudioFormat format_;
    SecondPlacement placement_;
    DriftFollower follower_;
    MixSum sum_;
    std::array<PendingFrames, 2> pending_;
    std::vector<Waiting> waiting_;
    std::int64_t mixed_ = 0;      // frames taken out of the mix
    std::int64_t padded_ = 0;     // frames of silence for a second input that stalled
    std::vector<float> decoded_;  // the delivery being added
    std::unique_ptr<EchoStage> echo_;
    std::string echoFailure_;
    bool echoFailureTold_ = false;
    std::vector<float> echoHeard_, echoPlayed_;
};

}  // namespace velmora::audio
