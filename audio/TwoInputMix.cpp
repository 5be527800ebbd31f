#include "TwoInputMix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/Log.h"

namespace velmora::audio {

namespace {

// The resampler's ratio is set as this many output frames to a number of input frames near it:
// steps of 15 parts per million, a hundredth of what one hears as a change of pitch. Larger
// terms than 65535 speexdsp cannot always take (storage::Resampler::setRatio).
constexpr std::uint32_t kRatioOut = 65521;
// How fast the first input's timing follows its deliveries: it jitters, the clock does not.
constexpr double kOriginSmoothingSeconds = 1.0;
// Samples converted at a time.
constexpr std::size_t kRun = 32;

}  // namespace

std::unique_ptr<TwoInputMix> TwoInputMix::create(const storage::AudioFormat& format, int quality) {
    if (!format.supported()) return nullptr;
    auto resampler =
        storage::Resampler::create(format.channels, format.sampleRate, format.sampleRate, quality);
    if (!resampler) return nullptr;
    return std::unique_ptr<TwoInputMix>(new TwoInputMix(format, std::move(resampler)));
}

TwoInputMix::TwoInputMix(const storage::AudioFormat& format,
                         std::unique_ptr<storage::Resampler> resampler)
    : format_(format),
      resampler_(std::move(resampler)),
      limiter_(format.channels, format.sampleRate),
      ratioIn_(kRatioOut) {
    // Enough for the filter's whole reach before the frame it joins at: the frames it holds back
    // and as many again behind them.
    primeFrames_ = 2 * std::size_t(std::max(0, resampler_->inputLatency()));
}

void TwoInputMix::Pending::consume(std::size_t count) {
    head += count;
    if (head == samples.size()) {
        samples.clear();
        head = 0;
    } else if (head >= samples.size() / 2) {
        // Moves what is left once it is no more than what went before it: each sample is moved
        // at most once, on average.
        samples.erase(samples.begin(), samples.begin() + std::ptrdiff_t(head));
        head = 0;
    }
}

void TwoInputMix::decode(const std::uint8_t* data, std::size_t frames) {
    decoded_.resize(frames * std::size_t(format_.channels));
    if (!data) {
        std::fill(decoded_.begin(), decoded_.end(), 0.0f);
        return;
    }
    if (format_.bitsPerSample == 8) {
        for (std::size_t i = 0; i < decoded_.size(); ++i)
            decoded_[i] = (float(data[i]) - 128) / 128;
        return;
    }
    // In runs of a fixed length, which the compiler takes several samples to an instruction.
    const std::size_t count = decoded_.size();
    std::size_t i = 0;
    for (std::int16_t run[kRun]; i + kRun <= count; i += kRun) {
        std::memcpy(run, data + 2 * i, sizeof run);
        for (std::size_t j = 0; j < kRun; ++j) decoded_[i + j] = float(run[j]) * (1.0f / 32768);
    }
    for (; i < count; ++i) {
        std::int16_t value;
        std::memcpy(&value, data + 2 * i, sizeof value);
        decoded_[i] = float(value) * (1.0f / 32768);
    }
}

void TwoInputMix::add(Input input, const std::uint8_t* data, std::size_t bytes, double capturedAt) {
    Pending& into = pending(input);
    const std::size_t frames = bytes / std::size_t(format_.frameBytes());
    if (into.ended || frames == 0) return;
    into.largest = std::max(into.largest, frames);
    decode(data, frames);
    if (input == Input::First) return addFirst(decoded_.data(), frames, capturedAt);
    addSecond(decoded_.data(), frames, capturedAt);
}

void TwoInputMix::addFirst(const float* samples, std::size_t frames, double capturedAt) {
    Pending& first = pending(Input::First);
    const auto channels = std::size_t(format_.channels);
    const double rate = format_.sampleRate;
    if (!timed_) {
        firstOrigin_ =
            capturedAt - double(mixed_ + std::int64_t(first.frames(format_.channels))) / rate;
        timed_ = true;
    }
    std::size_t skip = 0;
    if (!first.started) {
        // The mix began without it (it came late): it starts where its time says.
        first.started = true;
        const auto at = std::int64_t(std::llround((capturedAt - firstOrigin_) * rate));
        const std::int64_t end = mixed_ + std::int64_t(first.frames(format_.channels));
        if (at > end) first.appendSilence(std::size_t(at - end) * channels);
        if (at < end) skip = std::min(std::size_t(end - at), frames);
    }
    const std::int64_t frame =
        mixed_ + std::int64_t(first.frames(format_.channels)) - std::int64_t(skip);
    const double origin = capturedAt - double(frame) / rate;
    const double blockSeconds = double(frames) / rate;
    if (!firstSince_) firstSince_ = capturedAt;
    // A jump no jitter explains (its first deliveries were a backlog the server held, or it lost
    // some audio) is taken at once rather than smoothed in over seconds, and so is every timing
    // while the server's clock of the stream settles.
    if (std::abs(origin - firstOrigin_) > kRealignSeconds ||
        capturedAt < *firstSince_ + kSettleSeconds)
        firstOrigin_ = origin;
    firstOrigin_ +=
        (origin - firstOrigin_) * (1 - std::exp(-blockSeconds / kOriginSmoothingSeconds));
    first.append(samples + skip * channels, (frames - skip) * channels);
    // The second input may have waited for this one's timing.
    if (!waiting_.empty()) {
        std::vector<Waiting> waiting;
        waiting.swap(waiting_);
        for (Waiting& block : waiting)
            addSecond(block.samples.data(), block.samples.size() / channels, block.capturedAt);
    }
}

void TwoInputMix::addSecond(const float* samples, std::size_t frames, double capturedAt) {
    const auto channels = std::size_t(format_.channels);
    const double rate = format_.sampleRate;
    if (!timed_) {
        // Held for the first input's timing, unless that does not come soon.
        waiting_.push_back({std::vector<float>(samples, samples + frames * channels), capturedAt});
        std::size_t waited = 0;
        for (const Waiting& block : waiting_) waited += block.samples.size() / channels;
        if (!pending(Input::First).ended && double(waited) < kWaitSeconds * rate) return;
        firstOrigin_ = waiting_.front().capturedAt - double(mixed_) / rate;
        timed_ = true;
        std::vector<Waiting> waiting;
        waiting.swap(waiting_);
        for (Waiting& block : waiting)
            addSecond(block.samples.data(), block.samples.size() / channels, block.capturedAt);
        return;
    }
    Pending& second = pending(Input::Second);
    const double offset = firstOrigin_ + (secondLandsAt() - double(toDrop_)) / rate - capturedAt;
    const bool opening = !second.started;
    second.started = true;
    if (!secondSince_) secondSince_ = capturedAt;
    // The first timings of a stream can be milliseconds off the ones that follow (the server's
    // clock of it is not current yet). While either input's settle, the second's offset is only
    // averaged; once they have, it is placed again by that, if it is past kSettleStepSeconds.
    const bool settling = capturedAt < *secondSince_ + kSettleSeconds ||
                          (firstSince_ && capturedAt < *firstSince_ + kSettleSeconds);
    if (settling && !opening && std::abs(offset) <= kRealignSeconds) {
        settleOffset_ = settleCount_ == 0 ? offset : settleOffset_ + (offset - settleOffset_) / 4;
        ++settleCount_;
    }
    bool placing = opening;
    double placeBy = offset;
    if (!settling && settleCount_ > 0) {
        placing = std::abs(settleOffset_) > kSettleStepSeconds;
        placeBy = settleOffset_;
        settleCount_ = 0;
        drift_.realigned();
    }
    if (placing || std::abs(offset) > kRealignSeconds) {
        // Its first delivery, its timing settled, or a jump no drift explains (it stalled, or the
        // server lost some of it): placed where its time says, by whole frames.
        const bool jumped = std::abs(offset) > kRealignSeconds;
        const bool counts = jumped && !opening && !settling;
        const auto shift = std::int64_t(std::llround((jumped ? offset : placeBy) * rate));
        if (shift > 0) {
            toDrop_ += shift;
            if (counts) dropped_ += shift;
        } else if (shift < 0) {
            const std::int64_t pad = std::min(-shift, toDrop_);
            toDrop_ -= pad;
            second.appendSilence(std::size_t(-shift - pad) * channels);
            if (counts) padded_ += -shift - pad;
        }
        if (!opening) drift_.realigned();
    } else if (!settling && !pending(Input::First).ended) {
        followSecond(offset, capturedAt);
    }
    const auto skip = std::size_t(std::min<std::int64_t>(toDrop_, std::int64_t(frames)));
    toDrop_ -= std::int64_t(skip);
    feedSecond(samples + skip * channels, frames - skip);
}

double TwoInputMix::secondLandsAt() const {
    const Pending& second = pending_[1];
    // The frames the resampler holds still, which come out before the next one.
    return double(mixed_) + double(second.frames(format_.channels)) + secondHeld();
}

double TwoInputMix::secondHeld() const {
    if (!resampling_) return 0;
    const auto held = std::max<std::int64_t>(
        0, std::int64_t(resampler_->inputLatency()) - std::int64_t(primedOwed_));
    return double(held) / resampler_->ratio();
}

void TwoInputMix::feedSecond(const float* samples, std::size_t frames) {
    if (frames == 0) return;
    if (leaving_ && leaveResampler(samples, frames)) return;
    if (!resampling_) return copySecond(samples, frames);
    keepResampled(scratch_.data(), resample(samples, frames));
}

// Copied as it comes; its last frames are kept for priming the resampler should it join.
void TwoInputMix::copySecond(const float* samples, std::size_t frames) {
    const auto channels = std::size_t(format_.channels);
    pending(Input::Second).append(samples, frames * channels);
    const std::size_t keep = primeFrames_ * channels;
    if (frames * channels >= keep) {
        recent_.assign(samples + frames * channels - keep, samples + frames * channels);
        return;
    }
    recent_.insert(recent_.end(), samples, samples + frames * channels);
    if (recent_.size() > keep) recent_.erase(recent_.begin(), recent_.end() - std::ptrdiff_t(keep));
}

// Puts `frames` through the resampler; what came out is in scratch_, its frames returned.
std::size_t TwoInputMix::resample(const float* samples, std::size_t frames) {
    const auto channels = std::size_t(format_.channels);
    std::size_t produced = 0;
    scratch_.resize(resampler_->outputFor(frames) * channels);
    while (frames > 0) {
        if (scratch_.size() < (produced + resampler_->outputFor(frames)) * channels)
            scratch_.resize((produced + resampler_->outputFor(frames)) * channels);
        const storage::Resampler::Step step =
            resampler_->process(samples, frames, scratch_.data() + produced * channels,
                                scratch_.size() / channels - produced);
        produced += step.produced;
        if (step.consumed == 0 && step.produced == 0) break;
        samples += step.consumed * channels;
        frames -= step.consumed;
    }
    return produced;
}

// What the resampler gave, less what it gave for the frames it was primed with.
void TwoInputMix::keepResampled(const float* samples, std::size_t frames) {
    const auto channels = std::size_t(format_.channels);
    const std::size_t owed = std::min(primedOwed_, frames);
    primedOwed_ -= owed;
    pending(Input::Second).append(samples + owed * channels, (frames - owed) * channels);
}

void TwoInputMix::followSecond(double offset, double at) {
    double trim = drift_.update(offset, at);
    if (!resampling_) {
        // Copied, an offset stays as it is. It is drift where the clocks' slopes say they differ,
        // never where they say they agree, and in between once it passes kJoinSeconds.
        if (clockShared_ || drift_.clocksAgree()) return;
        if (!drift_.clocksDiffer() && std::abs(drift_.quickOffset()) < kJoinSeconds) return;
        joinResampler();
        if (!resampling_) return;
        // What the loop learnt while nothing followed its trim is no guide.
        drift_.realigned();
        trim = drift_.update(offset, at);
    }
    // At 1 until the frames it was primed with are out, so that as many come out as went in.
    if (primedOwed_ > 0) return;
    auto in = std::uint32_t(std::llround(double(kRatioOut) * (1 + trim)));
    const bool calm = in == kRatioOut && std::abs(drift_.smoothedOffset()) < kJoinSeconds / 4 &&
                      !drift_.clocksDiffer();
    // Never 1 while it runs: speexdsp keeps the ratio in lowest terms, and at 1/1 the fraction
    // of a frame its position stood at is lost, a step one hears on a tone. A step to the side
    // the trim leans to keeps it.
    if (in == kRatioOut) in = trim < 0 ? kRatioOut - 1 : kRatioOut + 1;
    if (in != ratioIn_ && resampler_->setRatio(in, kRatioOut)) ratioIn_ = in;
    // Near 1, and on time, for long enough: the clocks keep together again.
    if (!calm) {
        calmSince_ = -1;
        leaving_ = false;
        return;
    }
    if (calmSince_ < 0) calmSince_ = at;
    leaving_ = at - calmSince_ >= kLeaveSeconds;
}

// From the next frame on, the second input goes through the resampler at the ratio 1. It is
// primed with the frames just copied (silence before the first), whose own output is left out:
// at the ratio 1 the resampler gives one frame for each, so the next frame comes out right after
// the last one copied, a sample of the same filter's output.
void TwoInputMix::joinResampler() {
    if (!resampler_->reset()) {
        qCWarning(log::mix,
                  "the resampler of the second input could not be reset; its clock "
                  "is not followed");
        return;
    }
    const auto channels = std::size_t(format_.channels);
    resampling_ = true;
    ratioIn_ = kRatioOut;
    calmSince_ = -1;
    leaving_ = false;
    primeFrames_ = 2 * std::size_t(std::max(0, resampler_->inputLatency()));
    std::vector<float> prime(primeFrames_ * channels, 0.0f);
    const std::size_t have = std::min(recent_.size(), prime.size());
    std::copy(recent_.end() - std::ptrdiff_t(have), recent_.end(),
              prime.end() - std::ptrdiff_t(have));
    const std::size_t produced = resample(prime.data(), primeFrames_);
    primedOwed_ = primeFrames_ - std::min(produced, primeFrames_);
    recent_.clear();
    qCInfo(log::mix,
           "the second input runs %.1f ms off the first: it is resampled from here, following "
           "its clock",
           drift_.smoothedOffset() * 1e3);
}

// The resampler leaves, its ratio a step from 1: what it still owes for the frames given to it so
// far comes out first, then its output for the frames of this delivery fades into the frames
// themselves over kFadeFrames, and the rest is copied. The two differ by the fraction of a frame
// the resampler's position stood at, which the fade takes in. False, the resampler staying, when
// this delivery is too short for that.
bool TwoInputMix::leaveResampler(const float* samples, std::size_t frames) {
    const auto channels = std::size_t(format_.channels);
    const auto owed = std::size_t(std::llround(secondHeld()));
    if (frames < owed + kFadeFrames + std::size_t(resampler_->inputLatency())) return false;
    const std::size_t produced = resample(samples, frames);
    if (produced < owed + kFadeFrames) {
        keepResampled(scratch_.data(), produced);
        return true;
    }
    leaving_ = false;
    resampling_ = false;
    calmSince_ = -1;
    qCInfo(log::mix,
           "the second input's clock keeps with the first's again: it is copied "
           "from here");
    Pending& second = pending(Input::Second);
    second.append(scratch_.data(), owed * channels);
    for (std::size_t f = 0; f < kFadeFrames; ++f) {
        const float toward = float(f + 1) / float(kFadeFrames + 1);
        for (std::size_t c = 0; c < channels; ++c)
            scratch_[(owed + f) * channels + c] =
                scratch_[(owed + f) * channels + c] * (1 - toward) +
                samples[f * channels + c] * toward;
    }
    second.append(scratch_.data() + owed * channels, kFadeFrames * channels);
    copySecond(samples + kFadeFrames * channels, frames - kFadeFrames);
    return true;
}

void TwoInputMix::end(Input input) {
    Pending& ended = pending(input);
    if (ended.ended) return;
    ended.ended = true;
    if (input == Input::First) {
        // Nothing to wait for any more: what the second input sent goes in as it is.
        if (!timed_ && !waiting_.empty()) addSecond(nullptr, 0, waiting_.front().capturedAt);
        return;
    }
    waiting_.clear();
    if (!resampling_) return;
    // What the resampler still holds of the second input's last frames.
    const auto channels = std::size_t(format_.channels);
    scratch_.resize((std::size_t(resampler_->inputLatency()) * 2 + 16) * channels);
    keepResampled(scratch_.data(), resampler_->finish(scratch_.data(), scratch_.size() / channels));
}

std::size_t TwoInputMix::mixable() {
    if (!timed_) return 0;
    const int channels = format_.channels;
    Pending& first = pending(Input::First);
    Pending& second = pending(Input::Second);
    // An input that lags the other by more than the wait is silence meanwhile; one that has
    // started lags only by stalling (a first input that stalls is ended by the recorder).
    auto fill = [&](Pending& lagging, const Pending& ahead, bool counts) {
        const std::size_t wait = std::size_t(kWaitSeconds * format_.sampleRate) + lagging.largest;
        const std::size_t have = lagging.frames(channels), want = ahead.frames(channels);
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
    if (!first.ended) return first.frames(channels);
    if (!second.ended) return second.frames(channels);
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
    if (echoFailureTold_ || echoFailure_.empty()) return {};
    echoFailureTold_ = true;
    return echoFailure_;
}

bool TwoInputMix::takeThroughEcho(std::vector<std::uint8_t>& out) {
    Pending& first = pending(Input::First);
    Pending& second = pending(Input::Second);
    const bool both = !first.ended && !second.ended;
    if (both) {
        const std::size_t frames = mixable();
        const std::size_t samples = frames * std::size_t(format_.channels);
        echo_->push(first.data(), second.data(), frames);
        first.consume(samples);
        second.consume(samples);
        mixed_ += std::int64_t(frames);
    } else {
        echo_->flush();
    }
    if (const std::size_t ready = echo_->ready(); ready > 0) {
        echoHeard_.resize(ready * std::size_t(format_.channels));
        echoPlayed_.resize(echoHeard_.size());
        echo_->take(ready, echoHeard_.data(), echoPlayed_.data());
        sum(echoHeard_.data(), echoPlayed_.data(), ready, out);
    }
    if (!echo_->failure().empty() && echoFailure_.empty()) echoFailure_ = echo_->failure();
    if (both) return true;
    echo_.reset();
    return false;
}

void TwoInputMix::sum(const float* a, const float* b, std::size_t frames,
                      std::vector<std::uint8_t>& out) {
    const std::size_t samples = frames * std::size_t(format_.channels);
    sum_.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) sum_[i] = a[i] + b[i];
    limiter_.process(sum_.data(), frames);
    encode(sum_.data(), frames, out);
}

void TwoInputMix::take(std::vector<std::uint8_t>& out) {
    // The microphone's echo cancelled first, where it is: a step of its own before the sum.
    if (echo_ && takeThroughEcho(out)) return;
    const std::size_t frames = mixable();
    if (frames == 0) return;
    const auto channels = std::size_t(format_.channels);
    const std::size_t samples = frames * channels;
    std::vector<float>& mix = sum_;
    mix.resize(samples);
    // Both where both have frames; where one ended, the other alone, and past both silence.
    Pending& first = pending(Input::First);
    Pending& second = pending(Input::Second);
    const std::size_t firstHas = std::min(samples, first.count());
    const std::size_t secondHas = std::min(samples, second.count());
    const std::size_t both = std::min(firstHas, secondHas);
    const float* a = first.data();
    const float* b = second.data();
    std::size_t i = 0;
    for (; i + kRun <= both; i += kRun)
        for (std::size_t j = 0; j < kRun; ++j) mix[i + j] = a[i + j] + b[i + j];
    for (; i < both; ++i) mix[i] = a[i] + b[i];
    const float* rest = firstHas > both ? a : b;
    const std::size_t restEnds = std::max(firstHas, secondHas);
    std::copy(rest + both, rest + restEnds, mix.begin() + std::ptrdiff_t(both));
    std::fill(mix.begin() + std::ptrdiff_t(restEnds), mix.end(), 0.0f);
    first.consume(firstHas);
    second.consume(secondHas);
    limiter_.process(mix.data(), frames);
    encode(mix.data(), frames, out);
    mixed_ += std::int64_t(frames);
}

void TwoInputMix::encode(const float* samples, std::size_t frames,
                         std::vector<std::uint8_t>& out) const {
    const std::size_t count = frames * std::size_t(format_.channels);
    const std::size_t at = out.size();
    if (format_.bitsPerSample == 8) {
        out.resize(at + count);
        for (std::size_t i = 0; i < count; ++i)
            out[at + i] = std::uint8_t(std::clamp(std::lrint(samples[i] * 128) + 128, 0L, 255L));
        return;
    }
    out.resize(at + 2 * count);
    // Rounded without a call or a branch for each sample, halves up: moved above 0 first, where
    // dropping the fraction takes the floor. The limiter has kept every sample within full
    // scale; a sum of 16-bit samples lands on a step exactly.
    const auto encoded = [](float sample) {
        return std::int16_t(int(sample * 32768.0f + 32768.5f) - 32768);
    };
    std::size_t i = 0;
    for (std::int16_t run[kRun]; i + kRun <= count; i += kRun) {
        for (std::size_t j = 0; j < kRun; ++j) run[j] = encoded(samples[i + j]);
        std::memcpy(out.data() + at + 2 * i, run, sizeof run);
    }
    for (; i < count; ++i) {
        const std::int16_t value = encoded(samples[i]);
        std::memcpy(out.data() + at + 2 * i, &value, sizeof value);
    }
}

}  // namespace velmora::audio
