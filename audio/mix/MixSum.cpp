#include "MixSum.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora::audio {

namespace {

// Samples converted at a time.
constexpr std::size_t kRun = 32;

}  // namespace

MixSum::MixSum(const base::AudioFormat& format)
    : format_(format), limiter_(format.channels, format.sampleRate) {}

void MixSum::decode(const std::uint8_t* data, std::size_t frames, std::vector<float>& into) const {
    into.resize(frames * std::size_t(format_.channels));
    if (!data) {
        std::fill(into.begin(), into.end(), 0.0f);
        return;
    }
    if (format_.bitsPerSample == 8) {
        for (std::size_t i = 0; i < into.size(); ++i) into[i] = (float(data[i]) - 128) / 128;
        return;
    }
    // In runs of a fixed length, which the compiler takes several samples to an instruction.
    const std::size_t count = into.size();
    std::size_t i = 0;
    for (std::int16_t run[kRun]; i + kRun <= count; i += kRun) {
        std::memcpy(run, data + 2 * i, sizeof run);
        for (std::size_t j = 0; j < kRun; ++j) into[i + j] = float(run[j]) * (1.0f / 32768);
    }
    for (; i < count; ++i) {
        std::int16_t value;
        std::memcpy(&value, data + 2 * i, sizeof value);
        into[i] = float(value) * (1.0f / 32768);
    }
}

void MixSum::add(const float* a, std::size_t aCount, const float* b, std::size_t bCount,
                 std::size_t frames, std::vector<std::uint8_t>& out) {
    const std::size_t samples = frames * std::size_t(format_.channels);
    aCount = std::min(aCount, samples);
    bCount = std::min(bCount, samples);
    sum_.resize(samples);
    const std::size_t both = std::min(aCount, bCount);
    std::size_t i = 0;
    for (; i + kRun <= both; i += kRun)
        for (std::size_t j = 0; j < kRun; ++j) sum_[i + j] = a[i + j] + b[i + j];
    for (; i < both; ++i) sum_[i] = a[i] + b[i];
    const float* rest = aCount > both ? a : b;
    const std::size_t restEnds = std::max(aCount, bCount);
    std::copy(rest + both, rest + restEnds, sum_.begin() + std::ptrdiff_t(both));
    std::fill(sum_.begin() + std::ptrdiff_t(restEnds), sum_.end(), 0.0f);
    limiter_.process(sum_.data(), frames);
    encode(sum_.data(), frames, out);
}

void MixSum::encode(const float* samples, std::size_t frames,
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
