#pragma once

#include <cstddef>

namespace velmora::dsp {

// Keeps a sum of inputs within full scale without wrapping or clipping it: each frame's gain is
// cut at once to what brings its loudest channel to full scale, held for kHoldSeconds (longer
// than the period of the lowest tones, so a loud tone is turned down rather than reshaped), and
// then comes back up to 1 by a factor e every kReleaseSeconds (58 dB a second). Below full scale,
// and once the gain is back, samples pass as they are. All channels of a frame share one gain, so
// the stereo image stays.
class Limiter {
  public:
    static constexpr double kHoldSeconds = 0.025;
    static constexpr double kReleaseSeconds = 0.15;
    // The loudest a sample leaves: just under the largest 16-bit value.
    static constexpr float kCeiling = 32767.0f / 32768.0f;

    Limiter(int channels, int rate);

    // Limits `frames` interleaved frames in place.
    void process(float* samples, std::size_t frames);
    // The gain of the last frame, 1 while nothing was limited lately.
    float gain() const { return gain_; }

  private:
    int channels_;
    int holdFrames_;
    int held_ = 0;   // frames the gain has been held for
    float release_;  // the factor by which the gain comes back each frame
    float gain_ = 1.0f;
};

}  // namespace velmora::dsp
