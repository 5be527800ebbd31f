#pragma once

// The spectrum of recorded sound: which tone is in it.

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

namespace velmora::test {

// In place, radix 2; the size is a power of two.
inline void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / double(length));
        for (std::size_t i = 0; i < n; i += length) {
            std::complex<double> w = 1;
            for (std::size_t k = 0; k < length / 2; ++k, w *= step) {
                const auto u = a[i + k], v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
            }
        }
    }
}

struct Strongest {
    double frequency = 0;   // of the strongest bin, Hz
    double resolution = 0;  // Hz a bin
};

// The strongest frequency of `count` samples taken by `sample(i)`, through a Hann window over the
// largest power of two of them.
template <typename Sample>
Strongest strongestFrequency(std::size_t count, int rate, Sample&& sample) {
    std::size_t n = 1;
    while (n * 2 <= count) n *= 2;
    std::vector<std::complex<double>> spectrum(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n));
        spectrum[i] = hann * double(sample(i));
    }
    fft(spectrum);
    std::size_t peak = 1;
    for (std::size_t i = 1; i < n / 2; ++i)
        if (std::abs(spectrum[i]) > std::abs(spectrum[peak])) peak = i;
    Strongest strongest;
    strongest.resolution = double(rate) / double(n);
    strongest.frequency = double(peak) * strongest.resolution;
    return strongest;
}

}  // namespace velmora::test
