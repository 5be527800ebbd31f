// The two-input mix's parts, each by table: the capture origin an input's timings give, where
// the second input is placed and when its offset is drift, when the drift follower resamples and
// that it keeps every frame, and how the sum is made, limited and written.

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <QTest>

#include "audio/mix/CaptureTime.h"
#include "audio/mix/DriftFollower.h"
#include "audio/mix/MixSum.h"
#include "audio/mix/SecondPlacement.h"
#include "support/TestMain.h"

using velmora::audio::CaptureOrigin;
using velmora::audio::DriftFollower;
using velmora::audio::kJumpSeconds;
using velmora::audio::MixSum;
using velmora::audio::SecondPlacement;
using velmora::base::AudioFormat;
using velmora::dsp::Resampler;

namespace {

constexpr int kRate = 1000;

// One delivery: its first frame `frame` of the recording, captured at `at`, `frames` long.
struct Timing {
    double at;
    std::int64_t frame;
    std::size_t frames;
    bool atOnce;
};

// A second input's delivery, landing at `landsAt`, captured at `at`; what the placement did.
struct SecondStep {
    double landsAt;
    double at;
    bool opening;
};

std::vector<std::int16_t> samplesOf(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<Timing>)
Q_DECLARE_METATYPE(std::vector<SecondStep>)
Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(std::vector<float>)
Q_DECLARE_METATYPE(std::vector<std::int16_t>)

class MixPartsTest : public QObject {
    Q_OBJECT

  private slots:
    void captureOriginFollowsTimings_data() {
        QTest::addColumn<std::vector<Timing>>("timings");
        QTest::addColumn<double>("origin");
        const double smoothed = 0.001 * (1 - std::exp(-0.1 / CaptureOrigin::kSmoothingSeconds));
        QTest::newRow("the first sets it") << std::vector<Timing>{{10.0, 100, 100, false}} << 9.9;
        QTest::newRow("jitter is smoothed")
            << std::vector<Timing>{{10.0, 100, 100, false}, {10.101, 200, 100, false}}
            << 9.9 + smoothed;
        QTest::newRow("a jump is taken at once")
            << std::vector<Timing>{{10.0, 100, 100, false},
                                   {10.2 + kJumpSeconds * 1.5, 200, 100, false}}
            << 10.0 + kJumpSeconds * 1.5;
        QTest::newRow("at once when asked")
            << std::vector<Timing>{{10.0, 100, 100, false}, {10.205, 200, 100, true}} << 10.005;
    }
    void captureOriginFollowsTimings() {
        QFETCH(std::vector<Timing>, timings);
        QFETCH(double, origin);
        CaptureOrigin capture(kRate);
        QVERIFY(!capture.known());
        for (const Timing& t : timings) capture.follow(t.at, t.frame, t.frames, t.atOnce);
        QVERIFY(capture.known());
        QVERIFY2(std::abs(capture.seconds() - origin) < 1e-9,
                 qPrintable(QString::number(capture.seconds(), 'f', 9)));
        // A moment falls at the frame its distance from the origin says.
        QCOMPARE(capture.frameAt(origin + 0.25), std::int64_t(250));
    }

    void placesTheSecondInput_data() {
        QTest::addColumn<std::vector<SecondStep>>("steps");
        QTest::addColumn<int>("silence");  // of the last step
        QTest::addColumn<int>("skip");     // of the next 1000 frames, after the last step
        QTest::addColumn<bool>("realigned");
        QTest::addColumn<std::optional<double>>("drifted");
        QTest::addColumn<int>("dropped");
        QTest::addColumn<int>("padded");
        // The first input's frame 0 was captured at 0; the second's first delivery lands at 0.
        QTest::newRow("opening late: silence first")
            << std::vector<SecondStep>{{0, 0.05, true}} << 50 << 0 << false
            << std::optional<double>() << 0 << 0;
        QTest::newRow("opening early: its first frames left out")
            << std::vector<SecondStep>{{0, -0.03, true}} << 0 << 30 << false
            << std::optional<double>() << 0 << 0;
        QTest::newRow("settling: a small offset is only averaged")
            << std::vector<SecondStep>{{0, 0, true}, {100, 0.095, false}} << 0 << 0 << false
            << std::optional<double>() << 0 << 0;
        QTest::newRow("settled: the averaged offset placed by whole frames")
            << std::vector<SecondStep>{{0, 0, true}, {100, 0.095, false}, {1100, 1.095, false}}
            << 0 << 5 << true << std::optional<double>() << 0 << 0;
        QTest::newRow("settled: what is left is drift")
            << std::vector<SecondStep>{{0, 0, true}, {1100, 1.0995, false}} << 0 << 0 << false
            << std::optional<double>(0.0005) << 0 << 0;
        QTest::newRow("a jump later is counted: left out")
            << std::vector<SecondStep>{{0, 0, true}, {1100, 1.05, false}} << 0 << 50 << true
            << std::optional<double>() << 50 << 0;
        QTest::newRow("a jump later is counted: silence")
            << std::vector<SecondStep>{{0, 0, true}, {1100, 1.15, false}} << 50 << 0 << true
            << std::optional<double>() << 0 << 50;
    }
    void placesTheSecondInput() {
        QFETCH(std::vector<SecondStep>, steps);
        QFETCH(int, silence);
        QFETCH(int, skip);
        QFETCH(bool, realigned);
        QFETCH(std::optional<double>, drifted);
        QFETCH(int, dropped);
        QFETCH(int, padded);
        SecondPlacement placement(kRate);
        QVERIFY(!placement.timed());
        // The first input's first delivery, long before: its timing has settled.
        placement.placeFirst(0, 100, -5.0, false);
        placement.timeFrom(0, 0);
        QVERIFY(placement.timed());
        SecondPlacement::Second last;
        for (const SecondStep& step : steps)
            last = placement.placeSecond(step.landsAt, step.at, step.opening, false);
        QCOMPARE(int(last.silence), silence);
        QCOMPARE(int(placement.skip(1000)), skip);
        QCOMPARE(last.realigned, realigned);
        QCOMPARE(last.drifted.has_value(), drifted.has_value());
        if (drifted) QVERIFY(std::abs(*last.drifted - *drifted) < 1e-9);
        QCOMPARE(int(placement.dropped()), dropped);
        QCOMPARE(int(placement.padded()), padded);
    }

    void placesALateFirstInputByItsTime_data() {
        QTest::addColumn<double>("capturedAt");
        QTest::addColumn<int>("silence");
        QTest::addColumn<int>("skip");
        QTest::newRow("on time") << 0.2 << 0 << 0;
        QTest::newRow("later: silence before it") << 0.25 << 50 << 0;
        QTest::newRow("earlier: its first frames left out") << 0.17 << 0 << 30;
    }
    void placesALateFirstInputByItsTime() {
        QFETCH(double, capturedAt);
        QFETCH(int, silence);
        QFETCH(int, skip);
        // The mix ran 200 frames by the second input's timing before the first came.
        SecondPlacement placement(kRate);
        placement.timeFrom(0, 0);
        const SecondPlacement::First place = placement.placeFirst(200, 100, capturedAt, true);
        QCOMPARE(int(place.silence), silence);
        QCOMPARE(int(place.skip), skip);
    }

    // The offsets it is told, one a delivery of 100 ms: whether the resampler is in at the end,
    // and that every frame fed comes out, to within the trim and the filter's reach. (Its leaving
    // again, which needs a stream that answers the trim, is TwoInputMixTest's.)
    void followsTheDrift_data() {
        QTest::addColumn<std::vector<double>>("offsets");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("resampled");
        QTest::newRow("on time: copied") << std::vector<double>(50, 0.0) << false << false;
        QTest::newRow("off past the join: resampled")
            << std::vector<double>(50, 2 * DriftFollower::kJoinSeconds) << false << true;
        QTest::newRow("one clock: copied however far off")
            << std::vector<double>(50, 2 * DriftFollower::kJoinSeconds) << true << false;
    }
    void followsTheDrift() {
        QFETCH(std::vector<double>, offsets);
        QFETCH(bool, shared);
        QFETCH(bool, resampled);
        constexpr int rate = 8000;
        DriftFollower follower(1, Resampler::create(1, rate, rate, 5));
        if (shared) follower.shareClock();
        std::vector<float> block(rate / 10), out;
        std::size_t fed = 0;
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            for (std::size_t f = 0; f < block.size(); ++f)
                block[f] = float(std::sin(double(fed + f) * 0.05) * 0.5);
            follower.follow(offsets[i], double(i) / 10);
            follower.feed(block.data(), block.size(), out);
            fed += block.size();
        }
        QCOMPARE(follower.resampling(), resampled);
        follower.finish(out);
        // The trim stays within a fraction of a percent: as many frames out as in, to a few.
        QVERIFY2(std::abs(double(out.size()) - double(fed)) < 0.005 * double(fed) + 64,
                 qPrintable(QStringLiteral("%1 in, %2 out").arg(fed).arg(out.size())));
        // Copied, every frame comes out as it went in.
        if (!resampled) QCOMPARE(out.size(), fed);
    }

    void sumsAndLimits_data() {
        QTest::addColumn<std::vector<float>>("a");
        QTest::addColumn<std::vector<float>>("b");
        QTest::addColumn<int>("frames");
        QTest::addColumn<std::vector<std::int16_t>>("written");
        QTest::newRow("both sides") << std::vector<float>{0.25f, -0.25f}
                                    << std::vector<float>{0.25f, 0.125f} << 2
                                    << std::vector<std::int16_t>{16384, -4096};
        QTest::newRow("one side past the other's end, then silence")
            << std::vector<float>{0.25f, 0.5f} << std::vector<float>{0.25f} << 3
            << std::vector<std::int16_t>{16384, 16384, 0};
        QTest::newRow("past full scale: held there, not wrapped")
            << std::vector<float>{0.75f} << std::vector<float>{0.75f} << 1
            << std::vector<std::int16_t>{32767};
    }
    void sumsAndLimits() {
        QFETCH(std::vector<float>, a);
        QFETCH(std::vector<float>, b);
        QFETCH(int, frames);
        QFETCH(std::vector<std::int16_t>, written);
        MixSum sum(AudioFormat{1, kRate, 16});
        std::vector<std::uint8_t> out;
        sum.add(a.data(), a.size(), b.data(), b.size(), std::size_t(frames), out);
        QCOMPARE(samplesOf(out), written);
        // What is written reads back as it was.
        std::vector<float> back;
        sum.decode(out.data(), std::size_t(frames), back);
        for (std::size_t i = 0; i < back.size(); ++i)
            QCOMPARE(std::lrint(back[i] * 32768), long(written[i]));
    }

    void readsAndWritesEightBits() {
        MixSum sum(AudioFormat{1, kRate, 8});
        const std::vector<std::uint8_t> in{0, 64, 128, 192, 255};
        std::vector<float> samples;
        sum.decode(in.data(), in.size(), samples);
        QCOMPARE(samples, (std::vector<float>{-1.0f, -0.5f, 0.0f, 0.5f, 127.0f / 128}));
        // Silence where there is no data.
        sum.decode(nullptr, 2, samples);
        QCOMPARE(samples, (std::vector<float>{0.0f, 0.0f}));
        const std::vector<float> half{0.25f, -0.25f};
        std::vector<std::uint8_t> out;
        sum.add(half.data(), 2, half.data(), 2, 2, out);
        QCOMPARE(out, (std::vector<std::uint8_t>{192, 64}));
    }
};

VELMORA_GUILESS_TEST_MAIN(MixPartsTest)
#include "MixPartsTest.moc"
