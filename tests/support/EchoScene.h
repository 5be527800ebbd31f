#pragma once

// A call heard on speakers, made from real speech: espeak-ng speaks Mandarin in one voice for the
// other side (what the computer plays) and in another for the user, and the microphone hears the
// user plus the other side through a room: its echo path a sparse room response, a given delay,
// then reflections that die away by 60 dB over 250 ms, at -6 dB in all. With the figures that
// say how well an echo canceller did: the echo return loss enhancement, the user's level and the
// offset of the user's voice.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "dsp/Resampler.h"

namespace velmora::test {

// What espeak-ng says, at `rate`, mono; empty when it cannot be run.
inline std::vector<float> spoken(const QString& voice, const QString& text, int rate) {
    QProcess espeak;
    espeak.start("espeak-ng", {"-v", voice, "-s", "150", "--stdout", text});
    if (!espeak.waitForFinished(60000) || espeak.exitCode() != 0) return {};
    const QByteArray wav = espeak.readAllStandardOutput();
    // RIFF chunks: fmt gives the rate, data the 16-bit mono samples (its size may be left open).
    int from = 0;
    qsizetype at = 12;
    std::vector<float> samples;
    while (at + 8 <= wav.size()) {
        std::uint32_t size;
        std::memcpy(&size, wav.constData() + at + 4, 4);
        const QByteArray id = wav.mid(at, 4);
        if (id == "fmt " && at + 16 <= wav.size()) {
            std::uint32_t r;
            std::memcpy(&r, wav.constData() + at + 12, 4);
            from = int(r);
        } else if (id == "data") {
            const qsizetype end = std::min<qsizetype>(wav.size(), at + 8 + qsizetype(size));
            for (qsizetype i = at + 8; i + 2 <= end; i += 2) {
                std::int16_t v;
                std::memcpy(&v, wav.constData() + i, 2);
                samples.push_back(float(v) / 32768);
            }
            break;
        }
        at += 8 + qsizetype(size);
    }
    if (from <= 0 || samples.empty()) return {};
    if (from == rate) return samples;
    auto resampler = dsp::Resampler::create(1, from, rate);
    if (!resampler) return {};
    std::vector<float> out(resampler->outputFor(samples.size()) + std::size_t(rate));
    std::size_t made = 0, taken = 0;
    while (taken < samples.size()) {
        const auto step = resampler->process(samples.data() + taken, samples.size() - taken,
                                             out.data() + made, out.size() - made);
        taken += step.consumed;
        made += step.produced;
        if (step.consumed == 0 && step.produced == 0) break;
    }
    made += resampler->finish(out.data() + made, out.size() - made);
    out.resize(made);
    return out;
}

// Speech of about `seconds` from `voice`: sentences one after another, scaled to a peak of
// -6 dBFS. Empty without espeak-ng.
inline std::vector<float> speech(const QString& voice, const QStringList& sentences, int rate,
                                 double seconds) {
    std::vector<float> all;
    const auto want = std::size_t(seconds * rate);
    for (int round = 0; all.size() < want && round < 20; ++round)
        for (const QString& sentence : sentences) {
            const std::vector<float> said = spoken(voice, sentence, rate);
            if (said.empty()) return {};
            all.insert(all.end(), said.begin(), said.end());
            all.resize(all.size() + std::size_t(rate / 5), 0.0f);  // a breath between
            if (all.size() >= want) break;
        }
    all.resize(want, 0.0f);
    float peak = 0;
    for (float s : all) peak = std::max(peak, std::abs(s));
    if (peak > 0)
        for (float& s : all) s *= 0.5f / peak;
    return all;
}

inline const QStringList& otherSideSentences() {
    static const QStringList sentences = {"你好，今天下午的会议改到三点钟，请你通知大家准时参加。",
                                          "这个项目的进度比我们预计的慢了一些，下周需要加班。",
                                          "我刚才发给你的文件里面有三张表格，请你仔细看一下。",
                                          "明天上午我要去机场接客户，可能会晚一点到公司。"};
    return sentences;
}

inline const QStringList& userSentences() {
    static const QStringList sentences = {"好的，我知道了，我马上就去安排这件事情。",
                                          "没问题，我们可以先把第一部分做完，再讨论后面的计划。",
                                          "请你再说一遍，刚才的声音有点不清楚。"};
    return sentences;
}

// The voices: the other side a woman's, the user a man's.
inline QString otherSideVoice() { return "cmn+f3"; }
inline QString userVoice() { return "cmn+m3"; }

// The room between the speakers and the microphone: the sound first arrives `delayMs` late, then
// reflections, denser as they go, fall by 60 dB over 250 ms; the whole at -6 dB of energy.
// Given as (lag, gain) taps.
struct Tap {
    std::size_t lag;
    float gain;
};

inline std::vector<Tap> roomResponse(int rate, double delayMs, unsigned seed = 31) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<Tap> taps;
    const auto delay = std::size_t(delayMs * rate / 1000);
    const double decay = 0.250;  // seconds to -60 dB
    taps.push_back({delay, 1.0f});
    for (double t = 0.0005; t < 0.3; t += 0.0005 * (0.5 + unit(random))) {
        const double envelope = std::pow(10.0, -3.0 * t / decay);
        const double sign = unit(random) < 0.5 ? -1 : 1;
        taps.push_back(
            {delay + std::size_t(t * rate), float(sign * 0.6 * envelope * unit(random))});
    }
    double energy = 0;
    for (const Tap& tap : taps) energy += double(tap.gain) * tap.gain;
    const double scale = std::sqrt(std::pow(10.0, -6.0 / 10) / energy);
    for (Tap& tap : taps) tap.gain = float(tap.gain * scale);
    return taps;
}

inline std::vector<float> throughRoom(const std::vector<float>& played,
                                      const std::vector<Tap>& room) {
    std::vector<float> heard(played.size(), 0.0f);
    for (const Tap& tap : room)
        for (std::size_t i = tap.lag; i < played.size(); ++i)
            heard[i] += tap.gain * played[i - tap.lag];
    return heard;
}

inline double energy(const std::vector<float>& s, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < std::min(to, s.size()); ++i) sum += double(s[i]) * s[i];
    return sum;
}

inline double decibels(double ratio) { return 10 * std::log10(std::max(ratio, 1e-30)); }

// The lag, in frames within ±`reach`, at which `out` matches `clean` best over [from, to): 0
// when nothing shifted it.
inline long bestLag(const std::vector<float>& clean, const std::vector<float>& out,
                    std::size_t from, std::size_t to, long reach) {
    long best = 0;
    double bestSum = -1e300;
    for (long lag = -reach; lag <= reach; ++lag) {
        double sum = 0;
        for (std::size_t i = from; i < to; ++i) {
            const long j = long(i) + lag;
            if (j < 0 || j >= long(out.size())) continue;
            sum += double(clean[i]) * out[std::size_t(j)];
        }
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

}  // namespace velmora::test
