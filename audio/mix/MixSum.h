#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/AudioFormat.h"
#include "dsp/Limiter.h"

namespace velmora::audio {

// The samples of a two-input mix in and out: each side's bytes read as samples, and the two sides
// summed, held within full scale by the limiter and written back in the format's bytes.
class MixSum {
  public:
    explicit MixSum(const base::AudioFormat& format);

    // `frames` of the format's bytes (silence where `data` is null) as samples, into `into`.
    void decode(const std::uint8_t* data, std::size_t frames, std::vector<float>& into) const;
    // Appends `frames` of the sum to `out`: a + b where both have samples (`aCount` and `bCount`
    // of them), the one alone past the other's end, and silence past both.
    void add(const float* a, std::size_t aCount, const float* b, std::size_t bCount,
             std::size_t frames, std::vector<std::uint8_t>& out);

  private:
    void encode(const float* samples, std::size_t frames, std::vector<std::uint8_t>& out) const;

    base::AudioFormat format_;
    dsp::Limiter limiter_;
    std::vector<float> sum_;  // the sum being made, kept for its capacity
};

}  // namespace velmora::audio
