#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace velmora::audio {

using Clock = std::chrono::steady_clock;
using Usec = std::chrono::microseconds;

// The capture fragment: how much audio the server gathers before it hands it over.
//
// Small until the first audio, because PipeWire with the default attributes sends it only after
// about 2 s, and again while a click waits for the audio up to it (a stop's tail, the last audio
// before a pause). While the input's levels are shown, 12.5 deliveries a second: within the 10 to
// 25 a second at which a peak meter looks smooth, and each one a wake-up of this thread.
inline constexpr Usec kOwedFragment{20'000};
inline constexpr Usec kLevelsFragment{80'000};
// Otherwise the server hands audio over this seldom, and a server or a program that dies takes up
// to this much with it: a quarter of a second. A source that follows the latency asked for (an
// ALSA input, a null source) delivers as seldom as this; a second at a time cost 0.012 s of CPU a
// minute less (bench/recording_cpu.sh: 0.020 against 0.032 s/min, 4.0 against 6.3 wake-ups/s) and
// lost up to a second of a take to a crash.
inline constexpr Usec kQuietFragment{250'000};

// How much audio the file's writer may hold before it writes: what a crash takes with it is the
// fragment still at the server and what the writer holds, and together they stay within
// kQuietFragment. A quiet fragment is written as it comes; smaller ones, two or more at a time.
inline constexpr Usec kHeldAudio = kQuietFragment - kLevelsFragment;

// The fragment a moment needs. `owed`: no audio has come yet, or audio up to a click is owed;
// `levelsShown`: something shows the input's levels live.
constexpr Usec fragmentFor(bool owed, bool levelsShown) {
    return owed ? kOwedFragment : levelsShown ? kLevelsFragment : kQuietFragment;
}

// Whether the loop leaves the server's deliveries of one stream waiting, to take several in one
// wake-up, and for how long.
//
// PulseAudio sends a sink's monitor every period of the sink, 10 ms or so, whatever fragment is
// asked for, and holds back what follows 16 pieces a client has not taken yet: pieces no larger
// than a third of the fragment are left to gather at the server, up to kPieces at a time, for
// about a fragment from the last delivery. Not where the server was seen to hold pieces back while
// they gathered (PipeWire sends the next only when the last is taken): gathering would only fall
// behind.
class Gathering {
  public:
    static constexpr std::size_t kPieces = 8;

    // A delivery was taken whose largest piece held `largest` of audio.
    void delivered(Usec largest);
    // The loop took `bytes` in `pieces` pieces in its last turn.
    void took(std::size_t bytes, std::size_t pieces);
    // A new turn of the loop at `now`. Notes whether the server held pieces back in the last
    // one (one piece after a wait long enough for several, at `bytesPerSecond`), and sets how
    // long pieces may gather from now: about `fragment`, the one both asked for and chosen by the
    // server, when `allowed` (no audio up to a click owed, no lost audio being measured).
    void turn(Clock::time_point now, Usec fragment, bool allowed, double bytesPerSecond);

    // How long pieces may gather now; zero when they do not.
    Usec window() const { return window_; }
    // Until when the loop leaves deliveries waiting; the epoch when it does not.
    Clock::time_point until(Clock::time_point lastDelivery) const {
        return window_ > Usec::zero() ? lastDelivery + window_ : Clock::time_point{};
    }

  private:
    std::array<Usec, 5> pieces_{};  // the largest piece of each of the last deliveries
    std::size_t deliveries_ = 0;
    Usec window_{0};
    Clock::time_point lastTake_;  // the loop turn that last took audio
    std::size_t bytesTaken_ = 0;  // since then, and in how many pieces
    std::size_t piecesTaken_ = 0;
    bool heldBack_ = false;
};

}  // namespace velmora::audio
