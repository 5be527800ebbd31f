#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "storage/AudioFormat.h"

namespace velmora::audio {

// How a block of captured PCM sounds: the peak of each channel, whether it reached full scale,
// and how much of its end is digital silence.
struct BlockLevels {
    std::array<float, 2> peak{};  // fraction of full scale, 0 to 1
    std::array<bool, 2> clipped{};
    std::int64_t frames = 0;
    // Frames at the end of the block in which every sample lies within one step of zero.
    std::int64_t silentFrames = 0;
};

// Measures whole frames of `format` (8-bit unsigned or 16-bit signed little-endian, as the
// recorder captures them) starting at `data`; bytes past the last whole frame are left out.
BlockLevels measureLevels(const std::uint8_t* data, std::size_t bytes,
                          const storage::AudioFormat& format);

}  // namespace velmora::audio
