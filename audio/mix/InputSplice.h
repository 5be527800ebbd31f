#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "CaptureTime.h"

namespace velmora::audio {

// Joins a recording to another input when the user switches while it runs: the input left goes
// on into the file until the moment the new one's first audio was captured, and the new one
// from there, so that nothing is heard twice and the file keeps the time. The moment is the
// server's timing of each delivery (when its first frame was captured), as in TwoInputMix.
//
// Where the new input's first audio overlaps what the old one already put in, the new one's
// overlapping frames are left out; where the old one stops short of it (it ended, or it is
// late by more than kWaitSeconds), silence fills the gap.
class InputSplice {
  public:
    InputSplice(int frameBytes, int rate);

    // Audio of the input being left, and of the new one: `bytes` (silence where `data` is null)
    // whose first frame was captured at `capturedAt`, seconds of a steady clock.
    void addOld(const std::uint8_t* data, std::size_t bytes, double capturedAt);
    void addNew(const std::uint8_t* data, std::size_t bytes, double capturedAt);
    // The old input ends (closed, or failed): nothing more comes from it. With `endedAt`, when
    // it stopped capturing, which places the join where none of its audio was timed.
    void endOld();
    void endOld(double endedAt);
    // Appends what goes into the file now.
    void take(std::vector<std::uint8_t>& out);

    // The new input has taken over: the old one may be closed.
    bool joined() const { return joined_; }
    // Frames of silence put in at the join, and frames of the new input left out before it.
    std::int64_t silence() const { return silence_; }
    std::int64_t overlap() const { return overlap_; }
    std::int64_t frames() const { return written_; }
    // Once joined: the frame at which the new input's first frame is, and how many of its frames
    // past what it delivered before the join are still to be left out.
    std::int64_t joinedAt() const { return joinedAt_; }
    std::int64_t stillToSkip() const { return toSkip_; }

  private:
    // Where a moment falls in the file, by the old input's timing.
    std::int64_t frameAt(double time) const;
    void put(const std::uint8_t* data, std::size_t frames);
    void join();

    int frameBytes_;
    double rate_;
    std::vector<std::uint8_t> out_;
    std::int64_t written_ = 0;  // frames in the file, from the old input's first on
    CaptureOrigin origin_;      // when the file's frame 0 was captured, by the old input's timing
    bool oldEnded_ = false;
    // The new input's audio until the join, and when its first frame was captured.
    std::vector<std::uint8_t> waiting_;
    std::optional<double> newStart_;
    bool joined_ = false;
    std::int64_t toSkip_ = 0;  // frames of the new input still to leave out
    std::int64_t joinedAt_ = 0;
    std::int64_t silence_ = 0, overlap_ = 0;
};

}  // namespace velmora::audio
