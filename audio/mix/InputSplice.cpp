#include "InputSplice.h"

#include <algorithm>

namespace velmora::audio {

InputSplice::InputSplice(int frameBytes, int rate)
    : frameBytes_(frameBytes), rate_(rate), origin_(rate) {}

std::int64_t InputSplice::frameAt(double time) const { return origin_.frameAt(time); }

void InputSplice::put(const std::uint8_t* data, std::size_t frames) {
    const std::size_t bytes = frames * std::size_t(frameBytes_);
    if (data)
        out_.insert(out_.end(), data, data + bytes);
    else
        out_.resize(out_.size() + bytes, 0);
    written_ += std::int64_t(frames);
}

void InputSplice::addOld(const std::uint8_t* data, std::size_t bytes, double capturedAt) {
    const std::size_t frames = bytes / std::size_t(frameBytes_);
    if (joined_ || oldEnded_ || frames == 0) return;
    origin_.follow(capturedAt, written_, frames);
    // Up to the new input's first frame, once that is known.
    std::size_t keep = frames;
    if (newStart_)
        keep = std::size_t(
            std::clamp<std::int64_t>(frameAt(*newStart_) - written_, 0, std::int64_t(frames)));
    put(data, keep);
    if (newStart_ && frameAt(*newStart_) <= written_) join();
}

void InputSplice::addNew(const std::uint8_t* data, std::size_t bytes, double capturedAt) {
    const std::size_t frames = bytes / std::size_t(frameBytes_);
    if (frames == 0) return;
    if (joined_) {
        // What still overlaps the old input's audio, past the new one's first delivery.
        const auto skip = std::size_t(std::min<std::int64_t>(toSkip_, std::int64_t(frames)));
        toSkip_ -= std::int64_t(skip);
        return put(data ? data + skip * std::size_t(frameBytes_) : nullptr, frames - skip);
    }
    if (!newStart_) newStart_ = capturedAt;
    if (data)
        waiting_.insert(waiting_.end(), data, data + frames * std::size_t(frameBytes_));
    else
        waiting_.resize(waiting_.size() + frames * std::size_t(frameBytes_), 0);
    // No timing of the old input at all, or it is done: the new one starts here.
    if (!origin_.known() || oldEnded_ || frameAt(*newStart_) <= written_) return join();
    // The old input is late for the moment of the join: it is not waited for longer.
    const double waited = double(waiting_.size() / std::size_t(frameBytes_)) / rate_;
    if (waited > kWaitSeconds) join();
}

void InputSplice::endOld(double endedAt) {
    if (!origin_.known() && !joined_) origin_.set(endedAt, written_);
    endOld();
}

void InputSplice::endOld() {
    oldEnded_ = true;
    if (newStart_) join();
}

void InputSplice::join() {
    if (joined_) return;
    joined_ = true;
    const std::int64_t at = origin_.known() ? frameAt(*newStart_) : written_;
    joinedAt_ = at;
    std::size_t skip = 0;
    if (at > written_) {
        silence_ = at - written_;
        put(nullptr, std::size_t(silence_));
    } else {
        overlap_ = written_ - at;
        skip = std::min(waiting_.size(), std::size_t(overlap_) * std::size_t(frameBytes_));
        toSkip_ = overlap_ - std::int64_t(skip / std::size_t(frameBytes_));
    }
    out_.insert(out_.end(), waiting_.begin() + std::ptrdiff_t(skip), waiting_.end());
    written_ += std::int64_t((waiting_.size() - skip) / std::size_t(frameBytes_));
    waiting_.clear();
}

void InputSplice::take(std::vector<std::uint8_t>& out) {
    out.insert(out.end(), out_.begin(), out_.end());
    out_.clear();
}

}  // namespace velmora::audio
