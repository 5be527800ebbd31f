#pragma once

// Reading a recorded WAV file back and measuring the test input's tone in it: a 440 Hz sine at
// half scale on every channel.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include <QFile>
#include <QString>

namespace velmora::test {

struct Recorded {
    SF_INFO info{};
    std::vector<double> samples;  // interleaved, -1 to 1

    double seconds() const { return double(info.frames) / info.samplerate; }
    std::vector<double> channel(int index) const {
        std::vector<double> out;
        out.reserve(samples.size() / info.channels);
        for (size_t i = index; i < samples.size(); i += info.channels) out.push_back(samples[i]);
        return out;
    }
};

inline std::optional<Recorded> readRecorded(const QString& path) {
    Recorded recorded;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &recorded.info);
    if (!file) return std::nullopt;
    recorded.samples.resize(size_t(recorded.info.frames) * recorded.info.channels);
    const sf_count_t got = sf_readf_double(file, recorded.samples.data(), recorded.info.frames);
    sf_close(file);
    if (got != recorded.info.frames) return std::nullopt;
    return recorded;
}

struct Tone {
    double amplitude = 0.5;  // the level the tone should have
    double peak = 0;         // largest magnitude
    double largestStep = 0;  // largest change from one sample to the next
    double stepLimit = 0;    // the largest the tone itself can make, with rounding
    int longestQuiet = 0;    // longest run of samples near zero
    double quietEnds = 0;    // where it ends, and where the largest step is, in seconds
    double stepAt = 0;
    int quietLimit = 0;    // the longest the tone itself has, around a zero crossing
    double frequency = 0;  // from rising zero crossings

    // A clean tone throughout: the right level and pitch, no jump a sine cannot make and no
    // stretch of silence, which is what a lost or doubled buffer leaves.
    bool clean() const {
        return std::abs(peak - amplitude) < 0.16 * amplitude && largestStep <= stepLimit &&
               longestQuiet <= quietLimit && std::abs(frequency - 440) < 4;
    }

    QString report() const {
        return QStringLiteral(
                   "peak %1, step %2 of %3 at %4 s, quiet %5 of %6 ending at %7 s, %8 Hz")
            .arg(peak)
            .arg(largestStep)
            .arg(stepLimit)
            .arg(stepAt, 0, 'f', 4)
            .arg(longestQuiet)
            .arg(quietLimit)
            .arg(quietEnds, 0, 'f', 4)
            .arg(frequency);
    }
};

// `amplitude` is what the input should give: 0.5, unless the server mixes the stereo input down
// to mono at another level.
inline Tone measureTone(const std::vector<double>& samples, int rate, int bitsPerSample,
                        double amplitude = 0.5) {
    constexpr double kHz = 440;
    const double kAmplitude = amplitude;
    Tone tone;
    tone.amplitude = amplitude;
    const double lsb = 1.0 / (1 << (bitsPerSample - 1));
    // The sound server's resampling overshoots the ideal sine's steepest step, by up to 30% seen
    // on a loaded machine; a lost or doubled buffer jumps at a random phase, mostly by far more,
    // and one that leaves silence is caught by longestQuiet.
    tone.stepLimit = 2 * std::numbers::pi * kHz / rate * kAmplitude * 1.5 + 2 * lsb;
    tone.quietLimit = std::max(2, int(rate / kHz / 8));
    int quiet = 0, firstRise = -1, lastRise = -1, rises = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double x = samples[i];
        tone.peak = std::max(tone.peak, std::abs(x));
        quiet = std::abs(x) < 0.05 ? quiet + 1 : 0;
        if (quiet > tone.longestQuiet) {
            tone.longestQuiet = quiet;
            tone.quietEnds = double(i + 1) / rate;
        }
        if (i == 0) continue;
        if (std::abs(x - samples[i - 1]) > tone.largestStep) {
            tone.largestStep = std::abs(x - samples[i - 1]);
            tone.stepAt = double(i) / rate;
        }
        if (samples[i - 1] < 0 && x >= 0) {
            if (firstRise < 0) firstRise = int(i);
            lastRise = int(i);
            ++rises;
        }
    }
    if (rises > 1) tone.frequency = double(rises - 1) * rate / (lastRise - firstRise);
    return tone;
}

}  // namespace velmora::test
