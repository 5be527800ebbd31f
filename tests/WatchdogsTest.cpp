// The limits that watch a recording: an input that stopped delivering, the first audio of a
// start, and the checkpoints of the file.

#include <QTest>

#include "audio/capture/Watchdogs.h"
#include "support/TestMain.h"

using velmora::audio::CheckpointPolicy;
using velmora::audio::Clock;
using velmora::audio::SilenceWatchdog;
using Verdict = velmora::audio::SilenceWatchdog::Verdict;
using namespace std::chrono_literals;

// Drives the silence watchdog and the checkpoint policy with computed time points, so no test
// sleeps. The watchdog is fed, may be told that a second look was taken, and is then asked for its
// verdict at a later instant. The checkpoint policy is asked whether a checkpoint is due, then
// told that one was done. Verdict is a column type in the test table, hence its registration with
// Qt's meta-type system.
Q_DECLARE_METATYPE(Verdict)

namespace {

const Clock::time_point kStart = Clock::time_point{} + 100s;

}  // namespace

class WatchdogsTest : public QObject {
    Q_OBJECT

  private slots:
    // An input that delivers every `intervalMs` was last heard `quietMs` ago.
    void aSilentInputIsToldOnceTheLoopLookedAgain_data() {
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("quietMs");
        QTest::addColumn<bool>("lookedAgain");
        QTest::addColumn<Verdict>("verdict");
        QTest::newRow("fed within 2 s") << 20 << 1999 << false << Verdict::Fed;
        QTest::newRow("2 s quiet: look once more first")
            << 20 << 2000 << false << Verdict::LookOnceMore;
        QTest::newRow("still quiet after looking again") << 20 << 2100 << true << Verdict::Silent;
        QTest::newRow("a source in 2 s blocks gets twice that")
            << 2000 << 3999 << false << Verdict::Fed;
        QTest::newRow("and is told after it") << 2000 << 4000 << true << Verdict::Silent;
    }
    void aSilentInputIsToldOnceTheLoopLookedAgain() {
        QFETCH(int, intervalMs);
        QFETCH(int, quietMs);
        QFETCH(bool, lookedAgain);
        QFETCH(Verdict, verdict);
        SilenceWatchdog watchdog;
        watchdog.fed(kStart);
        // Must come after fed(), which clears a pending second look; the other way round, the
        // Silent rows would get LookOnceMore.
        if (lookedAgain) watchdog.lookOnceMore();
        const auto interval = std::chrono::milliseconds(intervalMs);
        QCOMPARE(watchdog.verdict(kStart + std::chrono::milliseconds(quietMs), interval), verdict);
        // The larger of 2 s and two intervals: 20 ms blocks give 2 s, 2000 ms blocks give 4 s.
        // Quiet that reaches the deadline exactly is no longer Fed.
        QCOMPARE(watchdog.deadline(interval), kStart + std::max<Clock::duration>(2s, 2 * interval));
    }

    // Audio coming again is a fresh start: no second look pending.
    void audioComingAgainEndsTheSecondLook() {
        SilenceWatchdog watchdog;
        watchdog.fed(kStart);
        watchdog.lookOnceMore();
        QVERIFY(watchdog.looksOnceMore());
        watchdog.fed(kStart + 2500ms);
        QVERIFY(!watchdog.looksOnceMore());
        // 2100 ms after the second feed, so past the 2 s limit. A second look still pending here
        // would make it Silent.
        QCOMPARE(watchdog.verdict(kStart + 4600ms, 20ms), Verdict::LookOnceMore);
    }

    void checkpointsComeEveryTwoSeconds_data() {
        QTest::addColumn<int>("sinceMs");
        QTest::addColumn<bool>("due");
        QTest::newRow("just after the last") << 10 << false;
        QTest::newRow("short of 2 s") << 1999 << false;
        QTest::newRow("2 s") << 2000 << true;
        QTest::newRow("long after, as after a stall") << 9000 << true;
    }
    void checkpointsComeEveryTwoSeconds() {
        QFETCH(int, sinceMs);
        QFETCH(bool, due);
        CheckpointPolicy checkpoint(kStart);
        QCOMPARE(checkpoint.due(kStart + std::chrono::milliseconds(sinceMs)), due);
        checkpoint.done(kStart + std::chrono::milliseconds(sinceMs));
        // The next period counts from the time given to done(), not from the missed due times:
        // after 9000 ms, nothing is due at 10999 ms.
        QVERIFY(!checkpoint.due(kStart + std::chrono::milliseconds(sinceMs) + 1999ms));
    }
};

VELMORA_GUILESS_TEST_MAIN(WatchdogsTest)
#include "WatchdogsTest.moc"
