#include "Limiter.h"

#include <algorithm>
#include <cmath>

namespace velmora::dsp {

namespace {

// Where the first sample past the ceiling is among `count`; `count` when none is.
std::size_t firstLoud(const float* samples, std::size_t count) {
    constexpr std::size_t kRun = 64;
    std::size_t at = 0;
    // A run at a time, without a branch in it, so that the compiler can take it several
    // samples to an instruction.
    for (; at + kRun <= count; at += kRun) {
        int loud = 0;
        for (std::size_t i = 0; i < kRun; ++i)
            loud |= std::abs(samples[at + i]) > Limiter::kCeiling;
        if (loud) break;
    }
    for (; at < count; ++at)
        if (std::abs(samples[at]) > Limiter::kCeiling) return at;
    return count;
}

}  // namespace

Limiter::Limiter(int channels, int rate)
    : channels_(std::max(1, channels)),
      holdFrames_(int(kHoldSeconds * std::max(1, rate))),
      release_(float(std::exp(1.0 / (kReleaseSeconds * std::max(1, rate))))) {}

void Limiter::process(float* samples, std::size_t frames) {
    const auto channels = std::size_t(channels_);
    for (std::size_t f = 0; f < frames; ++f) {
        // Nothing limited lately: frames within full scale pass untouched, and leave the gain
        // and the hold as they are, so they are only looked at.
        if (gain_ >= 1.0f && held_ >= holdFrames_) {
            const std::size_t loud = firstLoud(samples + f * channels, (frames - f) * channels);
            f += loud / channels;
            if (f == frames) return;
        }
        float* frame = samples + f * channels;
        float loudest = 0;
        for (std::size_t c = 0; c < channels; ++c) loudest = std::max(loudest, std::abs(frame[c]));
        if (held_ < holdFrames_)
            ++held_;
        else
            gain_ = std::min(1.0f, gain_ * release_);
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

}  // namespace velmora::dsp
