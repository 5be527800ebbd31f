// Which captured bytes the recorder writes, and where: pauses, resumes and stops cut at frames of
// the server's numbering however late the audio comes; holes and lost audio keep their place as
// silence, and the cuts after them still land on their frames.

#include <QStringList>
#include <QTest>

#include "audio/capture/Timeline.h"
#include "support/TestMain.h"

using velmora::audio::Timeline;

namespace {

// Runs `script` on a timeline and tells what went into the file. Steps, space-separated:
//   dN   a delivery of N bytes, each byte holding its number in the server's numbering
//   hN   a hole of N bytes in the delivery
//   kN   the server skipped N bytes (PipeWire)
//   lN@B the server lost N bytes before its byte B and does not count them (PulseAudio)
//   pF rF sF   pause, resume, stop at frame F
// The file comes back as runs: "A..B" for server bytes [A, B), "~N" for N bytes of silence.
QString run(int frameBytes, const QString& script, bool* complete, std::int64_t* owed) {
    Timeline timeline(frameBytes);
    std::vector<int> file;  // server byte numbers; -1 for silence
    auto write = [&](const std::uint8_t* data, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i) file.push_back(data ? data[i] : -1);
    };
    std::vector<std::uint8_t> stream(256);
    for (int i = 0; i < 256; ++i) stream[std::size_t(i)] = std::uint8_t(i);
    std::size_t at = 0;  // bytes delivered so far, by the server's numbering
    for (const QString& step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QChar what = step.front();
        const QStringList numbers = step.mid(1).split(QLatin1Char('@'));
        const int n = numbers[0].toInt();
        if (what == QLatin1Char('d')) timeline.deliver(stream.data() + at, std::size_t(n), write);
        if (what == QLatin1Char('h')) timeline.deliver(nullptr, std::size_t(n), write);
        if (what == QLatin1Char('k')) timeline.skip(std::size_t(n), write);
        if (what == QLatin1Char('d') || what == QLatin1Char('h')) at += std::size_t(n);
        if (what == QLatin1Char('k')) at += std::size_t(n - n % frameBytes);
        if (what == QLatin1Char('l')) timeline.lose(numbers[1].toInt(), n);
        if (what == QLatin1Char('p')) timeline.pause(n);
        if (what == QLatin1Char('r')) timeline.resume(n);
        if (what == QLatin1Char('s')) timeline.stop(n);
    }
    *complete = timeline.complete();
    *owed = timeline.owedBytes();
    QStringList runs;
    for (std::size_t i = 0; i < file.size();) {
        std::size_t j = i + 1;
        if (file[i] < 0) {
            while (j < file.size() && file[j] < 0) ++j;
            runs << QStringLiteral("~%1").arg(j - i);
        } else {
            while (j < file.size() && file[j] == file[j - 1] + 1) ++j;
            runs << QStringLiteral("%1..%2").arg(file[i]).arg(file[j - 1] + 1);
        }
        i = j;
    }
    return runs.join(QLatin1Char(','));
}

}  // namespace

class TimelineTest : public QObject {
    Q_OBJECT

  private slots:
    void cutsAndLossesLandOnTheirFrames_data() {
        QTest::addColumn<int>("frameBytes");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("owedBytes");  // up to the stop, not come yet

        QTest::newRow("all that comes is kept") << 1 << "d10 d5"
                                                << "0..15" << false << 0;
        QTest::newRow("a pause cut before its audio came") << 1 << "d3 p4 r12 d20"
                                                           << "0..4,12..23" << false << 0;
        QTest::newRow("a pause behind what was written keeps what was written")
            << 1 << "d10 p4 d5 r17 d5"
            << "0..10,17..20" << false << 0;
        QTest::newRow("a resume before its pause resumes at the pause") << 1 << "p6 r2 d10"
                                                                        << "0..10" << false << 0;
        QTest::newRow("a stop ends at its frame, complete once that came") << 1 << "d5 s8 d10"
                                                                           << "0..8" << true << 0;
        QTest::newRow("a stop still waiting for its audio") << 1 << "d5 s8 d2"
                                                            << "0..7" << false << 1;
        QTest::newRow("a stop while paused ends at the pause") << 1 << "p5 s9 d20"
                                                               << "0..5" << true << 0;
        QTest::newRow("a hole in a delivery is silence") << 1 << "d4 h3 d4"
                                                         << "0..4,~3,7..11" << false << 0;
        QTest::newRow("frames split across deliveries are cut whole")
            << 4 << "d6 p2 d6 r3 d8"
            << "0..8,12..20" << false << 0;
        QTest::newRow("skipped audio is silence; a later pause keeps its frame")
            << 1 << "d4 k6 p12 d10"
            << "0..4,~6,10..12" << false << 0;
        QTest::newRow("lost audio is silence at its place; later cuts move past it")
            << 1 << "d4 l6@8 p10 d8 d6"
            << "0..8,~6,8..10" << false << 0;
        QTest::newRow("audio lost behind what was written is silence from here")
            << 1 << "d8 l4@2 s10 d4"
            << "0..8,~4,8..10" << true << 0;
        QTest::newRow("lost audio of a partial frame is dropped") << 2 << "d4 l5@4 d4"
                                                                  << "0..4,~4,4..8" << false << 0;
    }
    void cutsAndLossesLandOnTheirFrames() {
        QFETCH(int, frameBytes);
        QFETCH(QString, script);
        QFETCH(QString, file);
        QFETCH(bool, complete);
        QFETCH(int, owedBytes);
        bool completed = false;
        std::int64_t owed = -1;
        QCOMPARE(run(frameBytes, script, &completed, &owed), file);
        QCOMPARE(completed, complete);
        QCOMPARE(owed, std::int64_t(owedBytes));
    }
};

VELMORA_GUILESS_TEST_MAIN(TimelineTest)
#include "TimelineTest.moc"
