#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Fragments.h"
#include "Timeline.h"

namespace velmora::audio {

enum class CutKind { Pause, Resume, Stop };

// A click that cuts a recording, and when it came.
struct Click {
    CutKind kind;
    Clock::time_point at;
};

// The clicks that cut a recording (pause, resume, stop), from when they came until the server's
// clock places them, and the stop's tail: the audio up to the stop click, which the server still
// owes when it is clicked.
class Cuts {
  public:
    // How long a stop waits for the audio the server still owes up to the click.
    static constexpr Clock::duration kTailLimit = std::chrono::milliseconds(500);

    // A click of `kind` at `click`, asked at `now`.
    void ask(CutKind kind, Clock::time_point click, Clock::time_point now);
    // Clicks that the server's clock has not placed yet.
    bool waiting() const { return !waiting_.empty(); }
    bool stopping() const { return stopping_; }
    // Until when a stop waits for its tail.
    Clock::time_point tailDeadline() const { return stopAskedAt_ + kTailLimit; }

    // Places the waiting clicks in `timeline`, `frame` being the frame the server was capturing
    // at `now`: each click is that much earlier.
    void place(double frame, Clock::time_point now, int rate, Timeline& timeline);

  private:
    std::vector<Click> waiting_;  // in the order of the clicks
    bool stopping_ = false;
    Clock::time_point stopAskedAt_;
};

inline void Cuts::ask(CutKind kind, Clock::time_point click, Clock::time_point now) {
    waiting_.push_back({kind, click});
    if (kind == CutKind::Stop && !stopping_) {
        stopping_ = true;
        stopAskedAt_ = now;
    }
}

inline void Cuts::place(double frame, Clock::time_point now, int rate, Timeline& timeline) {
    for (const Click& cut : waiting_) {
        const double earlier = std::chrono::duration<double>(now - cut.at).count() * rate;
        const auto at = std::int64_t(std::llround(frame - earlier));
        switch (cut.kind) {
            case CutKind::Pause:
                timeline.pause(at);
                break;
            case CutKind::Resume:
                timeline.resume(at);
                break;
            case CutKind::Stop:
                timeline.stop(at);
                break;
        }
    }
    waiting_.clear();
}

}  // namespace velmora::audio
