#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "Fragments.h"

namespace velmora::audio {

// How one stream's audio comes in: the interval it delivers in, and where its server's clock
// stands by the last delivery.
class DeliveryPace {
  public:
    // The longest delivery interval that counts, so that a source whose deliveries stop is told
    // within seconds even after one large block (a backlog after a stall).
    static constexpr Usec kLongestInterval{4'000'000};
    // How much sooner than its length a delivery may follow the last and still be the source's.
    static constexpr Usec kJitter{5'000};

    // A delivery of `burst` of audio came at `now`, up to the stream's frame `endFrame`, while
    // the server reported its fragment as `reported`.
    void delivered(Clock::time_point now, Usec burst, double endFrame, Usec reported);

    // The interval this source delivers in: what a delivery holds, as the median of the last few
    // (a backlog taken after a stall, at once or in a run of large pieces, is not the source's
    // way), or the fragment the stream reports, whichever is longer. Zero before the first
    // delivery.
    Usec interval() const { return interval_; }
    // When the last delivery came; the epoch before the first.
    Clock::time_point last() const { return last_; }
    // Where the server's clock stands at `now` by the last delivery, for when it cannot be asked.
    double estimatedFrame(Clock::time_point now, int rate) const;

  private:
    std::array<Usec, 5> bursts_{};  // what the last deliveries held
    std::size_t count_ = 0;
    Usec interval_{0};
    Clock::time_point last_;
    double lastFrame_ = 0;
};

// The server's clock of a stream, read at a moment, and what the server says of its buffer.
struct ServerTiming {
    Clock::time_point at;
    double frame = 0;  // the stream's frame being captured at `at`
    // The server's byte counts of the stream; none where it marks them corrupt.
    std::optional<std::int64_t> readIndex, writeIndex;
    // The stream's buffer: what it may hold, and the fragment; none when unknown.
    std::optional<std::int64_t> maxLength, fragment;
};

// Audio the server lost while the reader was behind, in bytes of the stream.
struct Loss {
    // PipeWire skips such audio and counts it: its read index runs ahead of what was delivered.
    // Silence takes its place at once.
    std::int64_t skipped = 0;
    // PulseAudio drops it before counting: its clock falls behind the steady one. Silence takes
    // its place just before the server's byte `droppedBefore`.
    std::int64_t dropped = 0;
    std::int64_t droppedBefore = 0;

    std::int64_t bytes() const { return skipped + dropped; }
};

// Tells audio lost by one stream from its server's clock. The clock is read when something hints
// at a loss (a delivery much later than the source's interval explains, or the server's word), and
// at every cut; each reading is the anchor the next is measured from.
class LossAccount {
  public:
    // A hint is a delivery later than this beyond what the source's interval explains.
    static constexpr double kLateSeconds = 0.5;
    // A loss shorter than the floor, or than the drift two clocks may have had since the last
    // look, is not told from drift; a buffer that overran has no steps of its own.
    static constexpr double kLossFloorSeconds = 0.25;
    static constexpr double kOverrunFloorSeconds = 0.1;
    static constexpr double kClockDrift = 200e-6;
    // Hints are looked into at most this often.
    static constexpr Clock::duration kCheckSpacing = std::chrono::seconds(1);

    LossAccount(int frameBytes, int rate) : frameBytes_(frameBytes), rate_(rate) {}

    // The recording's first audio came at `now`.
    void started(Clock::time_point now) { startedAt_ = now; }

    // Whether a delivery at `now` hints at a loss: `position` bytes delivered so far and
    // `waiting` more come but not taken, the source delivering every `interval`.
    bool looksLate(Clock::time_point now, std::int64_t position, std::int64_t waiting,
                   Usec interval) const;
    // Whether a hint at `now` may be looked into: anchored, none being looked into, and the last
    // long enough ago (unless `told`: the server's word is always looked into).
    bool mayCheck(Clock::time_point now, bool told) const;
    void checking(Clock::time_point now) {
        checking_ = true;
        lastCheck_ = now;
    }
    void checked() { checking_ = false; }
    bool isChecking() const { return checking_; }

    // The server's clock was read: what it lost since the last reading, `position` bytes having
    // been delivered and the source delivering every `interval`. The reading is the new anchor.
    Loss account(const ServerTiming& timing, std::int64_t position, Usec interval);
    // All the audio lost in this recording so far.
    double lostSeconds() const { return double(lost_) / double(rate_ * frameBytes_); }

  private:
    struct Anchor {
        Clock::time_point at;
        double frame;
    };
    std::int64_t skippedAhead(const ServerTiming& timing, std::int64_t position) const;
    std::int64_t droppedBehind(const ServerTiming& timing, Usec interval) const;

    int frameBytes_, rate_;
    Clock::time_point startedAt_, lastCheck_;
    std::optional<Anchor> anchor_;
    bool checking_ = false;
    std::int64_t lost_ = 0;
};

}  // namespace velmora::audio
