/*
 * Scales interleaved frames in place, carrying gain and hold count between calls, so a stream may
 * be split at any frame.
 */
#include "Limiter.h"

#include <algorithm>
#include <cmath>

namespace velmora::audio {

// At rate 48000 the hold lasts 1200 frames; a rate below 1 counts as 1, keeping the divisor
// nonzero.
Limiter::Limiter(int channels, int rate)
    : channels_(std::max(1, channels)),
      holdFrames_(int(kHoldSeconds * std::max(1, rate))),
      release_(float(std::exp(1.0 / (kReleaseSeconds * std::max(1, rate))))) {}

void Limiter::process(float* samples, std::size_t frames) {
    const auto channels = std::size_t(channels_);
    for (std::size_t f = 0; f < frames; ++f) {
        float* frame = samples + f * channels;
        float loudest = 0;
        for (std::size_t c = 0; c < channels; ++c) loudest = std::max(loudest, std::abs(frame[c]));
        // Recovery comes before the peak check, so a gain just raised is still cut for this frame.
        if (held_ < holdFrames_)
            ++held_;
        else
            gain_ = std::min(1.0f, gain_ * release_);
        // From gain 1, a peak of 2.0 cuts it to about 0.5; a following 1.5 then reaches 0.75 and
        // leaves the hold running.
        if (loudest * gain_ > kCeiling) {
            gain_ = kCeiling / loudest;
            held_ = 0;
        }
        // The product may come out a rounding step past the ceiling.
        if (gain_ < 1.0f)
            for (std::size_t c = 0; c < channels; ++c)
                frame[c] = std::clamp(frame[c] * gain_, -kCeiling, kCeiling);
    }
}

}  // namespace velmora::audio
