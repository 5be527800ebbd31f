/*
 * Decodes deliveries to float samples, places them on a timeline counted in frames of the mix, and
 * queues them per input until take() sums what can go out. The second input's frames pass through
 * the follower on the way, and wait in a list of their own while the timeline has no start. mixed_
 * plus an input's queued frames says where its next delivery goes, so consuming from the queues
 * and advancing mixed_ belong together. With an echo stage present, take() sends both queues
 * through it first and returns to the plain sum once an input has ended.
 */
#include "TwoInputMix.h"

#include <algorithm>

namespace velmora::audio {

std::unique_ptr<TwoInputMix> TwoInputMix::create(const base::AudioFormat& format, int quality) {
    if (!format.supported()) return nullptr;
    auto resampler =
        dsp::Resampler::create(format.channels, format.sampleRate, format.sampleRate, quality);
    if (!resampler) return nullptr;
    return std::unique_ptr<TwoInputMix>(new TwoInputMix(format, std::move(resampler)));
}

TwoInputMix::TwoInputMix(const base::AudioFormat& format, std::unique_ptr<dsp::Resampler> resampler)
    : format_(format),
      placement_(format.sampleRate),
      follower_(format.channels, std::move(resampler)),
      sum_(format) {}

void TwoInputMix::add(Input input, const std::uint8_t* data, std::size_t bytes, double capturedAt) {
    PendingFrames& into = pending(input);
    // The division drops a trailing part of a frame: with 4-byte frames, 1922 bytes give 480.
    const std::size_t frames = bytes / std::size_t(format_.frameBytes());
    if (into.ended || frames == 0) return;
    into.largest = std::max(into.largest, frames);
    sum_.decode(data, frames, decoded_);
    if (input == Input::First) return addFirst(decoded_.data(), frames, capturedAt);
    addSecond(decoded_.data(), frames, capturedAt);
}

void TwoInputMix::addFirst(const float* samples, std::size_t frames, double capturedAt) {
    PendingFrames& first = pending(Input::First);
    const auto channels = std::size_t(format_.channels);
    // Worked out before anything is appended: 48000 frames mixed and 480 queued put this delivery
    // at frame 48480.
    const std::int64_t end = mixed_ + std::int64_t(first.frames(format_.channels));
    const SecondPlacement::First place =
        placement_.placeFirst(end, frames, capturedAt, !first.started);
    first.started = true;
    first.appendSilence(place.silence * channels);
    first.append(samples + place.skip * channels, (frames - place.skip) * channels);
    // The second input may have waited for this one's timing.
    if (!waiting_.empty()) placeWaiting();
}

void TwoInputMix::addSecond(const float* samples, std::size_t frames, double capturedAt) {
    const auto channels = std::size_t(format_.channels);
    if (!placement_.timed()) {
        // Held for the first input's timing, unless that does not come soon.
        waiting_.push_back({std::vector<float>(samples, samples + frames * channels), capturedAt});
        std::size_t waited = 0;
        for (const Waiting& block : waiting_) waited += block.samples.size() / channels;
        if (!pending(Input::First).ended && double(waited) < kWaitSeconds * format_.sampleRate)
            return;
        return placeWaiting();
    }
    PendingFrames& second = pending(Input::Second);
    const SecondPlacement::Second place = placement_.placeSecond(
        secondLandsAt(), capturedAt, !second.started, pending(Input::First).ended);
    second.started = true;
    if (place.realigned) follower_.realigned();
    if (place.drifted) follower_.follow(*place.drifted, capturedAt);
    second.appendSilence(place.silence * channels);
    // Asked only after placeSecond(), which may have just decided to leave frames out.
    const std::size_t skip = placement_.skip(frames);
    follower_.feed(samples + skip * channels, frames - skip, second.samples);
}

void TwoInputMix::placeWaiting() {
    if (!placement_.timed()) placement_.timeFrom(waiting_.front().capturedAt, mixed_);
    std::vector<Waiting> waiting;
    // Emptied before the loop, so that addSecond() can't change the list being walked and the next
    // addFirst() has nothing to place twice.
    waiting.swap(waiting_);
    const auto channels = std::size_t(format_.channels);
    for (Waiting& block : waiting)
        addSecond(block.samples.data(), block.samples.size() / channels, block.capturedAt);
}

// With 48000 frames mixed, 960 queued and 16 held, the next one lands at 48976.
double TwoInputMix::secondLandsAt() const {
    // The frames the resampler holds still, which come out before the next one.
    return double(mixed_) + double(pending_[1].frames(format_.channels)) + follower_.held();
}

void TwoInputMix::end(Input input) {
    PendingFrames& ended = pending(input);
    if (ended.ended) return;
    ended.ended = true;
    if (input == Input::First) {
        // Nothing to wait for any more: what the second input sent goes in as it is.
        if (!placement_.timed() && !waiting_.empty()) placeWaiting();
        return;
    }
    // Blocks still held for the first input's timing are discarded, so a later addFirst() does not
    // place them.
    waiting_.clear();
    follower_.finish(ended.samples);
}

std::size_t TwoInputMix::mixable() {
    if (!placement_.timed()) return 0;
    const int channels = format_.channels;
    PendingFrames& first = pending(Input::First);
    PendingFrames& second = pending(Input::Second);
    // An input that lags the other by more than the wait is silence meanwhile; one that has
    // started lags only by stalling (a first input that stalls is ended by the recorder).
    auto fill = [&](PendingFrames& lagging, const PendingFrames& ahead, bool counts) {
        const std::size_t wait = std::size_t(kWaitSeconds * format_.sampleRate) + lagging.largest;
        const std::size_t have = lagging.frames(channels), want = ahead.frames(channels);
        // Also keeps the unsigned subtraction below from wrapping. With 2000 frames here, 15000
        // ahead and a wait of 10000, 3000 of silence go in, which leaves the lag at exactly the
        // wait.
        if (want <= have + wait) return;
        const std::size_t missing = want - wait - have;
        lagging.appendSilence(missing * std::size_t(channels));
        if (counts) padded_ += std::int64_t(missing);
    };
    if (!first.ended && !second.ended) {
        fill(second, first, second.started);
        if (!first.started) fill(first, second, false);
        return std::min(first.frames(channels), second.frames(channels));
    }
    // The input still running sets the pace: if it has 480 frames and the ended one 100 left, all
    // 480 can go out, the last 380 from the running input alone.
    if (!first.ended) return first.frames(channels);
    if (!second.ended) return second.frames(channels);
    // The longer queue decides, so that neither tail is cut off.
    return std::max(first.frames(channels), second.frames(channels));
}

void TwoInputMix::cancelEcho(bool on) {
    if (echo_) return echo_->setOn(on);
    if (!on || pending(Input::First).ended || pending(Input::Second).ended) return;
    std::string reason;
    echo_ = EchoStage::create(format_, true, reason);
    if (!echo_ && echoFailure_.empty()) echoFailure_ = reason;
}

std::string TwoInputMix::takeEchoFailure() {
    // echoFailure_ stays set once told, so a later failure neither replaces it nor is reported.
    if (echoFailureTold_ || echoFailure_.empty()) return {};
    echoFailureTold_ = true;
    return echoFailure_;
}

bool TwoInputMix::takeThroughEcho(std::vector<std::uint8_t>& out) {
    PendingFrames& first = pending(Input::First);
    PendingFrames& second = pending(Input::Second);
    const bool both = !first.ended && !second.ended;
    if (both) {
        // Called before the data pointers are read, since it may append silence to a queue.
        const std::size_t frames = mixable();
        const std::size_t samples = frames * std::size_t(format_.channels);
        echo_->push(first.data(), second.data(), frames);
        first.consume(samples);
        second.consume(samples);
        // Counted when pushed, not when the stage gives them out: these frames have left the
        // queues, and placement would put the next delivery too early without them.
        mixed_ += std::int64_t(frames);
    } else {
        // What the stage still holds has to come out before take() sums the frames left in the
        // queues, or the two would swap places.
        echo_->flush();
    }
    if (const std::size_t ready = echo_->ready(); ready > 0) {
        echoHeard_.resize(ready * std::size_t(format_.channels));
        echoPlayed_.resize(echoHeard_.size());
        echo_->take(ready, echoHeard_.data(), echoPlayed_.data());
        sum_.add(echoHeard_.data(), echoHeard_.size(), echoPlayed_.data(), echoPlayed_.size(),
                 ready, out);
    }
    // Read before the reset below, which destroys the stage and its message.
    if (!echo_->failure().empty() && echoFailure_.empty()) echoFailure_ = echo_->failure();
    // Off and emptied, it leaves the path: no copy, no delay.
    if (!both || echo_->idle()) echo_.reset();
    // False lets the same take() go on to the plain sum.
    return both;
}

void TwoInputMix::take(std::vector<std::uint8_t>& out) {
    // The microphone's echo cancelled first, where it is: a step of its own before the sum.
    if (echo_ && takeThroughEcho(out)) return;
    const std::size_t frames = mixable();
    if (frames == 0) return;
    // Both where both have frames; where one ended, the other alone, and past both silence.
    PendingFrames& first = pending(Input::First);
    PendingFrames& second = pending(Input::Second);
    const std::size_t samples = frames * std::size_t(format_.channels);
    // An ended input may hold fewer samples than the mix takes, so each is read and consumed only
    // as far as it goes.
    const std::size_t firstHas = std::min(samples, first.count());
    const std::size_t secondHas = std::min(samples, second.count());
    sum_.add(first.data(), firstHas, second.data(), secondHas, frames, out);
    first.consume(firstHas);
    second.consume(secondHas);
    mixed_ += std::int64_t(frames);
}

}  // namespace velmora::audio
