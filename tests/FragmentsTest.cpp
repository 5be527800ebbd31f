// The capture fragment each moment asks for, and the gathering of a server's small pieces: how
// long the loop leaves them waiting, and when it stops because the server holds them back.

#include <QStringList>
#include <QTest>

#include "audio/capture/Fragments.h"
#include "support/TestMain.h"

using velmora::audio::Clock;
using velmora::audio::fragmentFor;
using velmora::audio::Gathering;
using velmora::audio::Usec;
using namespace std::chrono_literals;

namespace {

// 44100 Hz stereo 16-bit.
constexpr double kBytesPerSecond = 176400;

std::size_t bytesOf(std::chrono::milliseconds ms) {
    return std::size_t(kBytesPerSecond * double(ms.count()) / 1000);
}

// Runs `script` on a Gathering whose fragment is `fragment` and tells the window set by each
// turn, in ms. Steps, space-separated:
//   pN     a delivery whose largest piece held N ms
//   kP/N   the loop took P pieces holding N ms in all
//   tT     a turn of the loop at T ms, gathering allowed
//   nT     a turn at T ms, not allowed (a click owed, a loss measured)
QString run(std::chrono::milliseconds fragment, const QString& script) {
    Gathering gathering;
    const Clock::time_point start = Clock::time_point{} + 100s;
    QStringList windows;
    for (const QString& step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QChar what = step.front();
        const QStringList numbers = step.mid(1).split(QLatin1Char('/'));
        const int n = numbers[0].toInt();
        if (what == QLatin1Char('p')) gathering.delivered(std::chrono::milliseconds(n));
        if (what == QLatin1Char('k'))
            gathering.took(bytesOf(std::chrono::milliseconds(numbers[1].toInt())), std::size_t(n));
        if (what == QLatin1Char('t') || what == QLatin1Char('n')) {
            gathering.turn(start + std::chrono::milliseconds(n), fragment, what == 't',
                           kBytesPerSecond);
            windows << QString::number(
                std::chrono::duration_cast<std::chrono::milliseconds>(gathering.window()).count());
        }
    }
    return windows.join(QLatin1Char(','));
}

}  // namespace

class FragmentsTest : public QObject {
    Q_OBJECT

  private slots:
    // Small while audio up to a click is owed, whatever shows the levels; a meter's fragment
    // follows the input within 100 ms; otherwise a quarter of a second.
    void fragmentForEachMoment_data() {
        QTest::addColumn<bool>("owed");
        QTest::addColumn<bool>("levelsShown");
        QTest::addColumn<int>("ms");
        QTest::newRow("audio owed, no meter") << true << false << 20;
        QTest::newRow("audio owed beats the meter") << true << true << 20;
        QTest::newRow("a meter shows the levels") << false << true << 80;
        QTest::newRow("nothing waits, nothing shows") << false << false << 250;
    }
    void fragmentForEachMoment() {
        QFETCH(bool, owed);
        QFETCH(bool, levelsShown);
        QFETCH(int, ms);
        QCOMPARE(fragmentFor(owed, levelsShown), Usec(std::chrono::milliseconds(ms)));
    }

    void smallPiecesGather_data() {
        QTest::addColumn<int>("fragmentMs");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("windows");
        QTest::newRow("nothing delivered yet") << 1000 << "t0"
                                               << "0";
        QTest::newRow("a monitor's 10 ms pieces gather eight at a time") << 1000 << "p10 t0"
                                                                         << "80";
        QTest::newRow("no longer than the fragment") << 40 << "p10 t0"
                                                     << "40";
        QTest::newRow("pieces of a third of the fragment or more do not gather") << 40 << "p14 t0"
                                                                                 << "0";
        QTest::newRow("before the server told its fragment") << 0 << "p10 t0"
                                                             << "0";
        QTest::newRow("not while a click is owed") << 1000 << "p10 n0 t5"
                                                   << "0,80";
        QTest::newRow("the largest of the last five deliveries counts") << 1000 << "p10 p20 p10 t0"
                                                                        << "160";
        QTest::newRow("one that left the last five no longer counts")
            << 1000 << "p20 p10 p10 p10 p10 p10 t0"
            << "80";
        QTest::newRow("pieces that gathered are taken several at once")
            << 1000 << "p10 t0 k8/80 t80 k8/80 t160"
            << "80,80,80";
        QTest::newRow("one piece after a long wait: the server held them back")
            << 1000 << "p10 t0 k1/10 t80 k1/10 t90"
            << "80,0,0";
        QTest::newRow("one piece soon after the last take is no sign")
            << 1000 << "p10 t0 k8/80 t80 k1/10 t90"
            << "80,80,80";
        QTest::newRow("one piece after a turn that did not gather is no sign")
            << 1000 << "p10 n0 k1/10 t80"
            << "0,80";
    }
    void smallPiecesGather() {
        QFETCH(int, fragmentMs);
        QFETCH(QString, script);
        QFETCH(QString, windows);
        QCOMPARE(run(std::chrono::milliseconds(fragmentMs), script), windows);
    }

    // The loop leaves deliveries waiting for the window from the last delivery, and not at all
    // while there is none.
    void untilCountsFromTheLastDelivery() {
        Gathering gathering;
        const Clock::time_point last = Clock::time_point{} + 100s;
        QCOMPARE(gathering.until(last), Clock::time_point{});
        gathering.delivered(10ms);
        gathering.turn(last, 1000ms, true, kBytesPerSecond);
        QCOMPARE(gathering.until(last), last + 80ms);
    }
};

VELMORA_GUILESS_TEST_MAIN(FragmentsTest)
#include "FragmentsTest.moc"
