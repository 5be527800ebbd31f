// How one stream's audio comes: the interval its source delivers in, and the audio its server lost
// while the reader was behind, told from the server's clock and byte counts as PipeWire and
// PulseAudio each report it.

#include <QTest>

#include "audio/capture/Delivery.h"
#include "support/TestMain.h"

using velmora::audio::Clock;
using velmora::audio::DeliveryPace;
using velmora::audio::Loss;
using velmora::audio::LossAccount;
using velmora::audio::ServerTiming;
using velmora::audio::Usec;
using namespace std::chrono_literals;

namespace {

// 1000 frames a second of 4 bytes: a frame a millisecond.
constexpr int kRate = 1000;
constexpr int kFrameBytes = 4;
const Clock::time_point kStart = Clock::time_point{} + 100s;

// A reading of the server's clock `ms` after the start, at `frame`; -1 for an index the server
// marks corrupt.
ServerTiming reading(int ms, double frame, qint64 readIndex, qint64 writeIndex,
                     qint64 maxLength = 1 << 30, qint64 fragment = 400) {
    ServerTiming timing;
    timing.at = kStart + std::chrono::milliseconds(ms);
    timing.frame = frame;
    if (readIndex >= 0) timing.readIndex = readIndex;
    if (writeIndex >= 0) timing.writeIndex = writeIndex;
    timing.maxLength = maxLength;
    timing.fragment = fragment;
    return timing;
}

// An account started and anchored at frame 0 at the start.
LossAccount anchored() {
    LossAccount account(kFrameBytes, kRate);
    account.started(kStart);
    account.account(reading(0, 0, 0, 0), 0, 10ms);
    return account;
}

}  // namespace

class DeliveryTest : public QObject {
    Q_OBJECT

  private slots:
    void intervalIsTheSourcesWay_data() {
        QTest::addColumn<QList<int>>("burstsMs");
        QTest::addColumn<QList<int>>("gapsMs");  // after the one before; none: as long as it holds
        QTest::addColumn<int>("reportedMs");
        QTest::addColumn<int>("intervalMs");
        QTest::newRow("one delivery") << QList<int>{100} << QList<int>{} << 0 << 100;
        QTest::newRow("a backlog taken at once is not the source's way")
            << QList<int>{10, 10, 900, 10, 10} << QList<int>{} << 0 << 10;
        QTest::newRow("nor a backlog caught up on in a run of large pieces")
            << QList<int>{10, 10, 10, 5500, 1400, 1400, 1400, 1400}
            << QList<int>{10, 10, 10, 8000, 30, 30, 30, 30} << 0 << 10;
        QTest::newRow("only the last five count")
            << QList<int>{900, 900, 900, 900, 900, 10, 10, 10} << QList<int>{} << 0 << 10;
        QTest::newRow("the fragment the stream reports, when longer")
            << QList<int>{10, 10} << QList<int>{} << 40 << 40;
        QTest::newRow("no longer than 4 s") << QList<int>{6000} << QList<int>{} << 0 << 4000;
    }
    void intervalIsTheSourcesWay() {
        QFETCH(QList<int>, burstsMs);
        QFETCH(QList<int>, gapsMs);
        QFETCH(int, reportedMs);
        QFETCH(int, intervalMs);
        DeliveryPace pace;
        QCOMPARE(pace.interval(), Usec(0));
        int at = 0;
        for (qsizetype i = 0; i < burstsMs.size(); ++i) {
            const int burst = burstsMs[i];
            at += gapsMs.isEmpty() ? burst : gapsMs[i];
            pace.delivered(kStart + std::chrono::milliseconds(at), std::chrono::milliseconds(burst),
                           at, std::chrono::milliseconds(reportedMs));
        }
        QCOMPARE(pace.interval(), Usec(std::chrono::milliseconds(intervalMs)));
    }

    // Where the clock stands by the last delivery, for a cut the server's clock cannot place.
    void estimatedFrameRunsOnFromTheLastDelivery() {
        DeliveryPace pace;
        QCOMPARE(pace.estimatedFrame(kStart, kRate), 0.0);
        pace.delivered(kStart, 20ms, 480, 20ms);
        QCOMPARE(pace.last(), kStart);
        QCOMPARE(pace.estimatedFrame(kStart + 250ms, kRate), 730.0);
    }

    // A reading 5 s after the anchor; `position` is what was delivered, in bytes.
    void lostAudioFromTheServersClock_data() {
        QTest::addColumn<double>("frame");
        QTest::addColumn<qint64>("readIndex");
        QTest::addColumn<qint64>("writeIndex");
        QTest::addColumn<qint64>("maxLength");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<qint64>("skipped");
        QTest::addColumn<qint64>("dropped");

        const qint64 big = 1 << 30;
        QTest::newRow("nothing lost")
            << 5000.0 << 20000LL << 20000LL << big << 20000LL << 10 << 0LL << 0LL;
        QTest::newRow("PipeWire skipped 2 s and counts them")
            << 5000.0 << 20000LL << 20000LL << big << 12000LL << 10 << 8000LL << 0LL;
        QTest::newRow("a skip is whole frames")
            << 5000.0 << 20002LL << 20002LL << big << 12000LL << 10 << 8000LL << 0LL;
        QTest::newRow("less than a frame ahead is no skip")
            << 5000.0 << 20003LL << 20003LL << big << 20000LL << 10 << 0LL << 0LL;
        QTest::newRow("a jump past the time recorded is no skip")
            << 5000.0 << 40000LL << 40000LL << big << 12000LL << 10 << 0LL << 0LL;
        QTest::newRow("PulseAudio's clock 2 s behind: it dropped them")
            << 3000.0 << 12000LL << 12000LL << big << 12000LL << 10 << 0LL << 8000LL;
        QTest::newRow("drift and a floor of 0.25 s are allowed")
            << 4740.0 << 18960LL << 18960LL << big << 18960LL << 10 << 0LL << 0LL;
        QTest::newRow("just past the allowance is a loss")
            << 4720.0 << 18880LL << 18880LL << big << 18880LL << 10 << 0LL << 1120LL;
        QTest::newRow("a source in 1 s blocks steps its clock by up to two")
            << 3000.0 << 12000LL << 12000LL << big << 12000LL << 1000 << 0LL << 0LL;
        QTest::newRow("unless more waits than the buffer holds: no steps, a 0.1 s floor")
            << 3000.0 << 12000LL << 13000LL << 1800LL << 12000LL << 1000 << 0LL << 8000LL;
        QTest::newRow("an index marked corrupt tells nothing")
            << 3000.0 << -1LL << 12000LL << big << 12000LL << 10 << 0LL << 0LL;
    }
    void lostAudioFromTheServersClock() {
        QFETCH(double, frame);
        QFETCH(qint64, readIndex);
        QFETCH(qint64, writeIndex);
        QFETCH(qint64, maxLength);
        QFETCH(qint64, position);
        QFETCH(int, intervalMs);
        QFETCH(qint64, skipped);
        QFETCH(qint64, dropped);
        LossAccount account = anchored();
        const Loss loss = account.account(reading(5000, frame, readIndex, writeIndex, maxLength),
                                          position, std::chrono::milliseconds(intervalMs));
        QCOMPARE(loss.skipped, skipped);
        QCOMPARE(loss.dropped, dropped);
        if (dropped > 0) QCOMPARE(loss.droppedBefore, writeIndex);
        QCOMPARE(account.lostSeconds(), double(skipped + dropped) / (kRate * kFrameBytes));
    }

    // Each reading is the anchor of the next: a loss is told once, and they add up.
    void lossesAreMeasuredFromTheLastReading() {
        LossAccount account = anchored();
        QCOMPARE(account.account(reading(5000, 3000, 12000, 12000), 12000, 10ms).dropped, 8000);
        QCOMPARE(account.account(reading(6000, 4000, 16000, 16000), 16000, 10ms).bytes(), 0);
        QCOMPARE(account.account(reading(8000, 5000, 20000, 20000), 20000, 10ms).dropped, 4000);
        QCOMPARE(account.lostSeconds(), 3.0);
    }

    // 3 s after the anchor, delivering every 100 ms: slack of 0.7 s for the interval, lateness
    // and drift.
    void aLateDeliveryHintsAtALoss_data() {
        QTest::addColumn<qint64>("deliveredFrames");
        QTest::addColumn<qint64>("waitingFrames");
        QTest::addColumn<bool>("late");
        QTest::newRow("within the slack") << 2400LL << 0LL << false;
        QTest::newRow("past it") << 2200LL << 0LL << true;
        QTest::newRow("come but not taken yet counts") << 2200LL << 300LL << false;
    }
    void aLateDeliveryHintsAtALoss() {
        QFETCH(qint64, deliveredFrames);
        QFETCH(qint64, waitingFrames);
        QFETCH(bool, late);
        QVERIFY(!LossAccount(kFrameBytes, kRate).looksLate(kStart + 3s, 0, 0, 100ms));
        QCOMPARE(anchored().looksLate(kStart + 3s, deliveredFrames * kFrameBytes,
                                      waitingFrames * kFrameBytes, 100ms),
                 late);
    }

    // Hints are looked into one at a time, at most once a second, unless the server told.
    void hintsAreLookedIntoOneAtATime() {
        QVERIFY(!LossAccount(kFrameBytes, kRate).mayCheck(kStart, true));
        LossAccount account = anchored();
        QVERIFY(account.mayCheck(kStart + 5s, false));
        account.checking(kStart + 5s);
        QVERIFY(account.isChecking());
        QVERIFY(!account.mayCheck(kStart + 7s, true));
        account.checked();
        QVERIFY(!account.mayCheck(kStart + 5500ms, false));
        QVERIFY(account.mayCheck(kStart + 5500ms, true));
        QVERIFY(account.mayCheck(kStart + 6s, false));
    }
};

VELMORA_GUILESS_TEST_MAIN(DeliveryTest)
#include "DeliveryTest.moc"
