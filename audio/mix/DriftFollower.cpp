#include "DriftFollower.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/Log.h"

namespace velmora::audio {

namespace {

// The resampler's ratio is set as this many output frames to a number of input frames near it:
// steps of 15 parts per million, a hundredth of what one hears as a change of pitch. Larger
// terms than 65535 speexdsp cannot always take (dsp::Resampler::setRatio).
constexpr std::uint32_t kRatioOut = 65521;

}  // namespace

DriftFollower::DriftFollower(int channels, std::unique_ptr<dsp::Resampler> resampler)
    : channels_(std::size_t(channels)),
      resampler_(std::move(resampler)),
      primeFrames_(2 * std::size_t(std::max(0, resampler_->inputLatency()))),
      ratioIn_(kRatioOut) {}

double DriftFollower::held() const {
    if (!resampling_) return 0;
    const auto held = std::max<std::int64_t>(
        0, std::int64_t(resampler_->inputLatency()) - std::int64_t(primedOwed_));
    return double(held) / resampler_->ratio();
}

void DriftFollower::feed(const float* samples, std::size_t frames, std::vector<float>& into) {
    if (frames == 0) return;
    if (leaving_ && leave(samples, frames, into)) return;
    if (!resampling_) return copy(samples, frames, into);
    keepResampled(resample(samples, frames), into);
}

// Copied as it comes; its last frames are kept for priming the resampler should it join.
void DriftFollower::copy(const float* samples, std::size_t frames, std::vector<float>& into) {
    const std::size_t count = frames * channels_;
    into.insert(into.end(), samples, samples + count);
    const std::size_t keep = primeFrames_ * channels_;
    if (count >= keep) {
        recent_.assign(samples + count - keep, samples + count);
        return;
    }
    recent_.insert(recent_.end(), samples, samples + count);
    if (recent_.size() > keep) recent_.erase(recent_.begin(), recent_.end() - std::ptrdiff_t(keep));
}

std::size_t DriftFollower::resample(const float* samples, std::size_t frames) {
    std::size_t produced = 0;
    scratch_.resize(resampler_->outputFor(frames) * channels_);
    while (frames > 0) {
        if (scratch_.size() < (produced + resampler_->outputFor(frames)) * channels_)
            scratch_.resize((produced + resampler_->outputFor(frames)) * channels_);
        const dsp::Resampler::Step step =
            resampler_->process(samples, frames, scratch_.data() + produced * channels_,
                                scratch_.size() / channels_ - produced);
        produced += step.produced;
        if (step.consumed == 0 && step.produced == 0) break;
        samples += step.consumed * channels_;
        frames -= step.consumed;
    }
    return produced;
}

// The `frames` the resampler gave (in scratch_), less what it gave for the frames it was primed
// with.
void DriftFollower::keepResampled(std::size_t frames, std::vector<float>& into) {
    const std::size_t owed = std::min(primedOwed_, frames);
    primedOwed_ -= owed;
    into.insert(into.end(), scratch_.data() + owed * channels_,
                scratch_.data() + frames * channels_);
}

void DriftFollower::follow(double offset, double at) {
    double trim = drift_.update(offset, at);
    if (!resampling_) {
        // Copied, an offset stays as it is. It is drift where the clocks' slopes say they differ,
        // never where they say they agree, and in between once it passes kJoinSeconds.
        if (clockShared_ || drift_.clocksAgree()) return;
        if (!drift_.clocksDiffer() && std::abs(drift_.quickOffset()) < kJoinSeconds) return;
        join();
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
    if (in != ratioIn_) {
        if (resampler_->setRatio(in, kRatioOut))
            ratioIn_ = in;
        else if (!std::exchange(ratioRefused_, true))
            qCWarning(log::mix,
                      "the resampler of the second input refused the ratio %u/%u; it "
                      "keeps %u/%u",
                      in, kRatioOut, ratioIn_, kRatioOut);
    }
    // Near 1, and on time, for long enough: the clocks keep together again.
    if (!calm) {
        calmSince_ = -1;
        leaving_ = false;
        return;
    }
    if (calmSince_ < 0) calmSince_ = at;
    leaving_ = at - calmSince_ >= kLeaveSeconds;
}

// From the next frame on, the input goes through the resampler at the ratio 1. It is primed with
// the frames just copied (silence before the first), whose own output is left out: at the ratio
// 1 the resampler gives one frame for each, so the next frame comes out right after the last one
// copied, a sample of the same filter's output.
void DriftFollower::join() {
    if (!resampler_->reset()) {
        qCWarning(log::mix,
                  "the resampler of the second input could not be reset; its clock "
                  "is not followed");
        return;
    }
    resampling_ = true;
    ratioIn_ = kRatioOut;
    calmSince_ = -1;
    leaving_ = false;
    std::vector<float> prime(primeFrames_ * channels_, 0.0f);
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
bool DriftFollower::leave(const float* samples, std::size_t frames, std::vector<float>& into) {
    const auto owed = std::size_t(std::llround(held()));
    if (frames < owed + kFadeFrames + std::size_t(resampler_->inputLatency())) return false;
    const std::size_t produced = resample(samples, frames);
    if (produced < owed + kFadeFrames) {
        keepResampled(produced, into);
        return true;
    }
    leaving_ = false;
    resampling_ = false;
    calmSince_ = -1;
    qCInfo(log::mix,
           "the second input's clock keeps with the first's again: it is copied "
           "from here");
    for (std::size_t f = 0; f < kFadeFrames; ++f) {
        const float toward = float(f + 1) / float(kFadeFrames + 1);
        for (std::size_t c = 0; c < channels_; ++c)
            scratch_[(owed + f) * channels_ + c] =
                scratch_[(owed + f) * channels_ + c] * (1 - toward) +
                samples[f * channels_ + c] * toward;
    }
    into.insert(into.end(), scratch_.data(), scratch_.data() + (owed + kFadeFrames) * channels_);
    copy(samples + kFadeFrames * channels_, frames - kFadeFrames, into);
    return true;
}

void DriftFollower::finish(std::vector<float>& into) {
    if (!resampling_) return;
    scratch_.resize((std::size_t(resampler_->inputLatency()) * 2 + 16) * channels_);
    keepResampled(resampler_->finish(scratch_.data(), scratch_.size() / channels_), into);
}

}  // namespace velmora::audio
