#include "TwoInputMix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::audio {

namespace {

// The resampler's ratio is set as this many output frames to a number of input frames near it:
// steps of 15 parts per million, a hundredth of what one hears as a change of pitch. Larger
// terms than 65535 speexdsp cannot always take (storage::Resampler::setRatio).
constexpr std::uint32_t kRatioOut = 65521;
// How fast the first input's timing follows its deliveries: it jitters, the clock does not.
constexpr double kOriginSmoothingSeconds = 1.0;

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
      ratioIn_(kRatioOut) {}

std::vector<float> TwoInputMix::decode(const std::uint8_t* data, std::size_t frames) const {
    std::vector<float> samples(frames * std::size_t(format_.channels));
    if (!data) return samples;
    if (format_.bitsPerSample == 8) {
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (float(data[i]) - 128) / 128;
    } else {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            std::int16_t value;
            std::memcpy(&value, data + 2 * i, sizeof value);
            samples[i] = float(value) / 32768;
        }
    }
    return samples;
}

void TwoInputMix::add(Input input, const std::uint8_t* data, std::size_t bytes, double capturedAt) {
    Pending& into = pending(input);
    const std::size_t frames = bytes / std::size_t(format_.frameBytes());
    if (into.ended || frames == 0) return;
    into.largest = std::max(into.largest, frames);
    std::vector<float> samples = decode(data, frames);
    if (input == Input::First) return addFirst(samples, capturedAt);
    addSecond(std::move(samples), capturedAt);
}

void TwoInputMix::addFirst(const std::vector<float>& samples, double capturedAt) {
    Pending& first = pending(Input::First);
    const int channels = format_.channels;
    const double rate = format_.sampleRate;
    if (!timed_) {
        firstOrigin_ = capturedAt - double(mixed_ + std::int64_t(first.frames(channels))) / rate;
        timed_ = true;
    }
    std::size_t skip = 0;
    if (!first.started) {
        // The mix began without it (it came late): it starts where its time says.
        first.started = true;
        const auto at = std::int64_t(std::llround((capturedAt - firstOrigin_) * rate));
        const std::int64_t end = mixed_ + std::int64_t(first.frames(channels));
        if (at > end) first.samples.resize(std::size_t(at - mixed_) * std::size_t(channels), 0.0f);
        if (at < end) skip = std::min(std::size_t(end - at), samples.size() / channels);
    }
    const std::int64_t frame = mixed_ + std::int64_t(first.frames(channels)) - std::int64_t(skip);
    const double origin = capturedAt - double(frame) / rate;
    const double blockSeconds = double(samples.size() / std::size_t(channels)) / rate;
    // A jump no jitter explains (its first deliveries were a backlog the server held, or it lost
    // some audio) is taken at once rather than smoothed in over seconds.
    if (std::abs(origin - firstOrigin_) > kRealignSeconds) firstOrigin_ = origin;
    firstOrigin_ +=
        (origin - firstOrigin_) * (1 - std::exp(-blockSeconds / kOriginSmoothingSeconds));
    first.samples.insert(first.samples.end(), samples.begin() + std::ptrdiff_t(skip * channels),
                         samples.end());
    // The second input may have waited for this one's timing.
    if (!waiting_.empty()) {
        std::vector<Waiting> waiting;
        waiting.swap(waiting_);
        for (Waiting& block : waiting) addSecond(std::move(block.samples), block.capturedAt);
    }
}

void TwoInputMix::addSecond(std::vector<float> samples, double capturedAt) {
    const int channels = format_.channels;
    const double rate = format_.sampleRate;
    if (!timed_) {
        // Held for the first input's timing, unless that does not come soon.
        waiting_.push_back({std::move(samples), capturedAt});
        std::size_t frames = 0;
        for (const Waiting& block : waiting_)
            frames += block.samples.size() / std::size_t(channels);
        if (!pending(Input::First).ended && double(frames) < kWaitSeconds * rate) return;
        firstOrigin_ = waiting_.front().capturedAt - double(mixed_) / rate;
        timed_ = true;
        std::vector<Waiting> waiting;
        waiting.swap(waiting_);
        for (Waiting& block : waiting) addSecond(std::move(block.samples), block.capturedAt);
        return;
    }
    Pending& second = pending(Input::Second);
    const double offset = firstOrigin_ + (secondLandsAt() - double(toDrop_)) / rate - capturedAt;
    const auto frames = std::int64_t(std::llround(offset * rate));
    const bool opening = !second.started;
    second.started = true;
    if (opening || std::abs(offset) > kRealignSeconds) {
        // Its first delivery, or a jump no drift explains (it stalled, or the server lost some of
        // it): placed where its time says, by whole frames.
        if (frames > 0) {
            toDrop_ += frames;
            if (!opening) dropped_ += frames;
        } else if (frames < 0) {
            const std::int64_t pad = std::min(-frames, toDrop_);
            toDrop_ -= pad;
            second.samples.resize(second.samples.size() + std::size_t(-frames - pad) * channels,
                                  0.0f);
            if (!opening) padded_ += -frames - pad;
        }
        if (!opening) drift_.realigned();
    } else if (!pending(Input::First).ended) {
        trimRatio(drift_.update(offset, capturedAt));
    }
    const auto skip = std::size_t(
        std::min<std::int64_t>(toDrop_, std::int64_t(samples.size() / std::size_t(channels))));
    toDrop_ -= std::int64_t(skip);
    resampleSecond(samples.data() + skip * std::size_t(channels),
                   samples.size() / std::size_t(channels) - skip);
}

double TwoInputMix::secondLandsAt() const {
    const Pending& second = pending_[1];
    // The frames the resampler holds still, which come out before the next one.
    const double held = double(std::min<std::int64_t>(secondFed_, resampler_->inputLatency()));
    return double(mixed_) + double(second.frames(format_.channels)) + held / resampler_->ratio();
}

void TwoInputMix::resampleSecond(const float* samples, std::size_t frames) {
    const auto channels = std::size_t(format_.channels);
    std::vector<float>& into = pending(Input::Second).samples;
    secondFed_ += std::int64_t(frames);
    while (frames > 0) {
        scratch_.resize(resampler_->outputFor(frames) * channels);
        const storage::Resampler::Step step =
            resampler_->process(samples, frames, scratch_.data(), scratch_.size() / channels);
        into.insert(into.end(), scratch_.begin(),
                    scratch_.begin() + std::ptrdiff_t(step.produced * channels));
        if (step.consumed == 0 && step.produced == 0) break;
        samples += step.consumed * channels;
        frames -= step.consumed;
    }
}

void TwoInputMix::trimRatio(double trim) {
    const auto in = std::uint32_t(std::llround(double(kRatioOut) * (1 + trim)));
    if (in == ratioIn_) return;
    if (resampler_->setRatio(in, kRatioOut)) ratioIn_ = in;
}

void TwoInputMix::end(Input input) {
    Pending& ended = pending(input);
    if (ended.ended) return;
    ended.ended = true;
    if (input == Input::First) {
        // Nothing to wait for any more: what the second input sent goes in as it is.
        if (!timed_ && !waiting_.empty()) addSecond({}, waiting_.front().capturedAt);
        return;
    }
    waiting_.clear();
    // What the resampler still holds of the second input's last frames.
    const auto channels = std::size_t(format_.channels);
    scratch_.resize((std::size_t(resampler_->inputLatency()) * 2 + 16) * channels);
    const std::size_t tail = resampler_->finish(scratch_.data(), scratch_.size() / channels);
    ended.samples.insert(ended.samples.end(), scratch_.begin(),
                         scratch_.begin() + std::ptrdiff_t(tail * channels));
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
        lagging.samples.resize(lagging.samples.size() + missing * std::size_t(channels), 0.0f);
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

void TwoInputMix::take(std::vector<std::uint8_t>& out) {
    const std::size_t frames = mixable();
    if (frames == 0) return;
    const auto channels = std::size_t(format_.channels);
    const std::size_t samples = frames * channels;
    std::vector<float>& mix = sum_;
    mix.assign(samples, 0.0f);
    for (Pending& input : pending_) {
        const std::size_t have = std::min(samples, input.samples.size());
        for (std::size_t i = 0; i < have; ++i) mix[i] += input.samples[i];
        input.samples.erase(input.samples.begin(), input.samples.begin() + std::ptrdiff_t(have));
    }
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
    for (std::size_t i = 0; i < count; ++i) {
        const auto value =
            std::int16_t(std::clamp(std::lrint(samples[i] * 32768), -32768L, 32767L));
        std::memcpy(out.data() + at + 2 * i, &value, sizeof value);
    }
}

}  // namespace velmora::audio
