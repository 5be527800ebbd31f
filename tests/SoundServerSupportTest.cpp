// The sound server helpers that the recorder tests build on, against the real test server
// (PulseAudio or PipeWire): a pipe source fed only after a delay is an input whose first sound
// comes late; a program's recording stream is found by its name and killed from the server's side;
// the default source is set and restored.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "support/SoundServer.h"
#include "support/TestMain.h"

using namespace std::chrono_literals;
using velmora::test::PipeSource;
using velmora::test::ToneFeeder;

Q_DECLARE_METATYPE(ToneFeeder::Open)

namespace {

// Records from a source with pacat, keeping when each piece of sound arrived.
class Capture {
  public:
    struct Piece {
        qint64 arrivedMs;
        std::size_t firstFrame;
    };

    Capture(const QString& source, int rate, int channels, const QString& clientName)
        : channels_(channels) {
        QObject::connect(&pacat_, &QProcess::readyReadStandardOutput, [this] {
            const QByteArray bytes = pacat_.readAllStandardOutput();
            pieces_.push_back({clock_.elapsed(), raw_.size() / (2 * std::size_t(channels_))});
            raw_.insert(raw_.end(), bytes.begin(), bytes.end());
        });
        clock_.start();
        pacat_.start(
            QStringLiteral("pacat"),
            {QStringLiteral("--record"), QStringLiteral("--raw"),
             QStringLiteral("--device=") + source, QStringLiteral("--format=s16le"),
             QStringLiteral("--rate=%1").arg(rate), QStringLiteral("--channels=%1").arg(channels),
             QStringLiteral("--latency-msec=20"), QStringLiteral("--client-name=") + clientName});
    }
    ~Capture() { stop(); }

    bool started() { return pacat_.waitForStarted(5000); }
    void stop() {
        if (pacat_.state() == QProcess::NotRunning) return;
        pacat_.terminate();
        if (!pacat_.waitForFinished(3000)) pacat_.kill();
        pacat_.waitForFinished(1000);
    }
    QProcess& process() { return pacat_; }
    qint64 elapsedMs() const { return clock_.elapsed(); }

    // The first channel, from -1 to 1.
    std::vector<double> samples() const {
        std::vector<double> out;
        const std::size_t stride = 2 * std::size_t(channels_);
        for (std::size_t at = 0; at + stride <= raw_.size(); at += stride) {
            std::int16_t value;
            std::memcpy(&value, raw_.data() + at, sizeof value);
            out.push_back(value / 32768.0);
        }
        return out;
    }
    // When the piece holding `frame` arrived, in ms since the capture started.
    qint64 arrivalOf(std::size_t frame) const {
        qint64 arrived = -1;
        for (const Piece& piece : pieces_)
            if (piece.firstFrame <= frame) arrived = piece.arrivedMs;
        return arrived;
    }

  private:
    int channels_;
    QProcess pacat_;
    QElapsedTimer clock_;
    std::vector<char> raw_;
    std::vector<Piece> pieces_;
};

QString uniqueName(const char* what) {
    static int count = 0;
    return QStringLiteral("velmora_%1_%2_%3")
        .arg(QLatin1String(what))
        .arg(QCoreApplication::applicationPid())
        .arg(++count);
}

}  // namespace

class SoundServerSupportTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariable("VELMORA_TEST_SERVICES") == QLatin1String("1"),
                 "needs the private sound server: run it through scripts/with-services.sh");
        qInfo("sound server: %s", qPrintable(velmora::test::soundServer()));
    }

    void lateInput_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<ToneFeeder::Open>("open");
        QTest::newRow("44100 Hz stereo, FIFO open and silent")
            << 44100 << 2 << ToneFeeder::Open::Now;
        QTest::newRow("48000 Hz mono, no writer until the sound")
            << 48000 << 1 << ToneFeeder::Open::AfterDelay;
    }

    // Before the delay the source gives nothing (PulseAudio) or silence (PipeWire); after it the
    // tone, whole and in time.
    void lateInput() {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(ToneFeeder::Open, open);
        velmora::test::TemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fifo = dir.filePath(QStringLiteral("input.fifo"));
        auto source = std::make_unique<PipeSource>(fifo, uniqueName("late"), rate, channels);
        QVERIFY2(source->isLoaded(), qPrintable(source->error()));
        QVERIFY(QFile::exists(fifo));

        constexpr qint64 delayMs = 1500;
        Capture capture(source->name(), rate, channels, QStringLiteral("VelmoraSupportTest"));
        QVERIFY(capture.started());
        std::int64_t dropped = 0;
        {
            ToneFeeder feeder(*source, std::chrono::milliseconds(delayMs), open);
            const qint64 feederFrom = capture.elapsedMs();
            QVERIFY(feeder.isOpen());
            QTest::qWait(int(feederFrom + 3000 - capture.elapsedMs()));
            QVERIFY(feeder.hasWritten());
            dropped = feeder.framesDropped();
            capture.stop();
            // Times from here on count from the feeder's start.
            const std::vector<double> samples = capture.samples();
            // The first sample that is not silence: nothing before it made a sound.
            const auto sound = std::find_if(samples.begin(), samples.end(),
                                            [](double s) { return std::abs(s) > 0.005; });
            QVERIFY2(sound != samples.end(), "the tone never came");
            const auto onset = std::size_t(sound - samples.begin());
            const qint64 heardAfter = capture.arrivalOf(onset) - feederFrom;
            qInfo(
                "%.0f ms of silence before the tone; the tone heard %lld ms after the feeder began",
                1000.0 * double(onset) / rate, heardAfter);
            QVERIFY2(heardAfter >= delayMs - 100 && heardAfter <= delayMs + 600,
                     qPrintable(QStringLiteral("tone heard after %1 ms").arg(heardAfter)));

            // From the onset on: the tone's level and pitch, and no gap a dropped or late block
            // leaves (near a zero crossing the sine itself stays below 0.02 for a sample or two).
            const std::size_t settled = onset + std::size_t(rate / 50);
            QVERIFY(samples.size() > settled + std::size_t(rate));
            double peak = 0;
            int crossings = 0, quiet = 0, longestQuiet = 0;
            std::size_t firstCrossing = 0, lastCrossing = 0;
            for (std::size_t i = settled; i < samples.size(); ++i) {
                peak = std::max(peak, std::abs(samples[i]));
                quiet = std::abs(samples[i]) < 0.02 ? quiet + 1 : 0;
                longestQuiet = std::max(longestQuiet, quiet);
                if (samples[i - 1] < 0 && samples[i] >= 0) {
                    if (crossings++ == 0) firstCrossing = i;
                    lastCrossing = i;
                }
            }
            const double hz = (crossings - 1) * double(rate) / double(lastCrossing - firstCrossing);
            const QString tone = QStringLiteral("peak %1, %2 Hz, longest quiet run %3 samples")
                                     .arg(peak)
                                     .arg(hz)
                                     .arg(longestQuiet);
            QVERIFY2(peak > 0.45 && peak < 0.58 && std::abs(hz - 440) < 4 && longestQuiet <= 8,
                     qPrintable(tone));
        }
        QCOMPARE(dropped, std::int64_t(0));
        QVERIFY(source->unload());
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(fifo), 3000);
    }

    // Found by the application name it gave, and ended from the server's side: the recording
    // client sees its stream fail.
    void recordingStreamFoundAndKilled() {
        const QString name = uniqueName("client");
        Capture capture(QStringLiteral("velmora_in.monitor"), 44100, 2, name);
        QVERIFY(capture.started());
        std::vector<velmora::test::SourceOutput> found;
        QTRY_VERIFY_WITH_TIMEOUT((found = velmora::test::sourceOutputsOf(name)).size() == 1, 5000);
        QVERIFY(found[0].index >= 0 && found[0].source >= 0);
        QCOMPARE(found[0].objectId >= 0, velmora::test::onPipeWire());

        QVERIFY(velmora::test::killSourceOutput(found[0]));
        QVERIFY(capture.process().waitForFinished(3000));
        QVERIFY2(capture.process().exitCode() != 0,
                 capture.process().readAllStandardError().constData());
        QVERIFY(velmora::test::sourceOutputsOf(name).empty());
    }

    // A new source does not become the default by itself (PipeWire's session manager could
    // choose it), and a scoped default is restored.
    void defaultSourceSetAndRestored() {
        const QString before = velmora::test::defaultSource();
        QCOMPARE(before, QStringLiteral("velmora_in.monitor"));
        velmora::test::TemporaryDir dir;
        QVERIFY(dir.isValid());
        PipeSource source(dir.filePath(QStringLiteral("input.fifo")), uniqueName("default"), 44100,
                          2);
        QVERIFY2(source.isLoaded(), qPrintable(source.error()));
        QTest::qWait(300);
        QCOMPARE(velmora::test::defaultSource(), before);
        {
            velmora::test::ScopedDefaultSource scoped(source.name());
            QVERIFY(scoped.isSet());
            QCOMPARE(velmora::test::defaultSource(), source.name());
        }
        QCOMPARE(velmora::test::defaultSource(), before);
    }
};

VELMORA_GUILESS_TEST_MAIN(SoundServerSupportTest)
#include "SoundServerSupportTest.moc"
