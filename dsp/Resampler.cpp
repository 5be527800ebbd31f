#include "Resampler.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

namespace velmora::dsp {

void Resampler::Deleter::operator()(SpeexResamplerState* state) const {
    speex_resampler_destroy(state);
}

namespace {

// How far a trimmed ratio may stray from the nominal one: a clock hundreds of parts per million
// off is followed, a wrong rate is refused.
constexpr double kMostTrim = 0.01;

// Silence fed at the end, and for a null input, a block at a time.
constexpr std::size_t kSilenceFrames = 1024;

}  // namespace

std::unique_ptr<Resampler> Resampler::create(int channels, int inRate, int outRate, int quality) {
    if (channels <= 0 || inRate <= 0 || outRate <= 0) return nullptr;
    int error = RESAMPLER_ERR_SUCCESS;
    SpeexResamplerState* state =
        speex_resampler_init(spx_uint32_t(channels), spx_uint32_t(inRate), spx_uint32_t(outRate),
                             std::clamp(quality, 0, 10), &error);
    if (!state) return nullptr;
    if (error != RESAMPLER_ERR_SUCCESS) {
        speex_resampler_destroy(state);
        return nullptr;
    }
    StatePtr owned(state);
    speex_resampler_skip_zeros(state);
    return std::unique_ptr<Resampler>(new Resampler(std::move(owned), channels, inRate, outRate));
}

Resampler::Resampler(StatePtr state, int channels, int inRate, int outRate)
    : state_(std::move(state)), channels_(channels), inRate_(inRate), outRate_(outRate) {}

Resampler::~Resampler() = default;

Resampler::Step Resampler::process(const float* in, std::size_t inFrames, float* out,
                                   std::size_t outCapacity) {
    std::vector<float> silence;
    if (!in) {
        inFrames = std::min(inFrames, kSilenceFrames);
        silence.assign(inFrames * std::size_t(channels_), 0.0f);
        in = silence.data();
    }
    spx_uint32_t taken = spx_uint32_t(std::min<std::size_t>(inFrames, UINT32_MAX));
    spx_uint32_t given = spx_uint32_t(std::min<std::size_t>(outCapacity, UINT32_MAX));
    speex_resampler_process_interleaved_float(state_.get(), in, &taken, out, &given);
    return {taken, given};
}

Resampler::Step Resampler::process(const std::int16_t* in, std::size_t inFrames, std::int16_t* out,
                                   std::size_t outCapacity) {
    std::vector<std::int16_t> silence;
    if (!in) {
        inFrames = std::min(inFrames, kSilenceFrames);
        silence.assign(inFrames * std::size_t(channels_), 0);
        in = silence.data();
    }
    spx_uint32_t taken = spx_uint32_t(std::min<std::size_t>(inFrames, UINT32_MAX));
    spx_uint32_t given = spx_uint32_t(std::min<std::size_t>(outCapacity, UINT32_MAX));
    speex_resampler_process_interleaved_int(state_.get(), in, &taken, out, &given);
    return {taken, given};
}

std::size_t Resampler::finish(float* out, std::size_t outCapacity) {
    std::size_t owed = std::size_t(inputLatency());
    std::size_t produced = 0;
    while (owed > 0 && produced < outCapacity) {
        const Step step =
            process(nullptr, owed, out + produced * std::size_t(channels_), outCapacity - produced);
        if (step.consumed == 0 && step.produced == 0) break;
        owed -= std::min(owed, step.consumed);
        produced += step.produced;
    }
    return produced;
}

bool Resampler::reset() {
    // Back at the nominal ratio first: its filter is the one the delay below is of.
    if (speex_resampler_set_rate_frac(state_.get(), spx_uint32_t(inRate_), spx_uint32_t(outRate_),
                                      spx_uint32_t(inRate_),
                                      spx_uint32_t(outRate_)) != RESAMPLER_ERR_SUCCESS)
        return false;
    speex_resampler_reset_mem(state_.get());
    speex_resampler_skip_zeros(state_.get());
    return true;
}

bool Resampler::setRatio(std::uint32_t inFrames, std::uint32_t outFrames) {
    if (inFrames == 0 || outFrames == 0) return false;
    const double nominal = double(inRate_) / outRate_;
    const double asked = double(inFrames) / outFrames;
    if (std::abs(asked / nominal - 1) > kMostTrim) return false;
    // speexdsp moves each channel's position from the old denominator to the new one in 32 bits.
    // Where that would overflow it says so, yet keeps the new ratio with the position out of its
    // range, and every block after comes out as noise: such a pair is refused here instead.
    spx_uint32_t num = 0, den = 0;
    speex_resampler_get_ratio(state_.get(), &num, &den);
    const std::uint32_t newDen = outFrames / std::gcd(inFrames, outFrames);
    if (std::uint64_t(den) * newDen > UINT32_MAX) return false;
    return speex_resampler_set_rate_frac(state_.get(), inFrames, outFrames, spx_uint32_t(inRate_),
                                         spx_uint32_t(outRate_)) == RESAMPLER_ERR_SUCCESS;
}

double Resampler::ratio() const {
    spx_uint32_t num = 0, den = 0;
    speex_resampler_get_ratio(state_.get(), &num, &den);
    return den == 0 ? 0 : double(num) / den;
}

int Resampler::inputLatency() const { return speex_resampler_get_input_latency(state_.get()); }

std::size_t Resampler::outputFor(std::size_t inFrames) const {
    return std::size_t(std::ceil(double(inFrames) / ratio())) + 2;
}

}  // namespace velmora::dsp
