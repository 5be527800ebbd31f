#pragma once

#include <optional>

namespace velmora::audio {

// Follows one stream's clock against another's: from the measured offset of the followed stream
// (how much later than it was captured its sound lands, in seconds) it says how much faster to
// take that stream in, as a fraction (200e-6: 200 parts per million). The offset is smoothed
// first, because the server's timing of each delivery jitters by a millisecond or so; a
// proportional-integral loop on it then settles on the clocks' difference, which the integral
// holds, so that a steady drift leaves no lasting offset. Critically damped, it settles in about
// a minute and holds a 200 ppm difference within a millisecond meanwhile, while the delivery
// jitter moves the rate by a few parts per million: no pitch one can hear.
class DriftControl {
  public:
    static constexpr double kSmoothingSeconds = 3.0;
    static constexpr double kProportional = 0.1;  // per second
    static constexpr double kIntegral = 0.0025;   // per second squared
    // The most it trims: far past two crystals' difference, short of a rate that was misread.
    static constexpr double kMostTrim = 0.005;

    // The offset measured at `at` (seconds of a steady clock); returns the trim from now on.
    double update(double offsetSeconds, double at);
    // After the followed stream was realigned by whole frames: the offset and the clocks'
    // difference are learnt afresh, as what came before the jump was no drift.
    void realigned();

    double trim() const { return trim_; }
    double smoothedOffset() const { return smoothed_; }

  private:
    std::optional<double> last_;  // when the last offset was measured
    double smoothed_ = 0;
    double integral_ = 0;
    double trim_ = 0;
};

}  // namespace velmora::audio
