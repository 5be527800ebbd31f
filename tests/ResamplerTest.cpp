// The resampler keeps a tone's pitch, level and duration across rates, in both sample types, and
// follows a trimmed ratio: a clock 200 parts per million fast comes out that much shorter.

#include <cmath>
#include <numbers>
#include <vector>

#include <QTest>

#include "dsp/Resampler.h"
#include "support/TestMain.h"

using velmora::dsp::Resampler;

namespace {

constexpr double kTone = 1000;  // Hz, below every Nyquist here

std::vector<float> tone(int channels, int rate, double seconds, double amplitude) {
    const auto frames = std::size_t(std::llround(seconds * rate));
    std::vector<float> samples(frames * std::size_t(channels));
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            samples[f * std::size_t(channels) + std::size_t(c)] =
                float(amplitude * std::sin(2 * std::numbers::pi * kTone * double(f) / rate));
    return samples;
}

// Everything through, in blocks of `block` frames as a stream would come, then the tail.
std::vector<float> resampleAll(Resampler& resampler, const std::vector<float>& in,
                               std::size_t block) {
    const auto channels = std::size_t(resampler.channels());
    const std::size_t frames = in.size() / channels;
    std::vector<float> out;
    std::vector<float> chunk;
    for (std::size_t at = 0; at < frames;) {
        const std::size_t n = std::min(block, frames - at);
        chunk.resize(resampler.outputFor(n) * channels);
        const Resampler::Step step =
            resampler.process(in.data() + at * channels, n, chunk.data(), chunk.size() / channels);
        out.insert(out.end(), chunk.begin(),
                   chunk.begin() + std::ptrdiff_t(step.produced * channels));
        at += step.consumed;
        if (step.consumed == 0) break;
    }
    chunk.resize((std::size_t(resampler.inputLatency()) * 4 + 16) * channels);
    const std::size_t tail = resampler.finish(chunk.data(), chunk.size() / channels);
    out.insert(out.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(tail * channels));
    return out;
}

// The tone's amplitude in channel `c` by correlation with sine and cosine at kTone, over the
// middle of the signal (away from the filter's edges).
double amplitudeAt(const std::vector<float>& samples, int channels, int rate, int c,
                   double frequency = kTone) {
    const std::size_t frames = samples.size() / std::size_t(channels);
    const std::size_t from = frames / 4, to = frames * 3 / 4;
    double s = 0, k = 0;
    for (std::size_t f = from; f < to; ++f) {
        const double v = samples[f * std::size_t(channels) + std::size_t(c)];
        const double phase = 2 * std::numbers::pi * frequency * double(f) / rate;
        s += v * std::sin(phase);
        k += v * std::cos(phase);
    }
    return 2 * std::hypot(s, k) / double(to - from);
}

}  // namespace

class ResamplerTest : public QObject {
    Q_OBJECT
  private slots:
    void keepsPitchLevelAndDuration_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("inRate");
        QTest::addColumn<int>("outRate");
        QTest::newRow("44100 to 48000 stereo") << 2 << 44100 << 48000;
        QTest::newRow("22050 to 24000 mono") << 1 << 22050 << 24000;
        QTest::newRow("11025 to 12000 stereo") << 2 << 11025 << 12000;
        QTest::newRow("8000 to 8000 mono") << 1 << 8000 << 8000;
        QTest::newRow("48000 to 44100 mono") << 1 << 48000 << 44100;
    }
    void keepsPitchLevelAndDuration() {
        QFETCH(int, channels);
        QFETCH(int, inRate);
        QFETCH(int, outRate);
        auto resampler = Resampler::create(channels, inRate, outRate);
        QVERIFY(resampler);
        const double seconds = 2;
        const std::vector<float> out =
            resampleAll(*resampler, tone(channels, inRate, seconds, 0.5), 441);
        const double frames = double(out.size()) / channels;
        QVERIFY2(std::abs(frames - seconds * outRate) <= 2,
                 qPrintable(QStringLiteral("%1 frames for %2 s at %3 Hz")
                                .arg(frames)
                                .arg(seconds)
                                .arg(outRate)));
        for (int c = 0; c < channels; ++c) {
            const double level = amplitudeAt(out, channels, outRate, c);
            QVERIFY2(std::abs(20 * std::log10(level / 0.5)) < 0.1,
                     qPrintable(QStringLiteral("channel %1 at %2 of 0.5").arg(c).arg(level)));
        }
        // The start lines up: the tone's first peak lands where it was, not a filter's delay later.
        const std::size_t quarter = std::size_t(outRate / kTone / 4);
        QVERIFY2(
            out[quarter * std::size_t(channels)] > 0.45f,
            qPrintable(
                QStringLiteral("%1 at the first peak").arg(out[quarter * std::size_t(channels)])));
    }

    void sixteenBitSamples() {
        auto resampler = Resampler::create(1, 44100, 48000);
        QVERIFY(resampler);
        std::vector<std::int16_t> in(44100);
        for (std::size_t f = 0; f < in.size(); ++f)
            in[f] = std::int16_t(
                std::lround(16384 * std::sin(2 * std::numbers::pi * kTone * double(f) / 44100)));
        std::vector<std::int16_t> out(resampler->outputFor(in.size()));
        const Resampler::Step step =
            resampler->process(in.data(), in.size(), out.data(), out.size());
        QCOMPARE(step.consumed, in.size());
        std::vector<float> heard(out.begin(), out.begin() + std::ptrdiff_t(step.produced));
        QVERIFY(std::abs(amplitudeAt(heard, 1, 48000, 0) / 16384 - 1) < 0.02);
    }

    // A source 200 ppm fast: 1000200 of its frames take the time of 1000000 of the other's.
    void followsATrimmedRatio() {
        auto resampler = Resampler::create(1, 48000, 48000);
        QVERIFY(resampler);
        QVERIFY(resampler->setRatio(1000200, 1000000));
        QVERIFY(std::abs(resampler->ratio() - 1.0002) < 1e-9);
        const double seconds = 10;
        const std::vector<float> out = resampleAll(*resampler, tone(1, 48000, seconds, 0.5), 480);
        const double expected = seconds * 48000 / 1.0002;
        QVERIFY2(
            std::abs(double(out.size()) - expected) <= 2,
            qPrintable(QStringLiteral("%1 frames, %2 expected").arg(out.size()).arg(expected)));
        // The tone comes out 200 ppm higher, at full level.
        QVERIFY(amplitudeAt(out, 1, 48000, 0, kTone * 1.0002) > 0.49);
    }

    // Reset after a while at a trimmed ratio, it gives what a new one gives: the same frames
    // for the same input, at the nominal ratio.
    void resetForgetsTheInputAndTheTrim() {
        auto used = Resampler::create(2, 44100, 44100);
        auto fresh = Resampler::create(2, 44100, 44100);
        QVERIFY(used && fresh);
        QVERIFY(used->setRatio(65540, 65521));
        resampleAll(*used, tone(2, 44100, 0.5, 0.5), 441);
        QVERIFY(used->reset());
        QCOMPARE(used->ratio(), 1.0);
        QCOMPARE(used->inputLatency(), fresh->inputLatency());
        const std::vector<float> in = tone(2, 44100, 0.2, 0.5);
        QCOMPARE(resampleAll(*used, in, 441), resampleAll(*fresh, in, 441));
    }

    void refusals() {
        QVERIFY(!Resampler::create(0, 44100, 48000));
        QVERIFY(!Resampler::create(2, 0, 48000));
        auto resampler = Resampler::create(2, 44100, 48000);
        QVERIFY(resampler);
        QVERIFY(!resampler->setRatio(0, 1));
        QVERIFY(!resampler->setRatio(2, 1));  // not a drift: a wrong rate
        QVERIFY(std::abs(resampler->ratio() - 44100.0 / 48000) < 1e-12);
    }

    // Trims whose terms speexdsp cannot carry its position across (a denominator of 500,000
    // after one of 1,000,000) are refused, and the audio after them stays sound; trims with
    // terms up to 65535 are all taken.
    void trimsThatWouldCorruptAreRefused() {
        auto resampler = Resampler::create(1, 16000, 16000);
        QVERIFY(resampler);
        std::vector<float> in = tone(1, 16000, 0.01, 0.9), out(400);
        double loudest = 0;
        auto run = [&] {
            for (int block = 0; block < 10; ++block) {
                const Resampler::Step step =
                    resampler->process(in.data(), in.size(), out.data(), out.size());
                for (std::size_t i = 0; i < step.produced; ++i)
                    loudest = std::max(loudest, double(std::abs(out[i])));
            }
        };
        QVERIFY(resampler->setRatio(999499, 1000000));
        run();
        QVERIFY(!resampler->setRatio(999498, 1000000));
        run();
        QVERIFY(std::abs(resampler->ratio() - 0.999499) < 1e-12);
        resampler = Resampler::create(1, 16000, 16000);
        for (std::uint32_t in : {65520u, 65535u, 65522u, 65521u}) {
            QVERIFY(resampler->setRatio(in, 65521));
            run();
        }
        QVERIFY2(loudest < 1.0, qPrintable(QString::number(loudest)));
    }
};

VELMORA_GUILESS_TEST_MAIN(ResamplerTest)
#include "ResamplerTest.moc"
