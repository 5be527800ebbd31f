#include "Delivery.h"

#include <algorithm>
#include <cmath>

namespace velmora::audio {

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double seconds(Usec d) { return double(d.count()) / 1e6; }

}  // namespace

void DeliveryPace::delivered(Clock::time_point now, Usec burst, double endFrame, Usec reported) {
    // A burst holding far more than the time since the last one is a backlog being caught up on
    // (after a stall, or read in large pieces while the server's clock is asked), not the
    // source's way: a run of them must not pass for the interval.
    const bool backlog = last_ != Clock::time_point{} &&
                         burst > 2 * std::chrono::duration_cast<Usec>(now - last_) + kJitter;
    last_ = now;
    lastFrame_ = endFrame;
    if (!backlog) bursts_[count_++ % bursts_.size()] = burst;
    std::array<Usec, 5> recent = bursts_;
    const std::size_t known = std::min(count_, recent.size());
    std::nth_element(recent.begin(), recent.begin() + std::ptrdiff_t(known / 2),
                     recent.begin() + std::ptrdiff_t(known));
    interval_ = std::min(std::max(recent[known / 2], reported), kLongestInterval);
}

double DeliveryPace::estimatedFrame(Clock::time_point now, int rate) const {
    if (last_ == Clock::time_point{}) return 0;
    return lastFrame_ + seconds(now - last_) * rate;
}

bool LossAccount::looksLate(Clock::time_point now, std::int64_t position, std::int64_t waiting,
                            Usec interval) const {
    if (!anchor_) return false;
    const double elapsed = seconds(now - anchor_->at);
    const double slack = (2 * seconds(interval) + kLateSeconds + kClockDrift * elapsed) * rate_;
    const double behind =
        anchor_->frame + elapsed * rate_ - double(position + waiting) / frameBytes_;
    return behind > slack;
}

bool LossAccount::mayCheck(Clock::time_point now, bool told) const {
    return anchor_ && !checking_ && (told || now - lastCheck_ >= kCheckSpacing);
}

Loss LossAccount::account(const ServerTiming& timing, std::int64_t position, Usec interval) {
    Loss loss;
    loss.skipped = skippedAhead(timing, position);
    loss.dropped = droppedBehind(timing, interval);
    if (loss.dropped > 0) loss.droppedBefore = *timing.writeIndex;
    lost_ += loss.bytes();
    anchor_ = Anchor{timing.at, timing.frame};
    return loss;
}

// PipeWire's read index ran past what was delivered: it skipped that much and counts it.
std::int64_t LossAccount::skippedAhead(const ServerTiming& timing, std::int64_t position) const {
    if (!timing.readIndex) return 0;
    const std::int64_t ahead = *timing.readIndex - position;
    // No more than the time recorded; a larger jump is not a skip.
    const double most = (seconds(timing.at - startedAt_) + 1) * rate_ * frameBytes_;
    if (ahead < frameBytes_ || double(ahead) > most) return 0;
    return ahead - ahead % frameBytes_;
}

// PulseAudio's clock fell behind the steady one: it dropped audio before counting it. A source
// that delivers in blocks moves its clock in steps of up to two intervals, unless more is waiting
// for this reader than the server can hold: then it dropped.
std::int64_t LossAccount::droppedBehind(const ServerTiming& timing, Usec interval) const {
    if (!anchor_ || !timing.readIndex || !timing.writeIndex) return 0;
    const double elapsed = seconds(timing.at - anchor_->at);
    const double lag = anchor_->frame + elapsed * rate_ - timing.frame;
    const bool overrun =
        timing.maxLength && timing.fragment &&
        *timing.writeIndex - *timing.readIndex + 2 * *timing.fragment >= *timing.maxLength;
    const double steps = overrun ? 0 : 2 * seconds(interval);
    const double floor = overrun ? kOverrunFloorSeconds : kLossFloorSeconds;
    if (lag <= (steps + floor + kClockDrift * elapsed) * rate_) return 0;
    return std::llround(lag) * frameBytes_;
}

}  // namespace velmora::audio
