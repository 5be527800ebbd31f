#include "Levels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace velmora::dsp {

namespace {

// A sample as a signed value, full scale at `Full`; `Raw` is how it is stored.
template <int Bits>
struct Samples;

template <>
struct Samples<8> {
    using Raw = std::uint8_t;
    static constexpr int kFull = 128;
    static int value(Raw raw) { return int(raw) - 128; }
};

template <>
struct Samples<16> {
    using Raw = std::int16_t;
    static constexpr int kFull = 32768;
    static int value(Raw raw) { return raw; }
};

// One pass over whole frames for each channel's least and greatest raw sample, which give its
// peak and whether it clipped, and one back from the end for the silence there, which mostly
// stops at once. The recorder runs this over every delivery while a meter shows it, so the
// first pass reads samples as they lie (8-bit is unsigned, so its order is the value's) and
// keeps one pair of extremes a channel: a loop the compiler vectorises.
template <int Bits, int Channels>
BlockLevels measure(const std::uint8_t* data, std::int64_t frames) {
    using S = Samples<Bits>;
    using Raw = typename S::Raw;
    static_assert(Bits == 8 || std::endian::native == std::endian::little,
                  "16-bit samples are little-endian, read as they lie");
    const std::int64_t samples = frames * Channels;
    const auto sample = [data](std::int64_t i) {
        Raw raw;
        std::memcpy(&raw, data + i * std::int64_t(sizeof(Raw)), sizeof(Raw));
        return raw;
    };
    std::array<Raw, Channels> least, most;
    least.fill(std::numeric_limits<Raw>::max());
    most.fill(std::numeric_limits<Raw>::min());
    for (std::int64_t f = 0; f < frames; ++f) {
        for (int c = 0; c < Channels; ++c) {
            const Raw v = sample(f * Channels + c);
            least[std::size_t(c)] = std::min(least[std::size_t(c)], v);
            most[std::size_t(c)] = std::max(most[std::size_t(c)], v);
        }
    }
    BlockLevels levels;
    levels.frames = frames;
    for (std::size_t c = 0; frames > 0 && c < std::size_t(Channels); ++c) {
        const int low = std::min(0, S::value(least[c])), high = std::max(0, S::value(most[c]));
        // Full scale is the most negative value and the most positive one.
        levels.clipped[c] = low == -S::kFull || high == S::kFull - 1;
        levels.peak[c] = float(std::max(-low, high)) / float(S::kFull);
    }
    std::int64_t quiet = 0;
    while (quiet < samples && std::abs(S::value(sample(samples - 1 - quiet))) <= 1) ++quiet;
    levels.silentFrames = quiet / Channels;
    return levels;
}

}  // namespace

BlockLevels measureLevels(const std::uint8_t* data, std::size_t bytes,
                          const base::AudioFormat& format) {
    const auto frames = std::int64_t(bytes / std::size_t(format.frameBytes()));
    const bool stereo = format.channels >= 2;
    if (format.bitsPerSample == 8)
        return stereo ? measure<8, 2>(data, frames) : measure<8, 1>(data, frames);
    return stereo ? measure<16, 2>(data, frames) : measure<16, 1>(data, frames);
}

BlockLevels measurePiece(const std::uint8_t* data, std::size_t bytes, std::int64_t position,
                         const base::AudioFormat& format) {
    const auto frame = std::size_t(format.frameBytes());
    const std::size_t skip = (frame - std::size_t(position) % frame) % frame;
    if (bytes <= skip) return {};
    if (data) return measureLevels(data + skip, bytes - skip, format);
    BlockLevels silence;
    silence.frames = silence.silentFrames = std::int64_t((bytes - skip) / frame);
    return silence;
}

void addLevels(BlockLevels& heard, const BlockLevels& later) {
    for (std::size_t c = 0; c < heard.peak.size(); ++c) {
        heard.peak[c] = std::max(heard.peak[c], later.peak[c]);
        heard.clipped[c] = heard.clipped[c] || later.clipped[c];
    }
    heard.silentFrames =
        later.silentFrames == later.frames ? heard.silentFrames + later.frames : later.silentFrames;
    heard.frames += later.frames;
}

InputLevels withUntaken(InputLevels fresh, const InputLevels& shown) {
    for (std::size_t c = 0; c < fresh.peak.size(); ++c) {
        fresh.peak[c] = std::max(fresh.peak[c], shown.peak[c]);
        fresh.clipped[c] = fresh.clipped[c] || shown.clipped[c];
    }
    return fresh;
}

bool showsOtherwise(const InputLevels& fresh, const InputLevels& shown) {
    if (fresh.channels != shown.channels || (fresh.silentSeconds > 0) != (shown.silentSeconds > 0))
        return true;
    const auto db = [](float peak) {
        return peak > 0.0f ? std::max(kShownFloorDb, 20.0 * std::log10(double(peak)))
                           : kShownFloorDb;
    };
    for (std::size_t c = 0; c < std::size_t(std::clamp(fresh.channels, 0, 2)); ++c) {
        if (fresh.clipped[c] || std::abs(db(fresh.peak[c]) - db(shown.peak[c])) >= kShownStepDb)
            return true;
    }
    return false;
}

bool LevelsHandOver::heard(const InputLevels& levels) {
    const bool taken = std::exchange(taken_, false);
    if (told_ || !showsOtherwise(levels, shown_)) {
        levels_ = taken ? levels : withUntaken(levels, levels_);
        return false;
    }
    levels_ = levels;
    told_ = true;
    return true;
}

InputLevels LevelsHandOver::take() {
    taken_ = true;
    told_ = false;
    shown_ = levels_;
    return levels_;
}

InputLevels InputLevelsTracker::next(const BlockLevels& heard) {
    silentFrames_ =
        heard.silentFrames == heard.frames ? silentFrames_ + heard.frames : heard.silentFrames;
    InputLevels levels;
    levels.channels = format_.channels;
    levels.peak = heard.peak;
    levels.clipped = heard.clipped;
    levels.silentSeconds = double(silentFrames_) / format_.sampleRate;
    levels.serial = ++serial_;
    return levels;
}

}  // namespace velmora::dsp
