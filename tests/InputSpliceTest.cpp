// Switching a recording to another input: the file goes on with the new input from the moment
// its first audio was captured, by the server's timing of each delivery, whatever order the two
// inputs' deliveries arrive in. Each frame here holds the moment it was captured (in frames of
// the steady clock, plus which input it came from), so the file shows directly whether anything
// was heard twice, left out, or moved in time.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <QTest>

#include "audio/mix/InputSplice.h"

using velmora::audio::InputSplice;

namespace {

constexpr int kRate = 8000;
constexpr int kFrameBytes = 4;
constexpr std::uint32_t kNewInput = 0x80000000u;
constexpr double kNever = 1e9;

struct Input {
    double startsAt;  // its first frame's capture, seconds
    double endsAt;    // after its last
    double block;     // seconds a delivery holds
    double latency;   // from the capture of a block's end to its delivery
    double jitter;    // of each stamp, alternately early and late
};

struct Delivery {
    bool isNew;
    double deliveredAt, capturedAt;
    std::vector<std::uint8_t> bytes;
};

void deliveriesOf(const Input& input, bool isNew, std::vector<Delivery>& into) {
    const auto block = std::int64_t(std::llround(input.block * kRate));
    const auto first = std::int64_t(std::llround(input.startsAt * kRate));
    const auto last = std::int64_t(std::llround(std::min(input.endsAt, 60.0) * kRate));
    int n = 0;
    for (std::int64_t k = first; k + block <= last; k += block, ++n) {
        Delivery d{isNew,
                   double(k + block) / kRate + input.latency,
                   double(k) / kRate + (n % 2 ? input.jitter : -input.jitter),
                   {}};
        d.bytes.resize(std::size_t(block * kFrameBytes));
        for (std::int64_t f = 0; f < block; ++f) {
            // Frame k is k + 1: 0 is silence.
            const std::uint32_t value = std::uint32_t(k + f + 1) | (isNew ? kNewInput : 0);
            std::memcpy(d.bytes.data() + f * kFrameBytes, &value, kFrameBytes);
        }
        into.push_back(std::move(d));
    }
}

}  // namespace

Q_DECLARE_METATYPE(Input)

class InputSpliceTest : public QObject {
    Q_OBJECT
  private slots:
    void joinsAtTheMoment_data() {
        QTest::addColumn<Input>("old");
        QTest::addColumn<Input>("next");
        QTest::addColumn<double>("oldEndsAt");  // when the recorder ends the old input
        // Where the file changes input: from the new input's first frame at the earliest to its
        // first delivery (what the old one put in meanwhile stays) at the latest.
        QTest::addColumn<double>("joinAt");
        QTest::addColumn<double>("latest");
        QTest::addColumn<double>("silent");  // seconds of silence there
        const Input old{0.0, kNever, 0.02, 0.03, 0.001};
        QTest::newRow("the new input's first audio comes while the old one runs")
            << old << Input{2.0, 5.0, 0.02, 0.03, 0.001} << 2.5 << 2.0 << 2.05 << 0.0;
        QTest::newRow("the new input is delivered sooner than the old")
            << Input{0.0, kNever, 0.05, 0.25, 0.001} << Input{2.0, 5.0, 0.01, 0.0, 0.001} << 2.5
            << 2.0 << 2.0 << 0.0;
        QTest::newRow("the new input is delivered later, in large blocks")
            << old << Input{2.0, 5.0, 0.35, 0.2, 0.001} << 3.0 << 2.0 << 2.55 << 0.0;
        QTest::newRow("the old input ended before the new one came")
            << Input{0.0, 1.9, 0.02, 0.03, 0.001} << Input{2.0, 5.0, 0.02, 0.03, 0.001} << 1.95
            << 1.9 << 1.9 << 0.1;
        QTest::newRow("the old input stalled: not waited for")
            << Input{0.0, 1.5, 0.02, 0.03, 0.001} << Input{2.0, 5.0, 0.02, 0.03, 0.001} << kNever
            << 1.5 << 1.5 << 0.5;
    }
    void joinsAtTheMoment() {
        QFETCH(Input, old);
        QFETCH(Input, next);
        QFETCH(double, oldEndsAt);
        QFETCH(double, joinAt);
        QFETCH(double, latest);
        QFETCH(double, silent);
        std::vector<Delivery> deliveries;
        deliveriesOf(old, false, deliveries);
        deliveriesOf(next, true, deliveries);
        std::stable_sort(deliveries.begin(), deliveries.end(), [](const auto& a, const auto& b) {
            return a.deliveredAt < b.deliveredAt;
        });
        InputSplice splice(kFrameBytes, kRate);
        std::vector<std::uint8_t> file;
        bool ended = false;
        for (const Delivery& d : deliveries) {
            if (!ended && d.deliveredAt >= oldEndsAt) {
                ended = true;
                splice.endOld();
            }
            if (d.isNew)
                splice.addNew(d.bytes.data(), d.bytes.size(), d.capturedAt);
            else if (!splice.joined())
                splice.addOld(d.bytes.data(), d.bytes.size(), d.capturedAt);
            splice.take(file);
        }
        QVERIFY(splice.joined());
        std::vector<std::uint32_t> frames(file.size() / kFrameBytes);
        std::memcpy(frames.data(), file.data(), frames.size() * kFrameBytes);
        QCOMPARE(std::int64_t(frames.size()), splice.frames());

        // The old input's frames in order from its first, then silence, then the new input's in
        // order: nothing twice, nothing left out on either side but where they meet.
        std::size_t i = 0;
        while (i < frames.size() && frames[i] != 0 && !(frames[i] & kNewInput)) {
            QCOMPARE(frames[i], std::uint32_t(i + 1));
            ++i;
        }
        const std::size_t oldFrames = i;
        while (i < frames.size() && frames[i] == 0) ++i;
        const std::size_t silence = i - oldFrames;
        QVERIFY(i < frames.size());
        const std::uint32_t firstNew = (frames[i] & ~kNewInput) - 1;
        for (std::size_t j = i; j < frames.size(); ++j)
            QCOMPARE(frames[j], (firstNew + 1 + std::uint32_t(j - i)) | kNewInput);

        // The join where it was captured, within the stamps' jitter; the file as long as the
        // time from the old input's start to the new one's end.
        const double join = double(oldFrames) / kRate;
        QVERIFY2(join > joinAt - 0.003 && join < latest + 0.003, qPrintable(QString::number(join)));
        QVERIFY2(std::abs(double(silence) / kRate - silent) < 0.003,
                 qPrintable(QString::number(double(silence) / kRate)));
        QVERIFY2(std::abs(double(i) / kRate - double(firstNew) / kRate) < 0.003,
                 "the new input's first frame is not at its time");
        const double lastCaptured = double((frames.back() & ~kNewInput) - 1) / kRate;
        QVERIFY2(std::abs(double(frames.size() - 1) / kRate - lastCaptured) < 0.025,
                 "the file's length is not the time recorded");
        QCOMPARE(splice.silence(), std::int64_t(silence));
    }
};

QTEST_GUILESS_MAIN(InputSpliceTest)
#include "InputSpliceTest.moc"
