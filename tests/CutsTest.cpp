// The clicks that cut a recording, placed by the server's clock however late it answers, the
// stop's tail, and how a capture that ended is told.

#include <QStringList>
#include <QTest>

#include "audio/capture/Cuts.h"
#include "audio/recorder/Outcome.h"
#include "support/TestMain.h"

using velmora::audio::CaptureEnd;
using velmora::audio::Clock;
using velmora::audio::CutKind;
using velmora::audio::Cuts;
using velmora::audio::Outcome;
using velmora::audio::outcomeOf;
using velmora::audio::Timeline;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(CaptureEnd)
Q_DECLARE_METATYPE(Outcome)

namespace {

// A frame a millisecond, a byte a frame.
constexpr int kRate = 1000;
const Clock::time_point kStart = Clock::time_point{} + 100s;

// Clicks, then one reading of the server's clock, then `delivered` bytes of audio numbered from
// 0; tells what went into the file as runs "A..B" of the server's bytes. Clicks are "pT", "rT",
// "sT" (pause, resume, stop at T ms after the start); the reading is "@T=F": at T ms the server
// was capturing frame F.
QString run(const QString& script, int delivered, bool* complete) {
    Cuts cuts;
    Timeline timeline(1);
    for (const QString& step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QChar what = step.front();
        if (what == QLatin1Char('@')) {
            const QStringList parts = step.mid(1).split(QLatin1Char('='));
            const Clock::time_point at = kStart + std::chrono::milliseconds(parts[0].toInt());
            cuts.place(parts[1].toDouble(), at, kRate, timeline);
            continue;
        }
        const Clock::time_point click = kStart + std::chrono::milliseconds(step.mid(1).toInt());
        const CutKind kind = what == QLatin1Char('p')   ? CutKind::Pause
                             : what == QLatin1Char('r') ? CutKind::Resume
                                                        : CutKind::Stop;
        cuts.ask(kind, click, click);
    }
    // One delivery; each run written is told by where it lies in it.
    const std::vector<std::uint8_t> audio(std::size_t{std::size_t(delivered)});
    QStringList runs;
    timeline.deliver(audio.data(), audio.size(), [&](const std::uint8_t* data, std::size_t n) {
        const auto from = data - audio.data();
        runs << QStringLiteral("%1..%2").arg(from).arg(from + std::ptrdiff_t(n));
    });
    *complete = timeline.complete();
    return runs.join(QLatin1Char(','));
}

}  // namespace

class CutsTest : public QObject {
    Q_OBJECT

  private slots:
    void clicksLandWhereTheyWere_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("delivered");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("complete");
        QTest::newRow("a pause and a resume, placed by one late reading")
            << "p1000 r1500 @2000=2000" << 3000 << "0..1000,1500..3000" << false;
        QTest::newRow("a server clock behind the click places it back")
            << "s1000 @1300=1250" << 2000 << "0..950" << true;
        QTest::newRow("clicks keep their order")
            << "p500 r700 p900 @1000=1000" << 1200 << "0..500,700..900" << false;
        QTest::newRow("a stop while paused ends at the pause")
            << "p400 s800 @900=900" << 1200 << "0..400" << true;
        QTest::newRow("a stop whose audio has not all come")
            << "s1000 @1000=1000" << 600 << "0..600" << false;
        QTest::newRow("clicks wait for a reading") << "p100 r200" << 300 << "0..300" << false;
    }
    void clicksLandWhereTheyWere() {
        QFETCH(QString, script);
        QFETCH(int, delivered);
        QFETCH(QString, file);
        QFETCH(bool, complete);
        bool completed = false;
        QCOMPARE(run(script, delivered, &completed), file);
        QCOMPARE(completed, complete);
    }

    // A stop waits 500 ms for its tail from the first stop asked; clicks wait until placed.
    void theTailIsWaitedForFromTheFirstStop() {
        Cuts cuts;
        QVERIFY(!cuts.stopping());
        cuts.ask(CutKind::Pause, kStart, kStart);
        QVERIFY(cuts.waiting());
        QVERIFY(!cuts.stopping());
        cuts.ask(CutKind::Stop, kStart + 100ms, kStart + 120ms);
        cuts.ask(CutKind::Stop, kStart + 300ms, kStart + 300ms);
        QVERIFY(cuts.stopping());
        QCOMPARE(cuts.tailDeadline(), kStart + 620ms);
        Timeline timeline(1);
        cuts.place(0, kStart, kRate, timeline);
        QVERIFY(!cuts.waiting());
        QVERIFY(cuts.stopping());
    }

    void howACaptureEndedIsTold_data() {
        QTest::addColumn<CaptureEnd>("end");
        QTest::addColumn<Outcome>("outcome");
        const auto state = [](bool running, bool stopping, bool complete, bool diskFailed,
                              bool faulted) {
            return CaptureEnd{false, running, stopping, complete, diskFailed, faulted};
        };
        QTest::newRow("the recorder goes, whatever ran")
            << CaptureEnd{true, true, true, false, false, true} << Outcome::Quiet;
        QTest::newRow("no audio came")
            << state(false, false, false, false, false) << Outcome::StartFailed;
        QTest::newRow("the server refused before any audio")
            << state(false, false, false, false, true) << Outcome::StartFailed;
        QTest::newRow("a stop with all its audio")
            << state(true, true, true, false, false) << Outcome::Stopped;
        QTest::newRow("a stop whose tail did not come in time")
            << state(true, true, false, false, false) << Outcome::Stopped;
        QTest::newRow("a stop whose server went before the tail came")
            << state(true, true, false, false, true) << Outcome::Faulted;
        QTest::newRow("a stop with all its audio as the server went")
            << state(true, true, true, false, true) << Outcome::Stopped;
        QTest::newRow("a stop whose file could not be finished")
            << state(true, true, true, true, true) << Outcome::Faulted;
        QTest::newRow("the input went while recording")
            << state(true, false, false, false, true) << Outcome::Faulted;
    }
    void howACaptureEndedIsTold() {
        QFETCH(CaptureEnd, end);
        QFETCH(Outcome, outcome);
        QCOMPARE(outcomeOf(end), outcome);
    }
};

VELMORA_GUILESS_TEST_MAIN(CutsTest)
#include "CutsTest.moc"
