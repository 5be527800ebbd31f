#include "Levels.h"

#include <algorithm>
#include <cstdlib>

namespace velmora::audio {

namespace {

// A sample as a signed value, full scale at `Full`.
template <int Bits>
struct Samples;

template <>
struct Samples<8> {
    static constexpr int kFull = 128;
    static int at(const std::uint8_t* p) { return int(*p) - 128; }
};

template <>
struct Samples<16> {
    static constexpr int kFull = 32768;
    static int at(const std::uint8_t* p) { return std::int16_t(std::uint16_t(p[0] | p[1] << 8)); }
};

// One pass for each channel's least and greatest sample, which give its peak and whether it
// clipped, and one back from the end for the silence there, which mostly stops at once: the
// recorder runs this over every delivery, so it stays a loop the compiler can vectorise.
template <int Bits>
BlockLevels measure(const std::uint8_t* data, std::int64_t frames, int channels) {
    using S = Samples<Bits>;
    constexpr int kStep = Bits / 8;
    const std::int64_t samples = frames * channels;
    BlockLevels levels;
    levels.frames = frames;
    for (int c = 0; c < channels; ++c) {
        int least = 0, most = 0;
        for (std::int64_t i = c; i < samples; i += channels) {
            const int v = S::at(data + i * kStep);
            least = std::min(least, v);
            most = std::max(most, v);
        }
        // Full scale is the most negative value and the most positive one.
        levels.clipped[std::size_t(c)] = least == -S::kFull || most == S::kFull - 1;
        levels.peak[std::size_t(c)] = float(std::max(-least, most)) / float(S::kFull);
    }
    std::int64_t quiet = 0;
    while (quiet < samples && std::abs(S::at(data + (samples - 1 - quiet) * kStep)) <= 1) ++quiet;
    levels.silentFrames = quiet / channels;
    return levels;
}

}  // namespace

BlockLevels measureLevels(const std::uint8_t* data, std::size_t bytes,
                          const storage::AudioFormat& format) {
    const auto frames = std::int64_t(bytes / std::size_t(format.frameBytes()));
    const int channels = std::clamp(format.channels, 1, 2);
    return format.bitsPerSample == 8 ? measure<8>(data, frames, channels)
                                     : measure<16>(data, frames, channels);
}

}  // namespace velmora::audio
