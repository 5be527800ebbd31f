// The recorder takes the input it is given, against a real sound server: the default input (a
// 440 Hz sine), a second input fed a tone of its own, and the monitor of an output something
// plays into, each told apart in the file by its tone's frequency; and a source that is not there
// is never claimed.

#include <fcntl.h>
#include <unistd.h>

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "audio/PulseRecorder.h"
#include "support/RecordedTone.h"
#include "support/SoundServer.h"
#include "support/Spectrum.h"
#include "support/TemporaryDir.h"
#include "support/TestMain.h"

using velmora::audio::PulseRecorder;
using velmora::base::UniqueFd;
using velmora::storage::AudioFormat;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

constexpr AudioFormat kFormat{1, 44100, 16};

UniqueFd createFile(const QString& path) {
    return UniqueFd(
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

// An output of its own that plays a tone: a null sink, and a player feeding it in real time.
class PlayingOutput {
  public:
    PlayingOutput(const QString& name, double frequency, const QString& dir) : name_(name) {
        const CommandResult loaded = pactl({"load-module", "module-null-sink", "sink_name=" + name,
                                            "sink_properties=device.description=" + name});
        module_ = loaded.ok() ? QString::fromUtf8(loaded.out).trimmed().toInt() : -1;
        const QString tone = dir + QStringLiteral("/played.wav");
        if (module_ < 0 ||
            !runCommand(QStringLiteral("sox"),
                        {"-q", "-n", "-r", "44100", "-c", "2", "-b", "16", tone, "synth", "60",
                         "sine", QString::number(frequency), "vol", "0.5"})
                 .ok())
            return;
        player_.start(QStringLiteral("paplay"), {"-d", name, tone});
        player_.waitForStarted(3000);
    }
    ~PlayingOutput() {
        player_.kill();
        player_.waitForFinished(3000);
        unloadModule(module_);
    }
    bool isPlaying() const { return player_.state() == QProcess::Running; }
    QString monitor() const { return name_ + QStringLiteral(".monitor"); }

  private:
    QString name_;
    int module_ = -1;
    QProcess player_;
};

}  // namespace

class InputSourceTest : public QObject {
    Q_OBJECT

    TemporaryDir work_;

    QString path(const QString& name) const { return work_.filePath(name); }

    // Records about a second from `source` into `file`; the recorder's name for the input.
    static QString recordASecond(PulseRecorder& recorder, const QString& source,
                                 const QString& file) {
        QSignalSpy started(&recorder, &PulseRecorder::started);
        QSignalSpy stopped(&recorder, &PulseRecorder::stopped);
        recorder.setSource(source);
        recorder.start(kFormat, createFile(file));
        if (!QTest::qWaitFor([&] { return started.size() > 0; }, 6000)) return {};
        QTest::qWait(1200);
        const QString name = recorder.inputName();
        if (!recorder.stop() || !QTest::qWaitFor([&] { return stopped.size() > 0; }, 3000))
            return {};
        return name;
    }

  private slots:
    void initTestCase() {
        if (qEnvironmentVariable("VELMORA_TEST_SERVICES") != QLatin1String("1"))
            QFAIL("needs the test sound server: run it through scripts/with-services.sh");
        QVERIFY(work_.isValid());
    }

    // One recorder, one recording from each source in turn: each file holds its own source's
    // tone, and the input is named as the server describes it. The default input comes last as
    // well as first: a named source before it leaves no trace of itself in where the default
    // recording goes.
    void recordsTheSourceGiven() {
        const QString tag = QString::number(::getpid());
        const PipeSource second(path(QStringLiteral("second.fifo")), "velmora_second_" + tag, 44100,
                                1);
        QVERIFY2(second.isLoaded(), qPrintable(second.error()));
        Signal tone;
        tone.frequency = 660;
        const ToneFeeder feeder(second, 0ms, ToneFeeder::Open::Now, tone);
        const PlayingOutput played("velmora_played_" + tag, 1000, work_.path());
        QVERIFY(played.isPlaying());

        struct Row {
            const char* what;
            QString source;
            double frequency;
            QString named;  // part of the input's name
        };
        const Row rows[] = {
            {"the default input", {}, 440, QStringLiteral("velmora_in")},
            {"a second input", second.name(), 660, second.name()},
            {"what an output plays", played.monitor(), 1000, "velmora_played_" + tag},
            {"the default input again", {}, 440, QStringLiteral("velmora_in")},
        };
        PulseRecorder recorder;
        int n = 0;
        for (const Row& row : rows) {
            const QString file = path(QStringLiteral("take%1.wav").arg(n++));
            const QString name = recordASecond(recorder, row.source, file);
            QVERIFY2(name.contains(row.named),
                     qPrintable(QStringLiteral("%1: recorded from “%2”").arg(row.what, name)));
            const auto wav = readRecorded(file);
            QVERIFY2(wav && wav->seconds() > 1.0, row.what);
            // Past the first 0.2 s, where a new stream may begin with silence.
            const std::vector<double> samples = wav->channel(0);
            const std::size_t from = std::size_t(kFormat.sampleRate / 5);
            const Strongest heard =
                strongestFrequency(samples.size() - from, kFormat.sampleRate,
                                   [&](std::size_t i) { return samples[from + i]; });
            QVERIFY2(std::abs(heard.frequency - row.frequency) <= 2 * heard.resolution,
                     qPrintable(QStringLiteral("%1: %2 Hz in %3, expected %4 Hz")
                                    .arg(row.what)
                                    .arg(heard.frequency)
                                    .arg(file)
                                    .arg(row.frequency)));
        }
    }

    // A source that is not there (unplugged since it was chosen): PulseAudio refuses the start,
    // with the reason; PipeWire's session manager records the default input instead, which the
    // input's name then tells. Either way nothing claims to record what is not there.
    void aSourceThatIsNotThereIsNotClaimed() {
        PulseRecorder recorder;
        QSignalSpy started(&recorder, &PulseRecorder::started);
        QSignalSpy failed(&recorder, &PulseRecorder::startFailed);
        QSignalSpy named(&recorder, &PulseRecorder::inputChanged);
        recorder.setSource(QStringLiteral("velmora_unplugged"));
        recorder.start(kFormat, createFile(path(QStringLiteral("none.wav"))));
        QVERIFY(QTest::qWaitFor([&] { return failed.size() + started.size() > 0; }, 8000));
        if (!onPipeWire()) {
            QCOMPARE(started.size(), 0);
            QCOMPARE(failed.first().first().toString(), QStringLiteral("没有可用的录音设备"));
            return;
        }
        QCOMPARE(started.size(), 1);
        QVERIFY(QTest::qWaitFor([&] { return named.size() > 0; }, 2000));
        QVERIFY2(named.first().first().toString().contains(QStringLiteral("velmora_in")),
                 qPrintable(named.first().first().toString()));
        QSignalSpy stopped(&recorder, &PulseRecorder::stopped);
        QVERIFY(recorder.stop());
        QVERIFY(QTest::qWaitFor([&] { return stopped.size() > 0; }, 3000));
    }
};

VELMORA_GUILESS_TEST_MAIN(InputSourceTest)
#include "InputSourceTest.moc"
