// The input's levels from the PCM the recorder captures, by table: 8-bit unsigned and 16-bit
// signed, mono and stereo; full scale is a clip, and silence is every sample within one step of
// zero.

#include <QByteArray>
#include <QTest>

#include "audio/Levels.h"
#include "support/TestMain.h"

using velmora::audio::BlockLevels;
using velmora::audio::measureLevels;
using velmora::storage::AudioFormat;

Q_DECLARE_METATYPE(AudioFormat)

namespace {

// Samples as the file stores them: 0 to 255 for 8 bits, signed for 16, channels interleaved.
QByteArray pcm(const AudioFormat& format, const QList<int>& samples) {
    QByteArray bytes;
    for (int s : samples) {
        if (format.bitsPerSample == 8) {
            bytes.append(char(s));
        } else {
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
        QTest::addColumn<float>("left");
        QTest::addColumn<float>("right");
        QTest::addColumn<bool>("clippedLeft");
        QTest::addColumn<bool>("clippedRight");
        QTest::addColumn<int>("silentFrames");

        const AudioFormat mono16{1, 44100, 16}, stereo16{2, 44100, 16};
        const AudioFormat mono8{1, 8000, 8}, stereo8{2, 8000, 8};
        QTest::newRow("16-bit within one step of zero is silence")
            << mono16 << QList<int>{0, 1, -1, 0} << 0 << 1 / 32768.f << 0.f << false << false << 4;
        QTest::newRow("16-bit two steps is sound")
            << mono16 << QList<int>{0, 2} << 0 << 2 / 32768.f << 0.f << false << false << 0;
        QTest::newRow("16-bit half scale")
            << mono16 << QList<int>{16384, -16384} << 0 << 0.5f << 0.f << false << false << 0;
        QTest::newRow("16-bit silence after sound") << mono16 << QList<int>{5000, 0, 1, -1} << 0
                                                    << 5000 / 32768.f << 0.f << false << false << 3;
        QTest::newRow("16-bit most negative is full scale")
            << mono16 << QList<int>{-32768} << 0 << 1.f << 0.f << true << false << 0;
        QTest::newRow("16-bit most positive is full scale")
            << mono16 << QList<int>{32767} << 0 << 32767 / 32768.f << 0.f << true << false << 0;
        QTest::newRow("16-bit a step below full scale is no clip")
            << mono16 << QList<int>{32766, -32767} << 0 << 32767 / 32768.f << 0.f << false << false
            << 0;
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
        QTest::newRow("8-bit 0 is full scale")
            << mono8 << QList<int>{0, 128} << 0 << 1.f << 0.f << true << false << 1;
        QTest::newRow("8-bit 255 is full scale")
            << mono8 << QList<int>{255} << 0 << 127 / 128.f << 0.f << true << false << 0;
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
        QCOMPARE(levels.peak[0], left);
        QCOMPARE(levels.peak[1], right);
        QCOMPARE(levels.clipped[0], clippedLeft);
        QCOMPARE(levels.clipped[1], clippedRight);
        QCOMPARE(levels.silentFrames, silentFrames);
    }
};

VELMORA_GUILESS_TEST_MAIN(LevelsTest)
#include "LevelsTest.moc"
