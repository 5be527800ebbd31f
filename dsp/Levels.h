#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/AudioFormat.h"

namespace velmora::dsp {

// A meter's reach: a peak quieter than this shows as nothing.
inline constexpr double kShownFloorDb = -60.0;
// The least change of a peak that a meter is told of: under a pixel of a bar whose 60 dB span
// takes a hundred pixels or fewer.
inline constexpr double kShownStepDb = 0.5;

// How the input sounded since the last look, for a level meter: the peaks and clips of all the
// audio delivered since the recorder's levels() was last called, and the silence up to now.
struct InputLevels {
    int channels = 0;  // 0 while no recording runs
    // Peak of each channel, as a fraction of full scale (0 to 1).
    std::array<float, 2> peak{};
    // Whether a sample of the channel reached full scale.
    std::array<bool, 2> clipped{};
    // How long the input has given digital silence up to now (every sample within one step of
    // zero), in seconds of audio; 0 once anything louder comes.
    double silentSeconds = 0;
    // Counts the deliveries: the same value means nothing came since the last look.
    std::uint64_t serial = 0;

    friend bool operator==(const InputLevels&, const InputLevels&) = default;
};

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
                          const base::AudioFormat& format);

// A piece of a delivery that starts at byte `position` of the stream, measured from its first
// whole frame; null data (a hole the server left) is silence.
BlockLevels measurePiece(const std::uint8_t* data, std::size_t bytes, std::int64_t position,
                         const base::AudioFormat& format);

// `later`, which came after `heard`, added to it: the louder peak of each channel, a clip in
// either, and the silence at the end of both together.
void addLevels(BlockLevels& heard, const BlockLevels& later);

// What a reader sees of `fresh` when it has not taken `shown` yet: the peaks and clips of both,
// so that a meter that looks less often than audio comes misses none.
InputLevels withUntaken(InputLevels fresh, const InputLevels& shown);

// Whether a meter that shows `shown` would show `fresh` otherwise: a peak moved by kShownStepDb
// or more above kShownFloorDb, a clip, silence began or ended, or the channels changed. A meter
// told only then has nothing to do while the input holds steady.
bool showsOtherwise(const InputLevels& fresh, const InputLevels& shown);

// The levels between the recorder's thread and one meter: each delivery is set against what the
// meter took last, and the meter is told once, until it takes them, of a delivery it would show
// otherwise. The peaks of deliveries it was not told of lie within a step of what it shows, and
// clips are always told, so a delivery told of replaces them: they hide no fall. Once it was told,
// peaks and clips gather until it takes them. Used under the caller's lock.
class LevelsHandOver {
  public:
    // A delivery that sounded as `levels`; true when the meter is to be told now.
    bool heard(const InputLevels& levels);
    // What the meter takes: the levels to show, from now on set against.
    InputLevels take();
    // Nothing held, nothing shown: a meter that comes back sees nothing from before.
    void reset() { *this = {}; }

  private:
    InputLevels levels_;
    InputLevels shown_;
    bool taken_ = true;  // the meter took the last delivery
    bool told_ = false;  // of levels it has not taken yet
};

// One input's levels, delivery by delivery, as a meter reads them: with the silence that runs up
// to each and a count of them.
class InputLevelsTracker {
  public:
    explicit InputLevelsTracker(const base::AudioFormat& format) : format_(format) {}

    // The levels after a delivery that sounded as `heard`.
    InputLevels next(const BlockLevels& heard);
    // Silence is counted afresh, as when a meter starts or stops showing the levels.
    void restart() { silentFrames_ = 0; }

  private:
    base::AudioFormat format_;
    std::int64_t silentFrames_ = 0;  // of digital silence, up to the last delivery
    std::uint64_t serial_ = 0;       // deliveries so far
};

}  // namespace velmora::dsp
