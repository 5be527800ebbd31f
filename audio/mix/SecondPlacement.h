#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "CaptureTime.h"

namespace velmora::audio {

// Where each delivery of a two-input mix lands, by the server's timing of it rather than by the
// order in which data arrived. The first input sets the mix's time (its frames go in one for
// one, and its timing says when the mix's frame 0 was captured); a block of the second captured
// at a moment lands at the frame the first captured at that moment.
//
// The first timings of a stream can be milliseconds off the ones that follow (the server's clock
// of it is not current yet): for kSettleSeconds from either input's first delivery, the second's
// offset is only averaged, and placed again by that once they have settled, if it is past
// kSettleStepSeconds. A jump past kJumpSeconds is placed at once, by whole frames. What is left is
// drift, for the DriftFollower.
class SecondPlacement {
  public:
    static constexpr double kSettleSeconds = 1.0;
    static constexpr double kSettleStepSeconds = 0.001;

    explicit SecondPlacement(double rate) : rate_(rate), origin_(rate) {}

    // Whether the first input's timing is known, from its own deliveries or the second's.
    bool timed() const { return origin_.known(); }
    // The mix's frame `frame` was captured at `capturedAt`: the first input's timing from one
    // moment, where it has none (it never came, or not soon).
    void timeFrom(double capturedAt, std::int64_t frame) { origin_.set(capturedAt, frame); }

    // A delivery of the first input, of `frames` captured at `capturedAt`, that would go in at
    // frame `end` of the mix. `starts`: its first, where the mix began without it, which then
    // starts where its time says: after `silence` frames, or with its first `skip` left out.
    struct First {
        std::size_t silence = 0;
        std::size_t skip = 0;
    };
    First placeFirst(std::int64_t end, std::size_t frames, double capturedAt, bool starts);

    // A delivery of the second input captured at `capturedAt`, whose next frame would land at
    // `landsAt` (a frame of the mix). `opening`: its first; `alone`: the first input ended.
    struct Second {
        std::size_t silence = 0;        // put in before it
        bool realigned = false;         // placed again by whole frames: no drift to learn from
        std::optional<double> drifted;  // the offset to follow as drift
    };
    Second placeSecond(double landsAt, double capturedAt, bool opening, bool alone);
    // Of the second input's next `frames`, how many are left out to place it.
    std::size_t skip(std::size_t frames);

    // The second input's frames left out, and put in as silence, past its opening: what
    // drift alone never needs.
    std::int64_t dropped() const { return dropped_; }
    std::int64_t padded() const { return padded_; }

  private:
    bool settlingAt(double capturedAt) const;

    double rate_;
    CaptureOrigin origin_;  // when the mix's frame 0 was captured, by the first input's timing
    // When each input's first delivery was captured.
    std::optional<double> firstSince_, secondSince_;
    double settleOffset_ = 0;  // the second input's offset while the timings settle, averaged
    int settleCount_ = 0;
    std::int64_t toDrop_ = 0;  // of the second input's frames still to come, left out
    std::int64_t dropped_ = 0, padded_ = 0;
};

}  // namespace velmora::audio
