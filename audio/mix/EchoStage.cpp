/*
 * Takes the echo of the played sound out of the microphone's, handing back as many frames as were
 * pushed, in their order. push() queues both sides and, unless the stage is off, runs them through
 * the canceller in whole blocks, resampled where its rate differs; take() mixes each original
 * frame with its cancelled one. The queues are matched by frame positions counted over the whole
 * stream: pushed_, taken_, cancelledFrom_ and fadeFrom_. Switching goes from Off through Joining
 * to On, and through Leaving back to Off, with a fade each way. ready() tells how much can be
 * taken, and flush() ends the wait for the canceller.
 */
#include "EchoStage.h"

#include <algorithm>

namespace velmora::audio {

namespace {

// The rate the canceller runs at for a recording's: the one it supports at or next above it, so
// that nothing of the microphone's band is lost; 48000 Hz past that.
int cancellerRate(int rate) {
    // So 16000 stays as it is, 22050 goes to 32000, and both 44100 and 96000 go to 48000.
    for (const int supported : {8000, 16000, 32000, 48000})
        if (rate <= supported) return supported;
    return 48000;
}

// Puts `frames` through `resampler` into `out` (replaced), whatever it gives for them.
void resampleAll(dsp::Resampler& resampler, const float* in, std::size_t frames,
                 std::vector<float>& out) {
    const auto channels = std::size_t(resampler.channels());
    out.resize((resampler.outputFor(frames) + 1) * channels);
    std::size_t produced = 0;
    while (frames > 0) {
        // The first size was an estimate; what is still to come in must fit behind what has come
        // out.
        if (out.size() < (produced + resampler.outputFor(frames)) * channels)
            out.resize((produced + resampler.outputFor(frames)) * channels);
        const dsp::Resampler::Step step = resampler.process(
            in, frames, out.data() + produced * channels, out.size() / channels - produced);
        produced += step.produced;
        // No progress at all would otherwise loop for ever.
        if (step.consumed == 0 && step.produced == 0) break;
        if (in) in += step.consumed * channels;
        frames -= step.consumed;
    }
    // Cut to what really came out, which may be nothing for a short input.
    out.resize(produced * channels);
}

}  // namespace

std::unique_ptr<EchoStage> EchoStage::create(const base::AudioFormat& format, bool on,
                                             std::string& reason) {
    const int rate = cancellerRate(format.sampleRate);
    auto canceller = dsp::EchoCanceller::create(rate, format.channels, reason);
    if (!canceller) return nullptr;
    std::unique_ptr<dsp::Resampler> heardIn, playedIn, heardOut;
    // The three resamplers are made together or not at all; at equal rates they stay null.
    if (rate != format.sampleRate) {
        heardIn = dsp::Resampler::create(format.channels, format.sampleRate, rate, kHeardQuality);
        playedIn = dsp::Resampler::create(format.channels, format.sampleRate, rate, kPlayedQuality);
        heardOut = dsp::Resampler::create(format.channels, rate, format.sampleRate, kHeardQuality);
        if (!heardIn || !playedIn || !heardOut) {
            reason = "no resampler to the echo canceller's rate";
            return nullptr;
        }
    }
    std::unique_ptr<EchoStage> stage(new EchoStage(format, std::move(canceller), std::move(heardIn),
                                                   std::move(playedIn), std::move(heardOut)));
    stage->setOn(on);
    if (!stage->failure_.empty()) {
        reason = stage->failure_;
        return nullptr;
    }
    return stage;
}

EchoStage::EchoStage(const base::AudioFormat& format, std::unique_ptr<dsp::EchoCanceller> canceller,
                     std::unique_ptr<dsp::Resampler> heardIn,
                     std::unique_ptr<dsp::Resampler> playedIn,
                     std::unique_ptr<dsp::Resampler> heardOut)
    : channels_(std::size_t(format.channels)),
      fadeFrames_(std::size_t(kFadeSeconds * format.sampleRate)),
      canceller_(std::move(canceller)),
      heardIn_(std::move(heardIn)),
      playedIn_(std::move(playedIn)),
      heardOut_(std::move(heardOut)) {}

bool EchoStage::start() {
    // A canceller of its own for each stretch it runs: what it learnt of the room before is old.
    // The one made with the stage has learnt nothing yet.
    if (cancellerUsed_) {
        std::string reason;
        auto canceller =
            dsp::EchoCanceller::create(canceller_->rate(), canceller_->channels(), reason);
        if (!canceller) {
            fail(reason);
            return false;
        }
        // Replaced only once the new one exists, as the old one's rate and channels were needed to
        // make it.
        canceller_ = std::move(canceller);
        cancellerUsed_ = false;
        // The resamplers still hold samples of the stretch before, which must not run into this
        // one.
        if (resampling() && (!heardIn_->reset() || !playedIn_->reset() || !heardOut_->reset())) {
            fail("the resamplers of the echo canceller could not be reset");
            return false;
        }
    }
    cancelled_.clear();
    echoWeights_.clear();
    echoWeight_ = 1;
    // The first cancelled frame will belong to the next frame pushed: with 96000 pushed so far,
    // cancelled_ begins at frame 96000.
    cancelledFrom_ = std::size_t(pushed_);
    heardBlock_.clear();
    playedBlock_.clear();
    // The canceller's output runs this many frames behind its input. cancel() leaves them out, so
    // that output and microphone line up.
    latencyOwed_ = canceller_->latencyFrames();
    return true;
}

void EchoStage::setOn(bool on) {
    wanted_ = on;
    // After a flush or a failure the wish is noted but the mode no longer changes.
    if (flushed_ || !failure_.empty()) return;
    if (on && mode_ == Mode::Off) {
        if (!start()) return;
        mode_ = Mode::Joining;
        // Frames already waiting come out as they went in; the fade starts with the next one
        // pushed.
        fadeFrom_ = pushed_;
    } else if (on && mode_ == Mode::Leaving) {
        mode_ = Mode::On;
    } else if (!on && (mode_ == Mode::Joining || mode_ == Mode::On)) {
        // The frames pushed so far come out cancelled; from the next on, the fade.
        mode_ = Mode::Leaving;
        fadeFrom_ = pushed_;
    }
}

// Final for this stage: with the mode Off, what waits and what follows comes out uncancelled, and
// setOn() starts nothing again.
void EchoStage::fail(const std::string& reason) {
    failure_ = reason;
    mode_ = Mode::Off;
    cancelled_.clear();
    echoWeights_.clear();
}

void EchoStage::push(const float* heard, const float* played, std::size_t frames) {
    if (frames == 0) return;
    const std::size_t count = frames * channels_;
    heard_.insert(heard_.end(), heard, heard + count);
    // Null stands for silence of the same length, as both queues must stay equally long.
    if (played)
        played_.insert(played_.end(), played, played + count);
    else
        played_.resize(played_.size() + count, 0.0f);
    // The played side is read from the end of the queue, where silence has been filled in, and
    // only after the queue has grown, which may move its memory.
    if (mode_ != Mode::Off && !flushed_)
        cancel(heard, played_.data() + played_.size() - count, frames);
    pushed_ += std::int64_t(frames);
}

void EchoStage::cancel(const float* heard, const float* played, std::size_t frames) {
    const std::size_t count = frames * channels_;
    if (resampling()) {
        // Each starts at its input's first frame; one may give a frame before the other.
        resampleAll(*heardIn_, heard, frames, scratchA_);
        resampleAll(*playedIn_, played, frames, scratchB_);
        heardBlock_.insert(heardBlock_.end(), scratchA_.begin(), scratchA_.end());
        playedBlock_.insert(playedBlock_.end(), scratchB_.begin(), scratchB_.end());
    } else {
        heardBlock_.insert(heardBlock_.end(), heard, heard + count);
        playedBlock_.insert(playedBlock_.end(), played, played + count);
    }
    const std::size_t block = canceller_->frameFrames() * channels_;
    std::size_t at = 0;
    // Makes the next start() replace the canceller and reset the resamplers.
    cancellerUsed_ = true;
    // Only blocks that both sides fill go through; the rest waits for the next push. With blocks
    // of 480 frames and 1000 waiting on each side, two are processed and 40 stay.
    for (; at + block <= std::min(heardBlock_.size(), playedBlock_.size()); at += block) {
        outBlock_.resize(block);
        std::string reason;
        if (!canceller_->process(playedBlock_.data() + at, heardBlock_.data() + at,
                                 outBlock_.data(), reason)) {
            fail(reason);
            return;
        }
        // The latency may span blocks: of 600 frames owed with blocks of 480, the first block goes
        // whole and 120 frames of the second, whose other 360 are kept.
        const std::size_t skip = std::min(latencyOwed_, block / channels_);
        latencyOwed_ -= skip;
        const float* from = outBlock_.data() + skip * channels_;
        const std::size_t left = block / channels_ - skip;
        if (!resampling()) {
            keepCancelled(from, left);
            continue;
        }
        // scratchA_ is free again: the microphone's frames in it were copied to heardBlock_ above,
        // and `from` points into outBlock_.
        resampleAll(*heardOut_, from, left, scratchA_);
        keepCancelled(scratchA_.data(), scratchA_.size() / channels_);
    }
    heardBlock_.erase(heardBlock_.begin(), heardBlock_.begin() + std::ptrdiff_t(at));
    playedBlock_.erase(playedBlock_.begin(), playedBlock_.begin() + std::ptrdiff_t(at));
}

void EchoStage::keepCancelled(const float* samples, std::size_t frames) {
    cancelled_.insert(cancelled_.end(), samples, samples + frames * channels_);
    // Where the canceller hears no echo at all, the microphone as it went in, faded to and back:
    // its suppressor would take the voice down by decibels with nothing to take out.
    const float target = canceller_->hearsEcho() ? 1.0f : 0.0f;
    const float step = 1.0f / float(fadeFrames_ + 1);
    for (std::size_t f = 0; f < frames; ++f) {
        // One step a frame, stopped exactly at the target. With fadeFrames_ at 3 the step is 0.25,
        // and from 1 towards 0 the weights are 0.75, 0.5, 0.25 and 0.
        echoWeight_ = echoWeight_ < target ? std::min(target, echoWeight_ + step)
                                           : std::max(target, echoWeight_ - step);
        echoWeights_.push_back(echoWeight_);
    }
}

// From here on ready() counts everything pushed, and take() gives frames that have no cancelled
// counterpart as they went in.
void EchoStage::flush() { flushed_ = true; }

std::size_t EchoStage::ready() const {
    const std::int64_t all = pushed_ - taken_;
    if (mode_ == Mode::Off || flushed_) return std::size_t(all);
    const auto upTo = std::int64_t(cancelledUpTo());
    // Past the end of the fade nothing needs the canceller. With a fade of 480 frames from frame
    // 1000, all that waits is ready once 1480 is reached.
    if (mode_ == Mode::Leaving && upTo >= fadeFrom_ + std::int64_t(fadeFrames_))
        return std::size_t(all);
    return std::size_t(std::clamp<std::int64_t>(std::min(upTo, pushed_) - taken_, 0, all));
}

void EchoStage::take(std::size_t frames, float* heard, float* played) {
    // The number given is not returned, so a caller that asks for more than ready() cannot tell
    // how many frames were written.
    frames = std::min(frames, ready());
    const std::size_t count = frames * channels_;
    std::copy(played_.begin(), played_.begin() + std::ptrdiff_t(count), played);
    const auto upTo = std::int64_t(cancelledUpTo());
    for (std::size_t f = 0; f < frames; ++f) {
        const std::int64_t i = taken_ + std::int64_t(f);
        // The weight of the cancelled frame against the frame as it went in.
        float weight = 0;
        // With fadeFrom_ at 100 and fadeFrames_ at 3, frame 99 gives 0, frame 100 gives 0.25,
        // frame 102 gives 0.75, and from 103 on it is 1.
        const float along =
            std::clamp(float(i - fadeFrom_ + 1) / float(fadeFrames_ + 1), 0.0f, 1.0f);
        if (mode_ == Mode::Joining) weight = along;
        if (mode_ == Mode::On) weight = 1;
        if (mode_ == Mode::Leaving) weight = 1 - along;
        // Frames without a cancelled counterpart keep the original. This also keeps `at` within
        // echoWeights_ and cancelled_ below, which are read only for a weight other than 0.
        if (i < std::int64_t(cancelledFrom_) || i >= upTo) weight = 0;
        const auto at = std::size_t(std::max<std::int64_t>(0, i - std::int64_t(cancelledFrom_)));
        if (weight != 0) weight *= echoWeights_[at];
        const float* original = heard_.data() + f * channels_;
        float* out = heard + f * channels_;
        if (weight == 0) {
            std::copy(original, original + channels_, out);
            continue;
        }
        const float* cancelled = cancelled_.data() + at * channels_;
        for (std::size_t c = 0; c < channels_; ++c)
            out[c] = weight * cancelled[c] + (1 - weight) * original[c];
    }
    heard_.erase(heard_.begin(), heard_.begin() + std::ptrdiff_t(count));
    played_.erase(played_.begin(), played_.begin() + std::ptrdiff_t(count));
    taken_ += std::int64_t(frames);
    // What was cancelled for frames now taken goes.
    if (taken_ > std::int64_t(cancelledFrom_)) {
        // More may have been taken than was cancelled, after a flush for one. With cancelledFrom_
        // at 1000, taken_ at 1480 and 300 frames cancelled, 300 go and cancelledFrom_ becomes
        // 1300, still the position of the first frame held.
        const auto gone = std::min(std::size_t(taken_ - std::int64_t(cancelledFrom_)),
                                   cancelled_.size() / channels_);
        cancelled_.erase(cancelled_.begin(), cancelled_.begin() + std::ptrdiff_t(gone * channels_));
        echoWeights_.erase(echoWeights_.begin(), echoWeights_.begin() + std::ptrdiff_t(gone));
        cancelledFrom_ += gone;
    }
    // The next frame to take has the fade's end weight already, so changing the mode here makes no
    // step in the sound.
    const bool faded = taken_ >= fadeFrom_ + std::int64_t(fadeFrames_);
    if (mode_ == Mode::Joining && faded) mode_ = Mode::On;
    if (mode_ == Mode::Leaving && faded) {
        mode_ = Mode::Off;
        cancelled_.clear();
        echoWeights_.clear();
    }
}

}  // namespace velmora::audio
