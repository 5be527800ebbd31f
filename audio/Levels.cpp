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

template <int Bits>
BlockLevels measure(const std::uint8_t* data, std::int64_t frames, int channels) {
    using S = Samples<Bits>;
    constexpr int kStep = Bits / 8;
    BlockLevels levels;
    levels.frames = frames;
    std::array<int, 2> most{};
    for (std::int64_t f = 0; f < frames; ++f) {
        bool silent = true;
        for (int c = 0; c < channels; ++c) {
            const int v = S::at(data + (f * channels + c) * kStep);
            // Full scale is the most negative value and the most positive one.
            if (v == -S::kFull || v == S::kFull - 1) levels.clipped[std::size_t(c)] = true;
            most[std::size_t(c)] = std::max(most[std::size_t(c)], std::abs(v));
            silent = silent && std::abs(v) <= 1;
        }
        levels.silentFrames = silent ? levels.silentFrames + 1 : 0;
    }
    for (int c = 0; c < channels; ++c)
        levels.peak[std::size_t(c)] = float(most[std::size_t(c)]) / float(S::kFull);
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
