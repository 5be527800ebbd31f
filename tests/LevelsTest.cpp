// The input's levels from the PCM the recorder captures, by table: 8-bit unsigned and 16-bit
// signed, mono and stereo; full scale is a clip, and silence is every sample within one step of
// zero. Then how the pieces of a delivery add up, how silence runs on across deliveries, what a
// meter that looked late sees, and when a meter is told of new levels.

#include <QByteArray>
#include <QTest>

#include "dsp/Levels.h"
#include "support/TestMain.h"

using velmora::base::AudioFormat;
using velmora::dsp::addLevels;
using velmora::dsp::BlockLevels;
using velmora::dsp::InputLevels;
using velmora::dsp::InputLevelsTracker;
using velmora::dsp::LevelsHandOver;
using velmora::dsp::measureLevels;
using velmora::dsp::measurePiece;
using velmora::dsp::withUntaken;

// Data tables hold their cells by metatype; this makes AudioFormat one that a column can carry and
// QFETCH can read back. The macro specializes a Qt template, so it stands at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(AudioFormat)

namespace {

// Samples as the file stores them: 0 to 255 for 8 bits, signed for 16, channels interleaved.
QByteArray pcm(const AudioFormat& format, const QList<int>& samples) {
    QByteArray bytes;
    for (int s : samples) {
        if (format.bitsPerSample == 8) {
            // The cast keeps the low eight bits, so 255 is stored as the byte 0xff whether or not
            // char is signed.
            bytes.append(char(s));
        } else {
            // Low byte first, as WAV data is laid out: 1000 is 0x03e8 and becomes e8 03, and
            // -32768 becomes 00 80.
            bytes.append(char(s & 0xff));
            bytes.append(char((s >> 8) & 0xff));
        }
    }
    return bytes;
}

}  // namespace

class LevelsTest : public QObject {
    Q_OBJECT

  private slots:
    void peaksClipsAndSilence_data() {
        QTest::addColumn<AudioFormat>("format");
        QTest::addColumn<QList<int>>("samples");
        QTest::addColumn<int>("cut");  // bytes left off the end
        // Peaks are expected as a fraction of full scale: the distance from zero over 32768 for 16
        // bits, and the distance from 128 over 128 for 8 bits.
        QTest::addColumn<float>("left");
        // Mono input leaves the second channel at 0 and unclipped.
        QTest::addColumn<float>("right");
        QTest::addColumn<bool>("clippedLeft");
        QTest::addColumn<bool>("clippedRight");
        // Counts only the silent frames that run up to the end of the block, not the silent ones
        // before a sound.
        QTest::addColumn<int>("silentFrames");

        const AudioFormat mono16{1, 44100, 16}, stereo16{2, 44100, 16};
        const AudioFormat mono8{1, 8000, 8}, stereo8{2, 8000, 8};
        // Silence still has a peak: one step gives 1/32768 here although all four frames count as
        // silent.
        QTest::newRow("16-bit within one step of zero is silence")
            << mono16 << QList<int>{0, 1, -1, 0} << 0 << 1 / 32768.f << 0.f << false << false << 4;
        // The first frame is silent, but the sound comes last, so the run at the end is 0.
        QTest::newRow("16-bit two steps is sound")
            << mono16 << QList<int>{0, 2} << 0 << 2 / 32768.f << 0.f << false << false << 0;
        QTest::newRow("16-bit half scale")
            << mono16 << QList<int>{16384, -16384} << 0 << 0.5f << 0.f << false << false << 0;
        QTest::newRow("16-bit silence after sound") << mono16 << QList<int>{5000, 0, 1, -1} << 0
                                                    << 5000 / 32768.f << 0.f << false << false << 3;
        // The magnitude 32768 does not fit a signed 16-bit value, so it has to be taken in a wider
        // type to come out as 1.0 rather than negative.
        QTest::newRow("16-bit most negative is full scale")
            << mono16 << QList<int>{-32768} << 0 << 1.f << 0.f << true << false << 0;
        QTest::newRow("16-bit most positive is full scale")
            << mono16 << QList<int>{32767} << 0 << 32767 / 32768.f << 0.f << true << false << 0;
        // Same peak as the row above, 32767/32768, yet no clip: -32767 is one step short of its
        // end of the range while +32767 is at its end. A clip therefore has to be judged from the
        // sample, not from the peak.
        QTest::newRow("16-bit a step below full scale is no clip")
            << mono16 << QList<int>{32766, -32767} << 0 << 32767 / 32768.f << 0.f << false << false
            << 0;
        // The last frame is (-2000, 1). Its right sample is within one step of zero, but a frame
        // is silent only when both channels are.
        QTest::newRow("16-bit stereo, sound on the left only")
            << stereo16 << QList<int>{1000, 0, -2000, 1} << 0 << 2000 / 32768.f << 1 / 32768.f
            << false << false << 0;
        QTest::newRow("16-bit stereo, a clip on the right only")
            << stereo16 << QList<int>{10, -32768, 0, 0} << 0 << 10 / 32768.f << 1.f << false << true
            << 1;
        QTest::newRow("16-bit stereo, a partial frame at the end is left out")
            << stereo16 << QList<int>{100, 200, 30000} << 2 << 100 / 32768.f << 200 / 32768.f
            << false << false << 0;
        QTest::newRow("8-bit 127 to 129 is silence")
            << mono8 << QList<int>{128, 127, 129} << 0 << 1 / 128.f << 0.f << false << false << 3;
        QTest::newRow("8-bit 126 is sound")
            << mono8 << QList<int>{126} << 0 << 2 / 128.f << 0.f << false << false << 0;
        // The byte 0 lies 128 below the middle, hence 1.0 and a clip; the 128 after it is exact
        // silence and gives the one silent frame.
        QTest::newRow("8-bit 0 is full scale")
            << mono8 << QList<int>{0, 128} << 0 << 1.f << 0.f << true << false << 1;
        QTest::newRow("8-bit 255 is full scale")
            << mono8 << QList<int>{255} << 0 << 127 / 128.f << 0.f << true << false << 0;
        // The frames are (128, 255) and (160, 128): left peaks at 160 - 128 = 32, right at 255 -
        // 128 = 127, which is also its clip.
        QTest::newRow("8-bit stereo, each channel its own")
            << stereo8 << QList<int>{128, 255, 160, 128} << 0 << 32 / 128.f << 127 / 128.f << false
            << true << 0;
        QTest::newRow("nothing") << stereo16 << QList<int>{} << 0 << 0.f << 0.f << false << false
                                 << 0;
    }
    void peaksClipsAndSilence() {
        QFETCH(AudioFormat, format);
        QFETCH(QList<int>, samples);
        QFETCH(int, cut);
        QFETCH(float, left);
        QFETCH(float, right);
        QFETCH(bool, clippedLeft);
        QFETCH(bool, clippedRight);
        QFETCH(int, silentFrames);
        const QByteArray bytes = pcm(format, samples);
        const BlockLevels levels =
            measureLevels(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                          std::size_t(bytes.size() - cut), format);
        // QCOMPARE on floats allows a relative difference of about 1 in 100000, which still tells
        // 32767/32768 from 1.0.
        QCOMPARE(levels.peak[0], left);
        QCOMPARE(levels.peak[1], right);
        QCOMPARE(levels.clipped[0], clippedLeft);
        QCOMPARE(levels.clipped[1], clippedRight);
        QCOMPARE(levels.silentFrames, silentFrames);
    }

    // A piece of a delivery begins wherever the server's pieces split: mid-frame, or a hole.
    void piecesOfADelivery_data() {
        QTest::addColumn<QList<int>>("samples");  // 16-bit stereo
        QTest::addColumn<int>("position");        // of the piece's first byte in the stream
        QTest::addColumn<bool>("hole");
        QTest::addColumn<float>("left");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("silentFrames");
        QTest::newRow("from a frame's start")
            << QList<int>{1000, 0, 0, 0} << 0 << false << 1000 / 32768.f << 2 << 1;
        // A frame is 4 bytes, so a piece at byte 2 first skips 2 bytes, the 30000. The next whole
        // frame is (0, 2000), and the 2 bytes left after it make no frame.
        QTest::newRow("from mid-frame: to the next whole frame")
            << QList<int>{30000, 0, 2000, 0} << 2 << false << 0.f << 1 << 0;
        // Byte 6 is 2 bytes into the second frame, so these 2 bytes only finish a frame begun in
        // an earlier piece.
        QTest::newRow("no whole frame in it") << QList<int>{30000} << 6 << false << 0.f << 0 << 0;
        QTest::newRow("a hole is silence") << QList<int>{0, 0, 0, 0} << 0 << true << 0.f << 2 << 2;
    }
    void piecesOfADelivery() {
        QFETCH(QList<int>, samples);
        QFETCH(int, position);
        QFETCH(bool, hole);
        QFETCH(float, left);
        QFETCH(int, frames);
        QFETCH(int, silentFrames);
        const AudioFormat stereo16{2, 44100, 16};
        const QByteArray bytes = pcm(stereo16, samples);
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        // A hole has a length but no data: the null pointer goes with the full size, and 8 bytes
        // still count as 2 frames.
        const BlockLevels levels =
            measurePiece(hole ? nullptr : data, std::size_t(bytes.size()), position, stereo16);
        QCOMPARE(levels.peak[0], left);
        QCOMPARE(levels.frames, frames);
        QCOMPARE(levels.silentFrames, silentFrames);
    }

    // Pieces and deliveries in turn: the loudest of them, and the silence that runs at the end.
    void levelsAddUp_data() {
        QTest::addColumn<QList<int>>("peaks");   // of each piece, in steps of 16-bit
        QTest::addColumn<QList<int>>("silent");  // frames of silence at its end, of 10
        QTest::addColumn<int>("peak");
        QTest::addColumn<int>("silentFrames");
        QTest::newRow("the loudest counts")
            << QList<int>{100, 3000, 200} << QList<int>{0, 0, 0} << 3000 << 0;
        // A piece silent in all of its 10 frames extends the run before it: 4 + 10 + 10 = 24.
        QTest::newRow("silence runs on across silent pieces")
            << QList<int>{500, 0, 0} << QList<int>{4, 10, 10} << 500 << 24;
        // Only 3 of the second piece's 10 frames are silent, so the run starts over at 3 instead
        // of growing to 13.
        QTest::newRow("sound in a later piece ends it")
            << QList<int>{0, 500} << QList<int>{10, 3} << 500 << 3;
    }
    void levelsAddUp() {
        QFETCH(QList<int>, peaks);
        QFETCH(QList<int>, silent);
        QFETCH(int, peak);
        QFETCH(int, silentFrames);
        BlockLevels heard;
        for (qsizetype i = 0; i < peaks.size(); ++i) {
            BlockLevels piece;
            piece.peak[0] = peaks[i] / 32768.f;
            // Only the first piece clips, so the flag has to survive the later pieces that do not.
            piece.clipped[1] = i == 0;
            piece.frames = 10;
            piece.silentFrames = silent[i];
            addLevels(heard, piece);
        }
        QCOMPARE(heard.peak[0], peak / 32768.f);
        QVERIFY(heard.clipped[1]);
        QCOMPARE(heard.frames, 10 * peaks.size());
        QCOMPARE(heard.silentFrames, silentFrames);
    }

    // Silence runs on from delivery to delivery until a meter starts or stops; each delivery is
    // counted.
    void silenceRunsAcrossDeliveries() {
        // At 1000 frames a second, 500 frames are exactly half a second.
        const AudioFormat mono{1, 1000, 16};
        InputLevelsTracker tracker(mono);
        BlockLevels quiet;
        quiet.frames = quiet.silentFrames = 500;
        QCOMPARE(tracker.next(quiet).silentSeconds, 0.5);
        const InputLevels second = tracker.next(quiet);
        QCOMPARE(second.silentSeconds, 1.0);
        QCOMPARE(second.serial, std::uint64_t(2));
        QCOMPARE(second.channels, 1);
        BlockLevels loud = quiet;
        // Sound somewhere in the first 400 frames ends the 1.0 s run, leaving the last 100 frames:
        // 0.1 s.
        loud.silentFrames = 100;
        QCOMPARE(tracker.next(loud).silentSeconds, 0.1);
        tracker.restart();
        // Without the restart this would carry on from 0.1 s and give 0.6.
        QCOMPARE(tracker.next(quiet).silentSeconds, 0.5);
    }

    // A meter that looked less often than audio came sees the peaks and clips of all of it.
    void aLateLookSeesWhatItMissed() {
        InputLevels shown, fresh;
        shown.peak = {0.9f, 0.1f};
        shown.clipped = {true, false};
        fresh.peak = {0.2f, 0.3f};
        fresh.serial = 7;
        // Peaks are the larger per channel, 0.9 from the old levels and 0.3 from the new, and a
        // clip in either one stays; the serial is the newer one's.
        const InputLevels seen = withUntaken(fresh, shown);
        QCOMPARE(seen.peak[0], 0.9f);
        QCOMPARE(seen.peak[1], 0.3f);
        QVERIFY(seen.clipped[0]);
        QCOMPARE(seen.serial, std::uint64_t(7));
    }

    // The meter is told of a delivery it would show otherwise, once until it takes the levels,
    // and what it takes then shows a fall that near-equal deliveries came before.
    void aMeterIsToldWhatItWouldShowOtherwise() {
        struct Event {
            char kind;  // 'h': a delivery heard, 't': the meter takes, 'r': a reset
            float peak = 0;
            bool clip = false;
            double silent = 0;
            bool told = false;  // after 'h'
            float taken = 0;    // after 't': the peak it takes
        };
        const auto heard = [](float peak, bool told, bool clip = false, double silent = 0) {
            return Event{'h', peak, clip, silent, told, 0};
        };
        const auto take = [](float taken) { return Event{'t', 0, false, 0, false, taken}; };
        const struct {
            const char* what;
            QList<Event> events;
        } cases[] = {
            {"the first delivery", {heard(0.5f, true), take(0.5f)}},
            {"a steady input",
             {heard(0.5f, true), take(0.5f), heard(0.51f, false), heard(0.49f, false),
              take(0.51f)}},
            {"a fall after near-equal deliveries",
             {heard(0.5f, true), take(0.5f), heard(0.52f, false), heard(0.1f, true), take(0.1f)}},
            {"told once until taken, with every peak",
             {heard(0.5f, true), take(0.5f), heard(0.1f, true), heard(0.9f, false),
              heard(0.2f, false), take(0.9f), heard(0.2f, true)}},
            {"a clip at the same level",
             {heard(1.0f, true, true), take(1.0f), heard(1.0f, true, true), take(1.0f)}},
            {"silence begins and ends",
             {heard(0.0f, true), take(0.0f), heard(0.0f, true, false, 0.08), take(0.0f),
              heard(0.0f, false, false, 0.16), heard(0.0f, true), take(0.0f)}},
            {"a reset starts afresh",
             {heard(0.5f, true), take(0.5f), Event{'r'}, heard(0.5f, true), take(0.5f)}},
        };
        for (const auto& c : cases) {
            LevelsHandOver handOver;
            int step = 0;
            for (const Event& event : c.events) {
                ++step;
                const QByteArray where = QByteArray(c.what) + ", step " + QByteArray::number(step);
                if (event.kind == 'r') {
                    handOver.reset();
                } else if (event.kind == 't') {
                    QVERIFY2(handOver.take().peak[0] == event.taken, where.constData());
                } else {
                    InputLevels levels;
                    levels.channels = 1;
                    levels.peak[0] = event.peak;
                    levels.clipped[0] = event.clip;
                    levels.silentSeconds = event.silent;
                    QVERIFY2(handOver.heard(levels) == event.told, where.constData());
                }
            }
        }
    }
};

VELMORA_GUILESS_TEST_MAIN(LevelsTest)
#include "LevelsTest.moc"
