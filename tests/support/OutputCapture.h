#pragma once

// Hearing what reaches the default output: a capture of velmora_out's monitor through pacat, cut
// into 50 ms blocks, each labelled with the test tone that fills it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <sndfile.h>

namespace velmora::test {

// A tone of `hz` for `seconds`; a file is a sequence of them.
struct ToneSegment {
    int hz;
    double seconds;
};

// Writes the segments at half scale, the same on every channel. False when libsndfile refuses.
inline bool writeTones(const QString& path, int format, int rate, int channels,
                       std::initializer_list<ToneSegment> segments) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file) return false;
    std::vector<float> frame(std::size_t(channels), 0.0f);
    std::int64_t n = 0;
    for (const ToneSegment& segment : segments) {
        const auto frames = std::int64_t(segment.seconds * rate);
        for (std::int64_t i = 0; i < frames; ++i, ++n) {
            const double phase = 2.0 * M_PI * segment.hz * double(n) / rate;
            std::fill(frame.begin(), frame.end(), float(0.5 * std::sin(phase)));
            sf_writef_float(file, frame.data(), 1);
        }
    }
    return sf_close(file) == 0;
}

class OutputCapture {
  public:
    static constexpr int kRate = 44100;
    static constexpr int kBlock = kRate / 20;  // 50 ms, a whole number of periods of every tone
    static constexpr int kQuiet = 0;           // label of a block with next to no sound
    static constexpr int kOther = -1;          // label of sound that is none of the tones asked

    OutputCapture() = default;
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    ~OutputCapture() { stop(); }

    // Starts recording and returns once sound data flows.
    bool start() {
        QObject::connect(&pacat_, &QProcess::readyReadStandardOutput,
                         [this] { data_ += pacat_.readAllStandardOutput(); });
        pacat_.start(QStringLiteral("pacat"),
                     {QStringLiteral("--record"), QStringLiteral("--device=velmora_out.monitor"),
                      QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(kRate),
                      QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20"),
                      QStringLiteral("--raw")});
        if (!pacat_.waitForStarted(5000)) return false;
        return QTest::qWaitFor([this] { return data_.size() >= 2 * kBlock; }, 10000);
    }

    void stop() {
        if (pacat_.state() == QProcess::NotRunning) return;
        pacat_.terminate();
        if (!pacat_.waitForFinished(3000)) pacat_.kill();
        pacat_.waitForFinished(1000);
    }

    // Whole blocks captured so far.
    int blocks() const { return int(data_.size() / (2 * kBlock)); }

    // One label per block from `first` on: the tone among `tones` that carries most of the
    // block's energy, kQuiet or kOther.
    std::vector<int> labels(std::initializer_list<int> tones, int first = 0) const {
        std::vector<int> result;
        std::vector<double> x(kBlock);
        for (int b = first; b < blocks(); ++b) {
            const char* bytes = data_.constData() + std::size_t(b) * 2 * kBlock;
            double energy = 0;
            for (int i = 0; i < kBlock; ++i) {
                std::int16_t s;
                std::memcpy(&s, bytes + 2 * i, 2);
                x[i] = s / 32768.0;
                energy += x[i] * x[i];
            }
            int label = kOther;
            if (std::sqrt(energy / kBlock) < 0.02) {
                label = kQuiet;
            } else {
                for (int hz : tones) {
                    if (share(x, energy, hz) > 0.5) label = hz;
                }
            }
            result.push_back(label);
        }
        return result;
    }

    int count(int tone, std::initializer_list<int> tones, int first = 0) const {
        const auto all = labels(tones, first);
        return int(std::count(all.begin(), all.end(), tone));
    }

    // The tones heard one after another, with their lengths in blocks; quiet and other blocks are
    // left out, so a tone broken by a gap of silence counts as one run.
    std::vector<std::pair<int, int>> runs(std::initializer_list<int> tones, int first = 0) const {
        std::vector<std::pair<int, int>> result;
        for (int label : labels(tones, first)) {
            if (label <= 0) continue;
            if (!result.empty() && result.back().first == label) {
                ++result.back().second;
            } else {
                result.push_back({label, 1});
            }
        }
        return result;
    }

  private:
    // The part of the block's energy at hz (Goertzel); 1 for a pure tone on the bin.
    static double share(const std::vector<double>& x, double energy, int hz) {
        const double w = 2.0 * M_PI * hz / kRate;
        const double c = 2.0 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (double v : x) {
            const double s0 = v + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        return power / (energy * kBlock / 2.0);
    }

    QProcess pacat_;
    QByteArray data_;
};

}  // namespace velmora::test
