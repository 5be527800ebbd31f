#pragma once

#include <cmath>
#include <limits>
#include <optional>

namespace velmora::audio {

// Follows one stream's clock against another's, and says how much faster to take the followed
// stream in, as a fraction (200e-6: 200 parts per million).
//
// How the drift is estimated: each stream's clock is a line through its server's timing reports
// (StreamClock: the byte being captured at each report's timestamp, the read index against the
// server's clock), and the clocks' difference is the ratio of the two lines' slopes, less 1, with
// a standard error from the reports' scatter about them. That difference is taken as it is: the
// trim starts from it. On top, a proportional-integral loop on the followed stream's measured
// offset (how much later than it was captured its sound lands, smoothed over a few seconds, as
// each delivery's placement jitters by a millisecond or so) takes back what the estimate has not
// caught yet: the first seconds, before the slopes are known, and an estimate a few parts per
// million off. Critically damped, the loop settles in about 10 s while the slopes are not
// known, which holds a device 300 ppm off within 2 ms of the other side from its first seconds;
// once they are, it is four times slower, and the offset's jitter moves the trim by a few parts
// per million. When the slopes' difference comes into the trim, the integral gives up what it
// had learnt of it, so that the trim goes on unbroken.
//
// Whether the clocks agree is the slopes' word too, not the offset's: the offset of two streams
// on one clock wanders by a millisecond with their reports, which is no drift to follow.
class DriftControl {
  public:
    static constexpr double kSmoothingSeconds = 3.0;
    // The offset whether it is drift is told by, smoothed less: it lags a device 300 ppm off by a
    // third of a millisecond, where the loop's would by a millisecond.
    static constexpr double kQuickSmoothingSeconds = 1.0;
    // The loop's gains while the slopes are not known: quick enough to hold a device 300 ppm off
    // within 2 ms. Once they are, a quarter of it and a sixteenth, still critically damped: the
    // loop only takes back what the slopes' difference leaves, and the offset's jitter moves the
    // trim by a few parts per million.
    static constexpr double kProportional = 0.2;  // per second
    static constexpr double kIntegral = 0.01;     // per second squared
    static constexpr double kKnownProportional = 0.05;
    static constexpr double kKnownIntegral = 0.000625;
    // The most it trims: far past two crystals' difference, short of a rate that was misread.
    static constexpr double kMostTrim = 0.005;
    // Clocks agree whose slopes differ by less than this (a step of the resampler's ratio is
    // 15 ppm) and two standard errors, once those are below kAgreeingError; they differ once the
    // difference is past this and five standard errors (the reports' jitter is not independent
    // from one to the next, which the standard error takes it to be). A small true difference
    // may read as agreeing at first; as the reports add up, its error shrinks until it differs.
    static constexpr double kAgreeing = 10e-6;
    static constexpr double kAgreeingError = 20e-6;
    // The slopes' difference starts the trim once it is known to this.
    static constexpr double kTrusted = 50e-6;

    // The offset measured at `at` (seconds of a steady clock); returns the trim from now on.
    double update(double offsetSeconds, double at);
    // The clocks' difference by the slopes of their lines (the followed one's rate over the
    // other's, less 1), and its standard error.
    void measured(double drift, double error) {
        drift_ = drift;
        driftError_ = error;
    }
    // After the followed stream was realigned by whole frames: the offset and what the loop
    // learnt are learnt afresh, as what came before the jump was no drift.
    void realigned();

    // By the slopes: whether the clocks are known to agree, or to differ. Neither while the
    // slopes are not known well enough to tell.
    bool clocksAgree() const {
        return driftError_ < kAgreeingError && std::abs(drift_) < kAgreeing + 2 * driftError_;
    }
    bool clocksDiffer() const {
        return std::abs(drift_) >= kAgreeing && std::abs(drift_) > 5 * driftError_;
    }
    double trim() const { return trim_; }
    double smoothedOffset() const { return smoothed_; }
    double quickOffset() const { return quick_; }
    // The clocks' difference by their slopes, where that is known to kTrusted; 0 otherwise.
    double measuredDrift() const { return driftError_ < kTrusted ? drift_ : 0; }

  private:
    std::optional<double> last_;  // when the last offset was measured
    double smoothed_ = 0, quick_ = 0;
    double integral_ = 0;  // the integral's part of the trim
    bool known_ = false;   // whether the slopes' difference is in the trim
    double trim_ = 0;
    double drift_ = 0;
    double driftError_ = std::numeric_limits<double>::infinity();
};

}  // namespace velmora::audio
