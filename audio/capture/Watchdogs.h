#pragma once

#include <algorithm>
#include <chrono>

#include "Fragments.h"

namespace velmora::audio {

// How long a start waits for the first audio.
inline constexpr Clock::duration kStartLimit = std::chrono::milliseconds(5000);

// Tells an input that stopped delivering: nothing for 2 s, or for twice the interval it delivers
// in where that is longer.
class SilenceWatchdog {
  public:
    static constexpr Clock::duration kLeast = std::chrono::milliseconds(2000);

    enum class Verdict {
        Fed,           // audio came within the limit
        LookOnceMore,  // the limit passed: the loop turns once more without waiting first
        Silent,        // it passed, and the loop looked once more
    };

    // Something came from the input at `now`.
    void fed(Clock::time_point now) {
        last_ = now;
        lookingOnceMore_ = false;
    }
    static Clock::duration limit(Usec interval) {
        return std::max<Clock::duration>(kLeast, 2 * interval);
    }
    Clock::time_point deadline(Usec interval) const { return last_ + limit(interval); }
    // After this thread stood still (a stopped process, a slow disk) the poll that woke it may
    // have reported no audio while the server has been sending it all along: the limit is only
    // told once the loop has looked once more.
    Verdict verdict(Clock::time_point now, Usec interval) const {
        if (now - last_ < limit(interval)) return Verdict::Fed;
        return lookingOnceMore_ ? Verdict::Silent : Verdict::LookOnceMore;
    }
    void lookOnceMore() { lookingOnceMore_ = true; }
    bool looksOnceMore() const { return lookingOnceMore_; }

  private:
    Clock::time_point last_;
    bool lookingOnceMore_ = false;
};

// When the file's header is brought up to date and its data synced to disk: every 2 s, so that a
// crash or a power cut loses at most that.
class CheckpointPolicy {
  public:
    static constexpr Clock::duration kInterval = std::chrono::seconds(2);

    explicit CheckpointPolicy(Clock::time_point start = {}) : last_(start) {}
    bool due(Clock::time_point now) const { return now - last_ >= kInterval; }
    void done(Clock::time_point now) { last_ = now; }

  private:
    Clock::time_point last_;
};

}  // namespace velmora::audio
