// The mix of two inputs on their own clocks, run on synthetic streams delivered as a sound server
// would: each in blocks of its own size, each block stamped with when it was captured (jittered
// as the server's timing is), arriving after a latency of its own, so that arrival order says
// nothing of time. A click at one instant goes to the left channel of the first input and the
// right of the second; the mix must put the two within 5 ms of each other however the clocks
// drift, and without dropping or repeating anything of the second input.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <tuple>
#include <utility>
#include <vector>

#include <QTest>

#include "audio/capture/StreamClock.h"
#include "audio/mix/TwoInputMix.h"
#include "dsp/Limiter.h"

using velmora::audio::StreamClock;
using velmora::audio::TwoInputMix;
using velmora::base::AudioFormat;
using velmora::dsp::Limiter;
using Input = TwoInputMix::Input;

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();

// One simulated input. Its device runs `ppm` fast against the steady clock up to `driftsUntil`
// (seconds of its own) and keeps time from there; its frame 0 is captured at `startsAt` (seconds)
// and its last before `endsAt`.
struct Device {
    double ppm = 0;
    double driftsUntil = kNever;
    double startsAt = 0;
    double endsAt = kNever;
    double blockSeconds = 0.01;
    double latency = 0.02;  // from the capture of a block's end to its delivery
    double jitter = 0;      // the largest error of a block's stamp, either way
    // A slow error of its blocks' stamps from `wanderFrom` on, up to `wander` either way over a
    // minute, as a remapped source's placement wanders with its reports: no drift of its clock.
    double wander = 0;
    double wanderFrom = 0;
    enum class Sound { Clicks, Tone, Loud } sound = Sound::Clicks;
    int channel = 0;    // where its clicks go
    double tone = 440;  // Hz
};

struct Delivery {
    Input input;
    double deliveredAt;
    double capturedAt;
    std::vector<std::int16_t> samples;
};

constexpr double kClickEvery = 1.0;  // seconds of the steady clock
constexpr double kClickFrom = 0.5;

double deviceRate(const Device& device, int rate) { return rate * (1 + device.ppm * 1e-6); }

// When the device captures its frame `k` (seconds of the steady clock), and the frame it
// captures at `at`.
double timeOf(const Device& device, int rate, double k) {
    const double drifting = device.driftsUntil * deviceRate(device, rate);
    if (k <= drifting) return device.startsAt + k / deviceRate(device, rate);
    return device.startsAt + device.driftsUntil + (k - drifting) / rate;
}
double frameAt(const Device& device, int rate, double at) {
    const double t = at - device.startsAt;
    if (t <= device.driftsUntil) return t * deviceRate(device, rate);
    return device.driftsUntil * deviceRate(device, rate) + (t - device.driftsUntil) * rate;
}

// The device's frame `k`, as it sounds: a full click on the frame nearest each click instant.
std::int16_t soundAt(const Device& device, int rate, std::int64_t k, int channel) {
    const double r = deviceRate(device, rate);
    switch (device.sound) {
        case Device::Sound::Clicks: {
            if (channel != device.channel) return 0;
            const double at = timeOf(device, rate, double(k));
            const double n = std::round((at - kClickFrom) / kClickEvery);
            if (n < 0) return 0;
            const double click = kClickFrom + n * kClickEvery;
            return std::llround(frameAt(device, rate, click)) == k ? 16000 : 0;
        }
        case Device::Sound::Tone:
            return std::int16_t(
                std::lround(8000 * std::sin(2 * std::numbers::pi * device.tone * k / r)));
        case Device::Sound::Loud:
            return std::int16_t(std::lround(30000 * std::sin(2 * std::numbers::pi * 440 * k / r)));
    }
    return 0;
}

// A pseudo-random error in [-jitter, jitter], the same for every run.
double jitterOf(std::uint64_t& state, double jitter) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return jitter * (double(state >> 11) / double(1ULL << 53) * 2 - 1);
}

void deliveriesOf(const Device& device, Input input, int rate, int channels, double until,
                  std::vector<Delivery>& into) {
    const auto block = std::int64_t(std::llround(device.blockSeconds * rate));
    std::uint64_t noise = input == Input::First ? 1 : 2;
    for (std::int64_t k = 0;; k += block) {
        const double capturedAt = timeOf(device, rate, double(k));
        const double endAt = timeOf(device, rate, double(k + block));
        if (endAt > std::min(until, device.endsAt)) break;
        const double wander = capturedAt < device.wanderFrom
                                  ? 0
                                  : device.wander * std::sin(2 * std::numbers::pi *
                                                             (capturedAt - device.wanderFrom) / 60);
        Delivery delivery{input,
                          endAt + device.latency,
                          capturedAt + wander + jitterOf(noise, device.jitter),
                          {}};
        delivery.samples.resize(std::size_t(block * channels));
        for (std::int64_t f = 0; f < block; ++f)
            for (int c = 0; c < channels; ++c)
                delivery.samples[std::size_t(f * channels + c)] = soundAt(device, rate, k + f, c);
        into.push_back(std::move(delivery));
    }
}

struct Mixed {
    std::vector<std::int16_t> samples;
    std::int64_t dropped = 0, padded = 0;
    double trim = 0;
    int joins = 0, leaves = 0;  // of the second input's resampler
    bool resampledAtEnd = false;
};

// Both inputs delivered in the order they arrive, ended when their devices end, mixed.
// With `shared`, the server is taken to keep both on one clock. With `slopes`, each device's
// clock is also told to the mix as its server's timing reports would give it: ten reports a
// second of the frame it captures, each a millisecond or so off.
Mixed mix(const Device& first, const Device& second, int rate, int channels, double seconds,
          bool shared = false, bool slopes = false) {
    std::vector<Delivery> deliveries;
    deliveriesOf(first, Input::First, rate, channels, seconds, deliveries);
    deliveriesOf(second, Input::Second, rate, channels, seconds, deliveries);
    std::stable_sort(deliveries.begin(), deliveries.end(),
                     [](const auto& a, const auto& b) { return a.deliveredAt < b.deliveredAt; });
    auto mixer = TwoInputMix::create({channels, rate, 16});
    if (shared) mixer->shareClock();
    std::vector<std::uint8_t> bytes;
    Mixed mixed;
    bool ended[2] = {false, false};
    const double ends[2] = {first.endsAt, second.endsAt};
    StreamClock clocks[2] = {StreamClock(rate), StreamClock(rate)};
    const Device* devices[2] = {&first, &second};
    double reported = 0;
    std::uint64_t noise = 3;
    for (const Delivery& delivery : deliveries) {
        for (; slopes && reported < delivery.deliveredAt; reported += 0.1) {
            for (int i = 0; i < 2; ++i)
                if (reported >= devices[i]->startsAt)
                    clocks[i].told(reported + jitterOf(noise, 0.002),
                                   frameAt(*devices[i], rate, reported));
            mixer->measureClocks(clocks[0], clocks[1]);
        }
        for (int i = 0; i < 2; ++i)
            if (!ended[i] && delivery.deliveredAt > ends[i] + 0.05) {
                ended[i] = true;
                mixer->end(i == 0 ? Input::First : Input::Second);
            }
        const bool resampled = mixer->secondResampled();
        mixer->add(delivery.input, reinterpret_cast<const std::uint8_t*>(delivery.samples.data()),
                   delivery.samples.size() * 2, delivery.capturedAt);
        mixed.joins += !resampled && mixer->secondResampled();
        mixed.leaves += resampled && !mixer->secondResampled();
        mixer->take(bytes);
    }
    mixed.resampledAtEnd = mixer->secondResampled();
    mixer->end(Input::First);
    mixer->end(Input::Second);
    mixer->take(bytes);
    mixed.samples.resize(bytes.size() / 2);
    std::memcpy(mixed.samples.data(), bytes.data(), mixed.samples.size() * 2);
    mixed.dropped = mixer->secondDropped();
    mixed.padded = mixer->secondPadded();
    mixed.trim = mixer->secondTrim();
    return mixed;
}

// Frames where channel `c` has a click: the loudest frame of each run above a third of it.
std::vector<std::int64_t> clicksIn(const std::vector<std::int16_t>& samples, int channels, int c,
                                   int rate) {
    std::vector<std::int64_t> clicks;
    const auto frames = std::int64_t(samples.size()) / channels;
    const auto apart = std::int64_t(rate / 10);
    for (std::int64_t f = 0; f < frames; ++f) {
        if (std::abs(samples[std::size_t(f * channels + c)]) < 5000) continue;
        std::int64_t best = f;
        for (std::int64_t g = f; g < std::min(frames, f + apart); ++g)
            if (std::abs(samples[std::size_t(g * channels + c)]) >
                std::abs(samples[std::size_t(best * channels + c)]))
                best = g;
        clicks.push_back(best);
        f += apart;
    }
    return clicks;
}

}  // namespace

Q_DECLARE_METATYPE(Device)

class TwoInputMixTest : public QObject {
    Q_OBJECT
  private slots:
    void clicksLandTogether_data() {
        QTest::addColumn<Device>("second");
        QTest::addColumn<double>("firstPpm");
        QTest::addColumn<double>("firstLatency");
        QTest::addColumn<int>("rate");
        QTest::addColumn<double>("seconds");
        Device late;
        late.channel = 1;
        late.startsAt = 0.037;
        late.blockSeconds = 0.023;
        late.latency = 0.15;
        late.jitter = 0.002;
        QTest::newRow("same clock, second 37 ms later and delivered 130 ms later")
            << late << 0.0 << 0.02 << 44100 << 20.0;
        Device early = late;
        early.startsAt = -0.2;
        QTest::newRow("second starts 200 ms before the first")
            << early << 0.0 << 0.02 << 44100 << 20.0;
        Device blocks = late;
        blocks.latency = 0.0;
        blocks.blockSeconds = 0.35;
        QTest::newRow("second in blocks of 350 ms") << blocks << 0.0 << 0.02 << 48000 << 20.0;
        QTest::newRow("second delivered 230 ms before the first")
            << blocks << 0.0 << 0.25 << 48000 << 20.0;
        Device fast = late;
        fast.ppm = 200;
        QTest::newRow("second 200 ppm fast, an hour") << fast << 0.0 << 0.02 << 2000 << 3600.0;
        Device slow = late;
        slow.ppm = -150;
        QTest::newRow("second 150 ppm slow, first 100 ppm fast, 10 min")
            << slow << 100.0 << 0.02 << 2000 << 600.0;
    }
    void clicksLandTogether() {
        QFETCH(Device, second);
        QFETCH(double, firstPpm);
        QFETCH(double, firstLatency);
        QFETCH(int, rate);
        QFETCH(double, seconds);
        Device first;
        first.ppm = firstPpm;
        first.latency = firstLatency;
        first.jitter = 0.002;
        // Told the clocks' slopes, as the capture tells them.
        const Mixed mixed = mix(first, second, rate, 2, seconds, false, true);
        const std::vector<std::int64_t> left = clicksIn(mixed.samples, 2, 0, rate);
        const std::vector<std::int64_t> right = clicksIn(mixed.samples, 2, 1, rate);
        QVERIFY(double(left.size()) >= std::floor(seconds - kClickFrom));
        QCOMPARE(right.size(), left.size());
        double worst = 0, worstAt = 0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            const double offset = std::abs(double(right[i] - left[i])) / rate;
            if (offset > worst)
                std::tie(worst, worstAt) = std::pair(offset, double(left[i]) / rate);
        }
        qInfo("largest offset %.2f ms at %.0f s over %zu clicks, trim %.1f ppm", worst * 1000,
              worstAt, left.size(), mixed.trim * 1e6);
        QVERIFY2(worst < 0.005, qPrintable(QString::number(worst * 1000) + " ms"));
        // Drift alone never leaves anything out nor puts silence in.
        QCOMPARE(mixed.dropped, 0);
        QCOMPARE(mixed.padded, 0);
        // The file runs on the first input's clock: as long as what it captured.
        const double expected = seconds * (1 + firstPpm * 1e-6) * rate;
        QVERIFY(std::abs(double(mixed.samples.size() / 2) - expected) < rate * 0.05);
        if (second.ppm != 0)
            QVERIFY2(std::abs(mixed.trim * 1e6 - (second.ppm - firstPpm)) < 20,
                     qPrintable(QString::number(mixed.trim * 1e6)));
    }

    // The second input is copied while its clock keeps with the first's, and resampled while it
    // does not: a tone through it (the first input silent on that channel) runs on without a
    // frame missing or twice, or the filter starting from silence, where the resampler joins
    // and where it leaves.
    void resamplerJoinsAndLeaves_data() {
        QTest::addColumn<Device>("second");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("joins");
        QTest::addColumn<int>("leaves");
        QTest::addColumn<bool>("shared");
        Device same;
        same.sound = Device::Sound::Tone;
        same.startsAt = 0.037;
        same.blockSeconds = 0.023;
        same.jitter = 0.0002;
        QTest::newRow("same clock: copied") << same << 60.0 << 0 << 0 << false;
        Device fast = same;
        fast.ppm = 200;
        QTest::newRow("200 ppm fast: resampled from the first seconds on")
            << fast << 60.0 << 1 << 0 << false;
        // Where the server says both are on one clock, its timings are not followed.
        QTest::newRow("one clock by the server's word: copied, however the timings run")
            << fast << 60.0 << 0 << 0 << true;
        Device slow = same;
        slow.ppm = -80;
        slow.blockSeconds = 0.25;
        QTest::newRow("80 ppm slow, in quarter seconds") << slow << 60.0 << 1 << 0 << false;
        Device settles = fast;
        settles.driftsUntil = 40;
        QTest::newRow("200 ppm fast for 40 s, then on time: copied again")
            << settles << 300.0 << 1 << 1 << false;
    }
    void resamplerJoinsAndLeaves() {
        QFETCH(Device, second);
        QFETCH(double, seconds);
        QFETCH(int, joins);
        QFETCH(int, leaves);
        QFETCH(bool, shared);
        constexpr int kRate = 16000;
        Device first;
        first.jitter = 0.0002;
        const Mixed mixed = mix(first, second, kRate, 2, seconds, shared);
        QCOMPARE(mixed.joins, joins);
        QCOMPARE(mixed.leaves, leaves);
        QCOMPARE(mixed.resampledAtEnd, joins > leaves);
        QCOMPARE(mixed.dropped, 0);
        QCOMPARE(mixed.padded, 0);
        // A sine's next sample is 2 cos(w) times this one less the one before; a frame missing or
        // twice, or a step, leaves a residue of hundreds.
        const double w = 2 * std::numbers::pi * second.tone / kRate;
        const auto frames = mixed.samples.size() / 2;
        const auto at = [&](std::size_t f) { return double(mixed.samples[2 * f + 1]); };
        const std::size_t from = std::size_t(0.5 * kRate);
        double worst = 0;
        std::size_t worstAt = 0;
        for (std::size_t f = from; f + 1 < frames - kRate / 2; ++f) {
            const double residue = std::abs(at(f + 1) + at(f - 1) - 2 * std::cos(w) * at(f));
            if (residue > worst) worst = residue, worstAt = f;
        }
        QVERIFY2(worst < 40,
                 qPrintable(QStringLiteral("%1 at %2 s").arg(worst).arg(double(worstAt) / kRate)));
        if (joins > 0) return;
        // Copied, it is the input itself, frame for frame.
        const auto tone = [&](std::size_t k) { return soundAt(second, kRate, std::int64_t(k), 1); };
        std::size_t shift = 0;
        while (shift < frames && mixed.samples[2 * shift + 1] == 0) ++shift;
        --shift;  // the tone's first sample is 0
        for (std::size_t f = shift; f < frames - kRate / 2; ++f)
            QCOMPARE(mixed.samples[2 * f + 1], tone(f - shift));
    }

    // One input ends: the other goes on alone, its sound unbroken, and the file with it.
    void oneInputEnds_data() {
        QTest::addColumn<double>("firstEnds");
        QTest::addColumn<double>("secondEnds");
        QTest::addColumn<double>("secondStarts");
        QTest::addColumn<double>("length");  // seconds of the mix
        QTest::newRow("the second ends, the first goes on") << kNever << 3.0 << 0.0 << 6.0;
        QTest::newRow("the first ends, the second goes on") << 3.0 << kNever << 0.0 << 6.0;
        QTest::newRow("the second never comes") << kNever << kNever << 100.0 << 6.0;
        // Nothing was captured between the two: silence keeps the second at its time.
        QTest::newRow("the first ends before the second comes") << 1.0 << kNever << 2.0 << 6.0;
    }
    void oneInputEnds() {
        QFETCH(double, firstEnds);
        QFETCH(double, secondEnds);
        QFETCH(double, secondStarts);
        QFETCH(double, length);
        constexpr int kRate = 16000;
        Device first, second;
        first.sound = second.sound = Device::Sound::Tone;
        first.endsAt = firstEnds;
        second.endsAt = secondEnds;
        second.startsAt = secondStarts;
        second.ppm = 100;
        second.tone = 660;
        second.blockSeconds = 0.02;
        const Mixed mixed = mix(first, second, kRate, 1, 6.0);
        const double seconds = double(mixed.samples.size()) / kRate;
        QVERIFY2(std::abs(seconds - length) < 0.03, qPrintable(QString::number(seconds)));
        // Some tone in every 5 ms past the first input's start, up to the last of it.
        const std::size_t window = kRate / 200;
        const std::size_t last = std::min(
            mixed.samples.size(),
            std::size_t(std::min(length, std::max(firstEnds, secondEnds)) * kRate) - window);
        for (std::size_t at = 0; at + window <= last; at += window) {
            const double t = double(at) / kRate;
            if (t + 0.005 > firstEnds && t < secondStarts) continue;
            int loudest = 0;
            for (std::size_t i = at; i < at + window; ++i)
                loudest = std::max(loudest, std::abs(int(mixed.samples[i])));
            QVERIFY2(loudest > 4000,
                     qPrintable(QStringLiteral("silent at %1 s").arg(double(at) / kRate)));
        }
    }

    // Two inputs near full scale: the sum is held under it, and never wraps round.
    void loudInputsAreLimited() {
        constexpr int kRate = 16000;
        Device first, second;
        first.sound = second.sound = Device::Sound::Loud;
        second.startsAt = 0.0003;
        const Mixed mixed = mix(first, second, kRate, 1, 2.0);
        QVERIFY(mixed.samples.size() > std::size_t(kRate));
        // Clipping leaves flat tops: runs of samples at full scale, which a limited sine has not.
        int steepest = 0, flat = 0;
        for (std::size_t i = 1; i < mixed.samples.size(); ++i) {
            steepest = std::max(steepest, std::abs(mixed.samples[i] - mixed.samples[i - 1]));
            flat += std::abs(mixed.samples[i]) >= 32760 && std::abs(mixed.samples[i - 1]) >= 32760;
        }
        // A 440 Hz sine at full scale steps at most 5,700 a frame at 16 kHz; a wrap steps 65,535.
        QVERIFY2(steepest < 16384, qPrintable(QString::number(steepest)));
        QVERIFY2(flat < int(mixed.samples.size() / 1000), qPrintable(QString::number(flat)));
    }

    void limiter_data() {
        QTest::addColumn<double>("peak");
        QTest::addRow("below full scale") << 0.9;
        QTest::addRow("1.6 times full scale") << 1.6;
        QTest::addRow("8 times full scale") << 8.0;
    }
    // A sine of `peak` (of full scale), limited: under full scale, its shape kept (as one would
    // hear it), and as it was where it fits.
    void limiter() {
        QFETCH(double, peak);
        constexpr int kRate = 48000;
        std::vector<float> in(kRate * 2), out;
        for (std::size_t i = 0; i < in.size(); i += 2)
            in[i] = in[i + 1] =
                float(peak * std::sin(2 * std::numbers::pi * 440 * double(i / 2) / kRate));
        out = in;
        Limiter limiter(2, kRate);
        limiter.process(out.data(), in.size() / 2);
        double loudest = 0, dot = 0, inPower = 0, outPower = 0;
        int flat = 0;  // pairs of frames at full scale: what clipping leaves
        for (std::size_t i = in.size() / 2; i < in.size(); ++i) {
            loudest = std::max(loudest, double(std::abs(out[i])));
            const float top = Limiter::kCeiling * 0.9999f;
            flat += std::abs(out[i]) >= top && std::abs(out[i - 2]) >= top;
            dot += double(in[i]) * out[i];
            inPower += double(in[i]) * in[i];
            outPower += double(out[i]) * out[i];
        }
        QVERIFY(loudest <= Limiter::kCeiling);
        if (peak < 1) {
            QCOMPARE(out, in);
            return;
        }
        const double correlation = dot / std::sqrt(inPower * outPower);
        QVERIFY2(correlation > 0.999, qPrintable(QString::number(correlation, 'f', 5)));
        QVERIFY2(flat < int(in.size() / 1000), qPrintable(QString::number(flat)));
        QVERIFY(loudest > 0.9);
    }

    // The drift followed by the two clocks' slopes, as their reports give them: two streams on
    // one clock stay copied however their placement wanders (past the offset at which the
    // resampler joins when nothing else tells), and a microphone 300 ppm off is followed from
    // its first seconds, its clicks within 2 ms of the other side's from 10 s on, with nothing
    // dropped or repeated and the trim at the clocks' difference.
    void followsTheClocksSlopes_data() {
        QTest::addColumn<Device>("second");
        QTest::addColumn<int>("joins");
        QTest::addColumn<double>("within");  // seconds, from 10 s on
        Device same;
        same.channel = 1;
        same.startsAt = 0.037;
        same.blockSeconds = 0.023;
        same.jitter = 0.0005;
        Device wandering = same;
        wandering.wander = 0.003;
        wandering.wanderFrom = 30;
        QTest::newRow("one clock, its placement wandering 3 ms from 30 s on: copied")
            << wandering << 0 << 0.0005;
        Device fast = same;
        fast.ppm = 300;
        QTest::newRow("300 ppm fast: followed") << fast << 1 << 0.002;
        Device slow = same;
        slow.ppm = -300;
        QTest::newRow("300 ppm slow: followed") << slow << 1 << 0.002;
    }
    void followsTheClocksSlopes() {
        QFETCH(Device, second);
        QFETCH(int, joins);
        QFETCH(double, within);
        constexpr int kRate = 8000;
        constexpr double kSeconds = 180;
        Device first;
        first.jitter = 0.0005;
        const Mixed mixed = mix(first, second, kRate, 2, kSeconds, false, true);
        QCOMPARE(mixed.joins, joins);
        QCOMPARE(mixed.dropped, 0);
        QCOMPARE(mixed.padded, 0);
        const std::vector<std::int64_t> left = clicksIn(mixed.samples, 2, 0, kRate);
        const std::vector<std::int64_t> right = clicksIn(mixed.samples, 2, 1, kRate);
        QCOMPARE(right.size(), left.size());
        double worst = 0, worstAt = 0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (double(left[i]) / kRate < 10) continue;
            const double offset = std::abs(double(right[i] - left[i])) / kRate;
            if (offset > worst)
                std::tie(worst, worstAt) = std::pair(offset, double(left[i]) / kRate);
        }
        qInfo("largest offset from 10 s on %.2f ms at %.0f s, trim %.1f ppm", worst * 1000, worstAt,
              mixed.trim * 1e6);
        QVERIFY2(worst <= within,
                 qPrintable(QStringLiteral("%1 ms at %2 s").arg(worst * 1000).arg(worstAt)));
        if (joins > 0)
            QVERIFY2(std::abs(mixed.trim * 1e6 - second.ppm) < 20,
                     qPrintable(QString::number(mixed.trim * 1e6)));
    }

    // A stream's clock from its server's timing reports, each milliseconds off: its rate within a
    // few parts per million of the device's true one once they span some tens of seconds, the
    // capture time of any byte within a tenth of a millisecond, and a jump (lost audio) taken at
    // once instead of averaged in.
    void followsAStreamsClock_data() {
        QTest::addColumn<double>("ppm");
        QTest::newRow("on time") << 0.0;
        QTest::newRow("300 ppm fast") << 300.0;
        QTest::newRow("300 ppm slow") << -300.0;
    }
    void followsAStreamsClock() {
        QFETCH(double, ppm);
        const double nominal = 88200, rate = nominal * (1 + ppm * 1e-6);
        StreamClock clock(nominal);
        QVERIFY(!clock.capturedAt(0));
        const auto position = [&](double at) { return (at - 100) * rate; };
        // Reports every 0.2 s for 40 s, alternately early and late by a block of 5 ms, as a
        // source that hands its audio on in blocks reports them.
        double at = 100;
        for (int k = 0; k < 200; ++k, at += 0.2) {
            clock.told(at + (k % 2 ? 0.0025 : -0.0025), position(at));
            // Before its rate is known, the newest audio is placed by the last reports at the
            // nominal rate, within half a millisecond also 300 ppm off it, and the rate is not
            // told for known.
            if (k == 50) {
                QVERIFY2(std::abs(*clock.capturedAt(position(at)) - at) < 5e-4,
                         qPrintable(QString::number((*clock.capturedAt(position(at)) - at) * 1e3)));
                QVERIFY(std::isinf(clock.driftError()));
            }
        }
        QVERIFY2(std::abs(clock.drift() * 1e6 - ppm) < 3,
                 qPrintable(QString::number(clock.drift())));
        QVERIFY2(clock.driftError() < 2e-5, qPrintable(QString::number(clock.driftError())));
        QVERIFY2(std::abs(clock.rate() / rate - 1) < 3e-6,
                 qPrintable(QString::number(clock.rate())));
        // A byte delivered a second after the last report.
        const double later = at + 1;
        QVERIFY(std::abs(*clock.capturedAt(position(later)) - later) < 1e-4);
        // The stream lost 50 ms: the line starts again from the report after it.
        clock.told(later, position(later) - 0.05 * rate);
        QCOMPARE(clock.reports(), std::size_t(1));
        QVERIFY(std::abs(*clock.capturedAt(position(later) - 0.05 * rate) - later) < 1e-9);
    }
};

QTEST_GUILESS_MAIN(TwoInputMixTest)
#include "TwoInputMixTest.moc"
