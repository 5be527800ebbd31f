#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "audio/capture/StreamClock.h"

namespace velmora::audio {

// How long a mix or a splice waits for an input that has not sent its audio for a moment yet.
inline constexpr double kWaitSeconds = 0.3;

// When frame 0 of a recording was captured, by one input's timing: each delivery's capture time
// (the server's timing of its first frame) less the frames before it. The timings jitter by a
// millisecond or so and the clock does not, so they are followed smoothly, over
// kSmoothingSeconds of audio; a jump past kJumpSeconds is taken at once.
class CaptureOrigin {
  public:
    static constexpr double kSmoothingSeconds = 1.0;

    explicit CaptureOrigin(double rate) : rate_(rate) {}

    bool known() const { return known_; }
    // Seconds of the steady clock the timings are in.
    double seconds() const { return origin_; }
    // Where a moment falls, as a frame of the recording.
    std::int64_t frameAt(double time) const { return std::llround((time - origin_) * rate_); }

    // Known from one moment alone: `frame` was captured at `capturedAt`.
    void set(double capturedAt, std::int64_t frame) {
        origin_ = capturedAt - double(frame) / rate_;
        known_ = true;
    }
    // A delivery of `frames`, whose first frame is `frame` of the recording, captured at
    // `capturedAt`; taken at once where `atOnce`, or where the origin was not known yet.
    void follow(double capturedAt, std::int64_t frame, std::size_t frames, bool atOnce = false) {
        const double origin = capturedAt - double(frame) / rate_;
        if (!known_ || atOnce || std::abs(origin - origin_) > kJumpSeconds) {
            origin_ = origin;
            known_ = true;
            return;
        }
        const double block = double(frames) / rate_;
        origin_ += (origin - origin_) * (1 - std::exp(-block / kSmoothingSeconds));
    }

  private:
    double rate_;
    bool known_ = false;
    double origin_ = 0;
};

}  // namespace velmora::audio
