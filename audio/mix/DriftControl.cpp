#include "DriftControl.h"

#include <algorithm>
#include <cmath>

namespace velmora::audio {

double DriftControl::update(double offsetSeconds, double at) {
    if (!last_) {
        last_ = at;
        smoothed_ = quick_ = offsetSeconds;
    }
    // A gap in the measurements (a stream that stalled) counts for no more than a second.
    const double dt = std::clamp(at - *last_, 0.0, 1.0);
    last_ = at;
    smoothed_ += (offsetSeconds - smoothed_) * (1 - std::exp(-dt / kSmoothingSeconds));
    quick_ += (offsetSeconds - quick_) * (1 - std::exp(-dt / kQuickSmoothingSeconds));
    const bool known = driftError_ < kTrusted;
    const double base = measuredDrift();
    if (known && !known_) integral_ -= drift_;
    known_ = known;
    const double proportional = known ? kKnownProportional : kProportional;
    const double integral = integral_ + (known ? kKnownIntegral : kIntegral) * smoothed_ * dt;
    const double trim = base + proportional * smoothed_ + integral;
    // The integral stops growing while the trim is at its limit, so it comes back at once.
    if (std::abs(trim) <= kMostTrim) integral_ = integral;
    trim_ = std::clamp(base + proportional * smoothed_ + integral_, -kMostTrim, kMostTrim);
    return trim_;
}

void DriftControl::realigned() {
    last_.reset();
    smoothed_ = quick_ = 0;
    // What it learnt came from offsets that were not drift; the slopes' word stands.
    integral_ = 0;
    known_ = false;
    trim_ = 0;
}

}  // namespace velmora::audio
