// The recorder against a real sound server whose default input plays a 440 Hz sine at half
// scale: formats, length and the tone without gaps, pause, an input whose first audio comes
// late, faults during capture (a stream the server kills, a server that goes away, an input
// that goes silent, a full disk) and starts that cannot succeed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "audio/capture/Delivery.h"
#include "audio/capture/Watchdogs.h"
#include "audio/recorder/PulseRecorder.h"
#include "storage/WavWriter.h"
#include "support/FailingDisk.h"
#include "support/HeldThread.h"
#include "support/InputWitness.h"
#include "support/LogCapture.h"
#include "support/PrivateSoundServer.h"
#include "support/RecordedTone.h"
#include "support/ScopedLimits.h"
#include "support/SoundServer.h"
#include "support/TestMain.h"
#include "support/Waits.h"

using velmora::audio::PulseRecorder;
using velmora::base::AudioFormat;
using velmora::base::UniqueFd;
using velmora::test::FileSizeLimit;
using velmora::test::measureTone;
using velmora::test::readRecorded;
using velmora::test::ScopedEnv;
using namespace velmora::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(AudioFormat)
Q_DECLARE_METATYPE(velmora::test::Signal)

namespace {

// The file holds the audio from the first that came in to the stop click, within this much: at
// least what came from the started signal on, at most what came from the start call on.
constexpr double kLengthTolerance = 0.025;

bool lengthFits(double seconds, double shortest, double longest) {
    return seconds >= shortest - kLengthTolerance && seconds <= longest + kLengthTolerance;
}

QString lengthReport(double seconds, double shortest, double longest) {
    return QStringLiteral("%1 s recorded, expected %2 to %3 s")
        .arg(seconds)
        .arg(shortest)
        .arg(longest);
}

UniqueFd createFile(const QString& path) {
    return UniqueFd(
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

// The test input is a stereo sine at half scale. PulseAudio averages it down to mono; PipeWire
// adds the channels at -3 dB.
double inputAmplitude(int channels) {
    return channels == 1 && onPipeWire() ? 0.5 * std::numbers::sqrt2 : 0.5;
}

// The tone on one channel, past the first 30 ms: PipeWire starts every new capture stream with
// about 10 ms of silence.
velmora::test::Tone toneOf(const velmora::test::Recorded& wav, int channel) {
    const std::vector<double> samples = wav.channel(channel);
    const auto skip = std::min(samples.size(), std::size_t(wav.info.samplerate * 3 / 100));
    return measureTone({samples.begin() + std::ptrdiff_t(skip), samples.end()}, wav.info.samplerate,
                       (wav.info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_U8 ? 8 : 16,
                       inputAmplitude(wav.info.channels));
}

#define VELMORA_VERIFY_STOPS(recorder)                    \
    do {                                                  \
        const QString failure = stopAndWait(recorder);    \
        QVERIFY2(failure.isEmpty(), qPrintable(failure)); \
    } while (false)

// Signals come from the recorder's thread, possibly before the wait begins.
bool waitFor(QSignalSpy& spy, int milliseconds) {
    return QTest::qWaitFor([&] { return spy.size() > 0; }, milliseconds);
}

struct Take {
    double startedAt = 0;  // seconds from the start call to the started signal
    double stoppedAt = 0;  // seconds from the start call to the stop call
};

}  // namespace

class PulseRecorderTest : public QObject {
    Q_OBJECT

    TemporaryDir work_;

    QString path(const QString& name) const { return work_.filePath(name); }

    // Starts a recording into `file` and waits for it to run.
    static bool startAndWait(PulseRecorder& recorder, const AudioFormat& format,
                             const QString& file, QElapsedTimer& clock, Take& take) {
        QSignalSpy started(&recorder, &PulseRecorder::started);
        QSignalSpy failed(&recorder, &PulseRecorder::startFailed);
        clock.start();
        recorder.start(format, createFile(file));
        if (!QTest::qWaitFor([&] { return started.size() + failed.size() > 0; }, 6000))
            return false;
        take.startedAt = clock.nsecsElapsed() / 1e9;
        return started.size() == 1;
    }

    // Stops and waits for the recording to end; what went wrong, if it did not. A stop slowed by
    // the machine (a disk flushing for seconds) still passes, and says how long it took.
    static QString stopAndWait(PulseRecorder& recorder) {
        QSignalSpy stopped(&recorder, &PulseRecorder::stopped);
        QSignalSpy faulted(&recorder, &PulseRecorder::faulted);
        QElapsedTimer clock;
        clock.start();
        if (!recorder.stop()) return QStringLiteral("the recording had already ended");
        if (!QTest::qWaitFor([&] { return stopped.size() + faulted.size() > 0; },
                             velmora::test::kRecordingEndsMs))
            return QStringLiteral("the recording did not end within %1 s of the stop")
                .arg(velmora::test::kRecordingEndsMs / 1000);
        if (clock.elapsed() > 2000) qWarning("the stop took %lld ms", qint64(clock.elapsed()));
        if (!faulted.isEmpty())
            return QStringLiteral("the stop ended in a fault: ") +
                   faulted.first().first().toString();
        return {};
    }

  private slots:
    void initTestCase() {
        if (qEnvironmentVariable("VELMORA_TEST_SERVICES") != QLatin1String("1"))
            QFAIL("needs the test sound server: run it through scripts/with-services.sh");
        QVERIFY(work_.isValid());
    }

    void recordsTheInputInTheChosenFormat_data() {
        QTest::addColumn<AudioFormat>("format");
        QTest::newRow("8000 Hz 8-bit mono") << AudioFormat{1, 8000, 8};
        QTest::newRow("11025 Hz 8-bit stereo") << AudioFormat{2, 11025, 8};
        QTest::newRow("22050 Hz 16-bit mono") << AudioFormat{1, 22050, 16};
        QTest::newRow("44100 Hz 16-bit stereo") << AudioFormat{2, 44100, 16};
    }

    void recordsTheInputInTheChosenFormat() {
        QFETCH(AudioFormat, format);
        PulseRecorder recorder;
        QElapsedTimer clock;
        Take take;
        const QString file = path(QStringLiteral("take.wav"));
        InputWitness witness;
        QVERIFY2(startAndWait(recorder, format, file, clock, take), "the recording did not start");
        QVERIFY(recorder.isRecording());
        QTest::qWait(2000);
        take.stoppedAt = clock.nsecsElapsed() / 1e9;
        VELMORA_VERIFY_STOPS(recorder);
        QVERIFY(!recorder.isRecording());

        const auto wav = readRecorded(file);
        QVERIFY(wav);
        QCOMPARE(wav->info.channels, format.channels);
        QCOMPARE(wav->info.samplerate, format.sampleRate);
        QCOMPARE(recorder.recordedLength(), wav->info.frames * format.frameBytes());
        QVERIFY2(lengthFits(wav->seconds(), take.stoppedAt - take.startedAt, take.stoppedAt),
                 qPrintable(lengthReport(wav->seconds(), take.stoppedAt - take.startedAt,
                                         take.stoppedAt)));
        for (int channel = 0; channel < format.channels; ++channel) {
            const auto tone = toneOf(*wav, channel);
            VELMORA_VERIFY_TONE(tone, witness,
                                QStringLiteral("channel %1: ").arg(channel) + tone.report());
        }
    }

    // A stop clicked while the recorder's thread is held up (as on a loaded machine) cuts at the
    // click: the audio that came meanwhile, which the thread finds together with the click when
    // it goes on, stays out of the file.
    void aStopWhileTheRecorderIsHeldUpCutsAtTheClick() {
        namespace held = velmora::test::held_thread;
        const AudioFormat format{1, 8000, 8};
        PulseRecorder recorder;  // nothing shows the levels: the server sends its largest pieces
        QElapsedTimer clock;
        Take take;
        const QString file = path(QStringLiteral("held-up.wav"));
        QVERIFY(startAndWait(recorder, format, file, clock, take));
        QTest::qWait(1000);
        held::holdNextPoll(1500);  // longer than the fragment: deliveries come meanwhile
        QVERIFY2(QTest::qWaitFor([] { return held::held(); }, 2000), "the thread was not held");
        take.stoppedAt = clock.nsecsElapsed() / 1e9;
        VELMORA_VERIFY_STOPS(recorder);

        const auto wav = readRecorded(file);
        QVERIFY(wav);
        QVERIFY2(lengthFits(wav->seconds(), take.stoppedAt - take.startedAt, take.stoppedAt),
                 qPrintable(lengthReport(wav->seconds(), take.stoppedAt - take.startedAt,
                                         take.stoppedAt)));
    }

    void pauseLeavesThePausedTimeOut() {
        const AudioFormat format{1, 22050, 16};
        PulseRecorder recorder;
        recorder.setLevelsWanted(true);
        QElapsedTimer clock;
        Take take;
        const QString file = path(QStringLiteral("paused.wav"));
        InputWitness witness;
        QVERIFY(startAndWait(recorder, format, file, clock, take));
        QVERIFY(!recorder.resume());
        QTest::qWait(700);
        QVERIFY(recorder.pause());
        const double before = clock.nsecsElapsed() / 1e9;
        QVERIFY(!recorder.isRecording());
        QVERIFY(!recorder.pause());
        QTest::qWait(300);
        const auto paused = recorder.recordedLength();
        const auto heard = recorder.levels().serial;
        QTest::qWait(700);
        QCOMPARE(recorder.recordedLength(), paused);
        // Paused capture still listens: the levels go on.
        QCOMPARE(recorder.levels().channels, 1);
        QVERIFY(recorder.levels().serial > heard);
        clock.restart();
        QVERIFY(recorder.resume());
        QVERIFY(recorder.isRecording());
        QTest::qWait(700);
        const double after = clock.nsecsElapsed() / 1e9;
        VELMORA_VERIFY_STOPS(recorder);

        const auto wav = readRecorded(file);
        QVERIFY(wav);
        const double shortest = before - take.startedAt + after, longest = before + after;
        QVERIFY2(lengthFits(wav->seconds(), shortest, longest),
                 qPrintable(lengthReport(wav->seconds(), shortest, longest)));
        // Both sides of the pause hold the tone; the seam between them, somewhere between the
        // shortest and the longest, may jump.
        const auto samples = wav->channel(0);
        const auto seam = std::ptrdiff_t((before - take.startedAt) * format.sampleRate);
        const std::vector<double> first(samples.begin() + 700, samples.begin() + seam - 300);
        const std::vector<double> second(
            samples.begin() + seam + std::ptrdiff_t(take.startedAt * format.sampleRate) + 300,
            samples.end());
        const double level = inputAmplitude(1);
        const auto toneBefore = measureTone(first, format.sampleRate, 16, level);
        const auto toneAfter = measureTone(second, format.sampleRate, 16, level);
        VELMORA_VERIFY_TONE(toneBefore, witness, toneBefore.report());
        VELMORA_VERIFY_TONE(toneAfter, witness, toneAfter.report());
    }

    void stopWhilePausedEndsAtThePause() {
        PulseRecorder recorder;
        QElapsedTimer clock;
        Take take;
        const QString file = path(QStringLiteral("stopped-paused.wav"));
        QVERIFY(startAndWait(recorder, {1, 8000, 16}, file, clock, take));
        QTest::qWait(500);
        QVERIFY(recorder.pause());
        const double before = clock.nsecsElapsed() / 1e9;
        QTest::qWait(500);
        VELMORA_VERIFY_STOPS(recorder);
        const auto wav = readRecorded(file);
        QVERIFY(wav);
        QVERIFY2(lengthFits(wav->seconds(), before - take.startedAt, before),
                 qPrintable(lengthReport(wav->seconds(), before - take.startedAt, before)));
    }

    void operationsOutOfTurnFail() {
        PulseRecorder recorder;
        QVERIFY(!recorder.pause());
        QVERIFY(!recorder.resume());
        QVERIFY(!recorder.stop());
        QCOMPARE(recorder.recordedLength(), 0);
    }

    // A start refused at once is told from the event loop once start() returned, never within
    // it: what the caller does after the call (setting its own state) comes first.
    void aRefusedStartIsToldAfterTheCall_data() {
        QTest::addColumn<AudioFormat>("format");
        QTest::addColumn<bool>("busy");  // a recording runs already
        QTest::addColumn<QString>("reason");
        const QString unsupported = QStringLiteral("不支持这种录音格式");
        QTest::newRow("three channels") << AudioFormat{3, 8000, 8} << false << unsupported;
        QTest::newRow("no sample rate") << AudioFormat{1, 0, 16} << false << unsupported;
        QTest::newRow("24-bit") << AudioFormat{1, 44100, 24} << false << unsupported;
        QTest::newRow("no channels") << AudioFormat{0, 44100, 16} << false << unsupported;
        QTest::newRow("a recording runs")
            << AudioFormat{1, 8000, 16} << true << QStringLiteral("上一段录音还没有结束");
    }
    void aRefusedStartIsToldAfterTheCall() {
        QFETCH(AudioFormat, format);
        QFETCH(bool, busy);
        QFETCH(QString, reason);
        PulseRecorder recorder;
        QElapsedTimer clock;
        Take take;
        if (busy)
            QVERIFY(startAndWait(recorder, {1, 8000, 16}, path(QStringLiteral("busy.wav")), clock,
                                 take));
        QSignalSpy failed(&recorder, &PulseRecorder::startFailed);
        QString caller = QStringLiteral("in the call");
        QString toldWhile;
        connect(&recorder, &PulseRecorder::startFailed, this, [&] { toldWhile = caller; });
        recorder.start(format, createFile(path(QStringLiteral("refused.wav"))));
        QCOMPARE(failed.size(), 0);
        caller = QStringLiteral("after the call");
        QVERIFY(waitFor(failed, 1000));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), reason);
        QCOMPARE(toldWhile, QStringLiteral("after the call"));
        QCOMPARE(recorder.isRecording(), busy);
        if (busy) VELMORA_VERIFY_STOPS(recorder);
    }

    // The recorder's thread starts with the first recording; a start that cannot set it up says
    // why, and a later start sets it up once it can.
    void aThreadThatCannotStartSaysWhy_data() {
        QTest::addColumn<int>("spare");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no descriptor for the wake-up")
            << 0 << QStringLiteral("录音无法创建唤醒通知（打开的文件太多）");
        QTest::newRow("none for the mainloop")
            << 1 << QStringLiteral("录音无法建立声音服务器的事件循环（打开的文件太多）");
    }
    void aThreadThatCannotStartSaysWhy() {
        QFETCH(int, spare);
        QFETCH(QString, reason);
        PulseRecorder recorder;
        QSignalSpy failed(&recorder, &PulseRecorder::startFailed);
        UniqueFd file = createFile(path(QStringLiteral("no-thread.wav")));
        {
            const DescriptorLimit limit(spare);
            recorder.start({1, 8000, 16}, std::move(file));
        }
        QVERIFY(waitFor(failed, 1000));
        QCOMPARE(failed.first().first().toString(), reason);
        QElapsedTimer clock;
        Take take;
        QVERIFY(
            startAndWait(recorder, {1, 8000, 16}, path(QStringLiteral("thread.wav")), clock, take));
        VELMORA_VERIFY_STOPS(recorder);
    }

    void startFailsWithoutASoundServer() {
        const ScopedEnv server("PULSE_SERVER",
                               "unix:" + QFile::encodeName(path(QStringLiteral("no-such-socket"))));
        PulseRecorder recorder;
        QSignalSpy failed(&recorder, &PulseRecorder::startFailed);
        QElapsedTimer clock;
        clock.start();
        recorder.start({1, 8000, 8}, createFile(path(QStringLiteral("none.wav"))));
        QVERIFY(waitFor(failed, 6000));
        QCOMPARE(failed.first().first().toString(), QStringLiteral("连接不上声音服务器"));
        QVERIFY(!recorder.isRecording());
        QVERIFY(!recorder.stop());
    }

    // A suspended input delivers nothing: the start gives up after its time limit, and a later
    // start on the same recorder works once the input is back.
    void startFailsOnASilentInputAndWorksWhenItIsBack() {
        PrivateSoundServer server(path(QStringLiteral("silent")),
                                  {QStringLiteral("module-null-sink sink_name=own")});
        QVERIFY2(server.started(), "the test's own sound server did not start");
        const ScopedEnv address("PULSE_SERVER", server.address());
        pactl({QStringLiteral("suspend-sink"), QStringLiteral("own"), QStringLiteral("1")});
        PulseRecorder recorder;
        QSignalSpy failed(&recorder, &PulseRecorder::startFailed);
        QSignalSpy started(&recorder, &PulseRecorder::started);
        QElapsedTimer clock;
        clock.start();
        recorder.start({1, 8000, 8}, createFile(path(QStringLiteral("silent.wav"))));
        QVERIFY(waitFor(failed, PulseRecorder::kStartTimeoutMs + 2000));
        QCOMPARE(failed.first().first().toString(), QStringLiteral("录音设备 5 秒内没有送来声音"));
        QVERIFY2(clock.elapsed() >= PulseRecorder::kStartTimeoutMs - 100,
                 qPrintable(QStringLiteral("gave up after %1 ms").arg(clock.elapsed())));
        QCOMPARE(started.size(), 0);

        pactl({QStringLiteral("suspend-sink"), QStringLiteral("own"), QStringLiteral("0")});
        recorder.start({1, 8000, 8}, createFile(path(QStringLiteral("back.wav"))));
        QVERIFY(waitFor(started, PulseRecorder::kStartTimeoutMs + 1000));
        VELMORA_VERIFY_STOPS(recorder);
    }

    // A pipe source whose writer sends its first audio seconds after the start: the start waits
    // for it, and the file holds the tone from that first audio on.
    void inputWhoseFirstAudioComesLate() {
        PrivateSoundServer server(path(QStringLiteral("late")), {});
        QVERIFY2(server.started(), "the test's own sound server did not start");
        const ScopedEnv address("PULSE_SERVER", server.address());
        const PipeSource source(path(QStringLiteral("late.fifo")), QStringLiteral("late"), 22050,
                                1);
        QVERIFY2(source.isLoaded(), qPrintable(source.error()));
        QVERIFY(setDefaultSource(source.name()));
        const ToneFeeder feeder(source, 2500ms);
        QVERIFY(feeder.isOpen());

        PulseRecorder recorder;
        QElapsedTimer clock;
        Take take;
        const QString file = path(QStringLiteral("late.wav"));
        QVERIFY2(startAndWait(recorder, {1, 22050, 16}, file, clock, take),
                 "no start with late audio");
        QTest::qWait(1500);
        VELMORA_VERIFY_STOPS(recorder);
        const auto wav = readRecorded(file);
        QVERIFY(wav);
        // What the pipe source sends before its writer does (silence, on some servers) is the
        // input's too; the tone must be there, unbroken, from its first sample to the stop.
        const auto samples = wav->channel(0);
        auto first = std::find_if(samples.begin(), samples.end(),
                                  [](double x) { return std::abs(x) > 0.05; });
        QVERIFY2(first != samples.end(), "no tone recorded");
        const std::vector<double> tone(first + 50, samples.end());
        QVERIFY2(double(tone.size()) / 22050 > 1.3, qPrintable(QString::number(tone.size())));
        QVERIFY2(measureTone(tone, 22050, 16).clean(),
                 qPrintable(measureTone(tone, 22050, 16).report()));
        qInfo("started %.3f s after the click; %.3f s recorded", take.startedAt, wav->seconds());
    }

    // The server kills the record stream, or goes away altogether, or the input stops
    // delivering: capture ends at once with a reason, and what was recorded stays in the file.
    // What the server held for its next delivery, up to one capture fragment, goes with it.
    void faultsEndCaptureAndKeepTheRecording_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("stream killed") << "kill-stream"
                                       << "声音服务器关闭了录音";
        QTest::newRow("server gone") << "kill-server"
                                     << "声音服务器断开了连接";
        QTest::newRow("input silent") << "suspend"
                                      << "录音设备 2 秒没有送来声音";
    }

    void faultsEndCaptureAndKeepTheRecording() {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        // The stream is killed on the suite's server (PulseAudio or PipeWire); the other faults
        // need a server of the test's own.
        std::optional<PrivateSoundServer> server;
        std::optional<ScopedEnv> address;
        if (fault != QLatin1String("kill-stream")) {
            server.emplace(path(QStringLiteral("fault-") + fault),
                           QStringList{QStringLiteral("module-null-sink sink_name=own")});
            QVERIFY2(server->started(), "the test's own sound server did not start");
            address.emplace("PULSE_SERVER", server->address());
            pactl({QStringLiteral("set-default-source"), QStringLiteral("own.monitor")});
        }
        PulseRecorder recorder;
        QSignalSpy faulted(&recorder, &PulseRecorder::faulted);
        QElapsedTimer clock;
        Take take;
        const QString file = path(QStringLiteral("fault.wav"));
        QVERIFY(startAndWait(recorder, {1, 22050, 16}, file, clock, take));
        QTest::qWait(2500);
        const double before = clock.nsecsElapsed() / 1e9 - take.startedAt;
        if (fault == QLatin1String("kill-stream")) {
            const auto outputs = sourceOutputsOf(QStringLiteral("Velmora"));
            QCOMPARE(outputs.size(), std::size_t(1));
            QVERIFY(killSourceOutput(outputs.front()));
        } else if (fault == QLatin1String("kill-server")) {
            server->kill();
        } else {
            pactl({QStringLiteral("suspend-sink"), QStringLiteral("own"), QStringLiteral("1")});
        }
        // A silent input is told after 2 s, or after twice the interval it delivered in where
        // that was longer, as when a loaded machine held the recorder up and the audio came in
        // large blocks: up to twice the longest interval that counts.
        using velmora::audio::DeliveryPace, velmora::audio::SilenceWatchdog;
        const auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(
            SilenceWatchdog::limit(DeliveryPace::kLongestInterval));
        QVERIFY(waitFor(faulted, int(longest.count()) + 2000));
        const QString told = faulted.first().first().toString();
        if (fault == QLatin1String("suspend") && told != reason) {
            const auto match =
                QRegularExpression(QStringLiteral("^录音设备 ([0-9.]+) 秒没有送来声音$"))
                    .match(told);
            QVERIFY2(match.hasMatch(), qPrintable(told));
            const double limit = match.captured(1).toDouble();
            QVERIFY2(limit > 2 && limit <= longest.count() / 1000.0, qPrintable(told));
            qInfo("the input delivered in large blocks: told after %.1f s", limit);
        } else {
            QCOMPARE(told, reason);
        }
        QVERIFY(!recorder.isRecording());
        QVERIFY(!recorder.stop());
        const auto wav = readRecorded(file);
        QVERIFY(wav);
        QCOMPARE(wav->info.frames * 2, recorder.recordedLength());
        const double held = PulseRecorder::kFragmentMs / 1000.0;
        QVERIFY2(wav->seconds() >= before - held - 0.1,
                 qPrintable(QStringLiteral("%1 s of %2").arg(wav->seconds()).arg(before)));
    }

    // A stop whose audio up to the click never comes: the server stands still past the half
    // second a stop waits, or it goes away meanwhile. The file holds what arrived, the log says
    // how much is missing, and a server that went is told as a lost input is.
    void aStopWhoseTailDidNotCome_data() {
        QTest::addColumn<bool>("serverGoes");
        QTest::addColumn<QString>("logged");
        QTest::newRow("the server stands still")
            << false << QStringLiteral("which the sound server did not send within 500 ms");
        QTest::newRow("the server goes")
            << true << QStringLiteral("up to the stop: 声音服务器断开了连接");
    }
    void aStopWhoseTailDidNotCome() {
        QFETCH(bool, serverGoes);
        QFETCH(QString, logged);
        PrivateSoundServer server(path(QStringLiteral("tail")),
                                  {QStringLiteral("module-null-sink sink_name=own")});
        QVERIFY2(server.started(), "the test's own sound server did not start");
        const ScopedEnv address("PULSE_SERVER", server.address());
        pactl({QStringLiteral("set-default-source"), QStringLiteral("own.monitor")});
        const LogCapture log("velmora.audio.capture");
        PulseRecorder recorder;
        QSignalSpy stopped(&recorder, &PulseRecorder::stopped);
        QSignalSpy faulted(&recorder, &PulseRecorder::faulted);
        QElapsedTimer clock;
        Take take;
        const QString file = path(QStringLiteral("tail.wav"));
        QVERIFY(startAndWait(recorder, {1, 22050, 16}, file, clock, take));
        QTest::qWait(1500);
        // Held still first, so that none of what it holds for the next delivery leaves it.
        server.pause();
        QVERIFY(recorder.stop());
        if (serverGoes) {
            server.kill();
            QVERIFY(waitFor(faulted, 3000));
            QCOMPARE(faulted.first().first().toString(), QStringLiteral("声音服务器断开了连接"));
        } else {
            QVERIFY(waitFor(stopped, velmora::test::kRecordingEndsMs));
            server.resume();
        }
        QCOMPARE(stopped.size() + faulted.size(), 1);
        const QString said = log.waitFor(logged);
        QVERIFY2(!said.isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
        QVERIFY(said.startsWith(QStringLiteral("the recording stopped without the last ")));
        const double missing = said.section(QLatin1Char(' '), 6, 6).toDouble();
        QVERIFY2(missing > 0 && missing <= PulseRecorder::kFragmentMs / 1000.0 + 0.1,
                 qPrintable(said));
        const auto wav = readRecorded(file);
        QVERIFY(wav);
        QCOMPARE(wav->info.frames * 2, recorder.recordedLength());
        QVERIFY(wav->seconds() >= 1.0);
    }

    void fullDiskEndsCaptureAndKeepsWhatFitted() {
        const AudioFormat format{2, 44100, 16};
        const rlim_t limit = 256 * 1024;
        PulseRecorder recorder;
        QSignalSpy faulted(&recorder, &PulseRecorder::faulted);
        QElapsedTimer clock;
        Take take;
        const QString file = path(QStringLiteral("full.wav"));
        InputWitness witness;
        {
            const FileSizeLimit full(limit);
            QVERIFY(startAndWait(recorder, format, file, clock, take));
            QVERIFY2(waitFor(faulted, 5000), "still recording on a full disk");
        }
        QCOMPARE(faulted.first().first().toString(),
                 QStringLiteral("无法写入磁盘（文件太大，这个位置存不下）"));
        QVERIFY(!recorder.isRecording());
        const auto wav = readRecorded(file);
        QVERIFY(wav);
        QCOMPARE(wav->info.frames * format.frameBytes(), recorder.recordedLength());
        QVERIFY(recorder.recordedLength() <= std::int64_t(limit));
        QVERIFY(wav->seconds() > 1.0);
        VELMORA_VERIFY_TONE(toneOf(*wav, 0), witness, toneOf(*wav, 0).report());
    }

    // The disk fails under the recording: a write or a sync that fails ends it as a full disk
    // does, with a reason that says so, and everything written is on disk. At a stop that is a
    // fault too, never stopped(): the file is not known to be complete.
    void aFailingDiskIsAFault_data() {
        using velmora::test::failing_disk::Call;
        QTest::addColumn<int>("call");
        QTest::addColumn<bool>("atStop");
        QTest::newRow("sync fails while recording") << int(Call::Sync) << false;
        QTest::newRow("write fails while recording") << int(Call::Write) << false;
        QTest::newRow("sync fails at the stop") << int(Call::Sync) << true;
        QTest::newRow("write fails at the stop") << int(Call::Write) << true;
    }
    void aFailingDiskIsAFault() {
        namespace disk = velmora::test::failing_disk;
        QFETCH(int, call);
        QFETCH(bool, atStop);
        const AudioFormat format{2, 44100, 16};
        PulseRecorder recorder;
        QSignalSpy faulted(&recorder, &PulseRecorder::faulted);
        QSignalSpy stopped(&recorder, &PulseRecorder::stopped);
        QElapsedTimer clock;
        Take take;
        const QString file = path(QStringLiteral("failing.wav"));
        QVERIFY(startAndWait(recorder, format, file, clock, take));
        QTest::qWait(1500);
        struct Healed {
            ~Healed() { disk::heal(); }
        } healed;
        disk::fail(QFile::encodeName(QFileInfo(file).canonicalFilePath()), disk::Call(call));
        if (atStop) QVERIFY(recorder.stop());
        QVERIFY2(waitFor(faulted, 5000), "a failing disk went unnoticed");
        QTest::qWait(100);  // a stopped() would have come with it
        QCOMPARE(stopped.size(), 0);
        QVERIFY(disk::failures() > 0);
        const QString reason = faulted.first().first().toString();
        QCOMPARE(reason, QStringLiteral("无法写入磁盘（读写磁盘时出错）"));
        QVERIFY(!recorder.isRecording());
        disk::heal();
        // The header, repaired as the next start does, declares all that was written.
        const UniqueFd fd(::open(QFile::encodeName(file).constData(), O_RDWR | O_CLOEXEC));
        const auto repaired = velmora::storage::repairWav(fd.get());
        QVERIFY(repaired);
        QCOMPARE(repaired->dataBytes, recorder.recordedLength());
        QVERIFY2(recorder.recordedLength() >= format.sampleRate * format.frameBytes() / 2,
                 qPrintable(QString::number(recorder.recordedLength())));
    }

    // PulseAudio's sine source delivers 2 s at a time: it records, and once it stops delivering
    // the recording is told within twice that of its last block.
    void aSourceThatDeliversInLargeBlocks() {
        PrivateSoundServer server(
            path(QStringLiteral("blocks")),
            {QStringLiteral("module-sine-source source_name=blocks rate=22050 frequency=440")});
        QVERIFY2(server.started(), "the test's own sound server did not start");
        const ScopedEnv address("PULSE_SERVER", server.address());
        QVERIFY(setDefaultSource(QStringLiteral("blocks")));
        PulseRecorder recorder;
        QSignalSpy faulted(&recorder, &PulseRecorder::faulted);
        QElapsedTimer clock;
        Take take;
        const QString file = path(QStringLiteral("blocks.wav"));
        QVERIFY(startAndWait(recorder, {1, 22050, 16}, file, clock, take));
        QTest::qWait(5000);
        QCOMPARE(faulted.size(), 0);
        QElapsedTimer quiet;
        quiet.start();
        QVERIFY(
            pactl({QStringLiteral("suspend-source"), QStringLiteral("blocks"), QStringLiteral("1")})
                .ok());
        QVERIFY(waitFor(faulted, 8000));
        qInfo("told %lld ms after the source stopped", quiet.elapsed());
        QCOMPARE(faulted.first().first().toString(), QStringLiteral("录音设备 4 秒没有送来声音"));
        QVERIFY2(quiet.elapsed() <= 2 * 2000 + 500, qPrintable(QString::number(quiet.elapsed())));
        const auto wav = readRecorded(file);
        QVERIFY(wav);
        QVERIFY2(wav->seconds() >= 3.9, qPrintable(QString::number(wav->seconds())));
    }

    // The recorder's process stands still for longer than the server holds audio for it (8 s,
    // against the 5.5 s of 192 kHz stereo in a server's 4 MiB, and what the socket holds): what
    // the server lost keeps its place as silence, so the file still runs from the first audio to
    // the stop click. PulseAudio keeps the oldest audio and drops the rest, PipeWire the reverse.
    // The loss is told, as long as the silence it left, and the recording goes on.
    void audioLostWhileHeldUpKeepsItsPlace() {
        const AudioFormat format{2, 192000, 16};
        PulseRecorder recorder;
        QSignalSpy lost(&recorder, &PulseRecorder::audioLost);
        QSignalSpy faulted(&recorder, &PulseRecorder::faulted);
        QElapsedTimer clock;
        Take take;
        const QString file = path(QStringLiteral("held-up.wav"));
        QVERIFY(startAndWait(recorder, format, file, clock, take));
        QTest::qWait(1500);
        QVERIFY(QProcess::startDetached(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("kill -STOP %1; sleep 8; kill -CONT %1").arg(::getpid())}));
        QTest::qWait(1500);  // the process stands still in here
        QVERIFY2(clock.nsecsElapsed() / 1e9 - take.startedAt > 9, "the process did not stop");
        QTest::qWait(1500);
        QVERIFY(recorder.isRecording());
        QCOMPARE(faulted.size(), 0);
        take.stoppedAt = clock.nsecsElapsed() / 1e9;
        VELMORA_VERIFY_STOPS(recorder);
        const auto wav = readRecorded(file);
        QVERIFY(wav);
        const double shortest = take.stoppedAt - take.startedAt, longest = take.stoppedAt;
        QVERIFY2(lengthFits(wav->seconds(), shortest - 0.1, longest + 0.1),
                 qPrintable(lengthReport(wav->seconds(), shortest, longest)));
        const auto samples = wav->channel(0);
        int quiet = 0, longestQuiet = 0;
        for (double x : samples) {
            quiet = std::abs(x) < 0.05 ? quiet + 1 : 0;
            longestQuiet = std::max(longestQuiet, quiet);
        }
        qInfo("%.3f s recorded, %.3f s of it silence", wav->seconds(),
              double(longestQuiet) / format.sampleRate);
        QVERIFY(longestQuiet > format.sampleRate / 10);
        QVERIFY2(!lost.isEmpty(), "the loss was not told");
        const double told = lost.last().first().toDouble();
        QVERIFY2(std::abs(told - double(longestQuiet) / format.sampleRate) < 0.02,
                 qPrintable(QStringLiteral("told %1 s").arg(told)));
    }

    // The input's levels while recording, from a source with the recording's own channels
    // (PipeWire mixes stereo down to mono at -3 dB, PulseAudio averages), at 48 kHz, where
    // neither server resamples.
    void levelsFollowTheInput_data() {
        using Shape = velmora::test::Signal::Shape;
        const double none = -std::numeric_limits<double>::infinity();
        QTest::addColumn<int>("channels");
        QTest::addColumn<velmora::test::Signal>("signal");
        QTest::addColumn<double>("leftDb");  // -inf: digital silence
        QTest::addColumn<double>("rightDb");
        QTest::addColumn<bool>("clipped");
        QTest::newRow("440 Hz at -6 dBFS")
            << 1 << velmora::test::Signal{Shape::Sine, 0.5, false} << -6.0 << none << false;
        QTest::newRow("440 Hz at -20 dBFS")
            << 1 << velmora::test::Signal{Shape::Sine, 0.1, false} << -20.0 << none << false;
        QTest::newRow("silence, within a step of zero")
            << 1 << velmora::test::Signal{Shape::Steps, 0, false} << none << none << false;
        QTest::newRow("a full-scale square wave clips")
            << 1 << velmora::test::Signal{Shape::Square, 1.0, false} << 0.0 << none << true;
        QTest::newRow("stereo, sound on the left only")
            << 2 << velmora::test::Signal{Shape::Sine, 0.5, true} << -6.0 << none << false;
    }
    void levelsFollowTheInput() {
        QFETCH(int, channels);
        QFETCH(velmora::test::Signal, signal);
        QFETCH(double, leftDb);
        QFETCH(double, rightDb);
        QFETCH(bool, clipped);
        const PipeSource source(path(QStringLiteral("levels.fifo")),
                                QStringLiteral("velmora_levels"), 48000, channels);
        QVERIFY2(source.isLoaded(), qPrintable(source.error()));
        const ScopedDefaultSource input(source.name());
        QVERIFY(input.isSet());
        const ToneFeeder feeder(source, 0ms, ToneFeeder::Open::Now, signal);
        QVERIFY(feeder.isOpen());
        PulseRecorder recorder;
        recorder.setLevelsWanted(true);
        QCOMPARE(recorder.levels().channels, 0);
        QElapsedTimer clock;
        Take take;
        QVERIFY(startAndWait(recorder, {channels, 48000, 16}, path(QStringLiteral("levels.wav")),
                             clock, take));
        const bool silence = std::isinf(leftDb);
        // A silent input is not told as such before 2.5 s of it, and is once 3 s of it came:
        // counted in the input's audio, which a loaded server may hand over late, so the wait
        // for it is long.
        QTest::qWait(silence ? 2400 : 1000);
        velmora::dsp::InputLevels heard = recorder.levels();
        QCOMPARE(heard.channels, channels);
        if (silence) {
            QVERIFY2(heard.silentSeconds < 3, qPrintable(QString::number(heard.silentSeconds)));
            QVERIFY(QTest::qWaitFor([&] { return recorder.levels().silentSeconds >= 3; }, 5000));
        } else {
            QCOMPARE(heard.silentSeconds, 0.0);
        }
        // The loudest of a few deliveries, each as the meter would see it.
        const std::uint64_t serial = heard.serial;
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(50);
            const auto now = recorder.levels();
            for (int c = 0; c < channels; ++c) {
                heard.peak[std::size_t(c)] =
                    std::max(heard.peak[std::size_t(c)], now.peak[std::size_t(c)]);
                heard.clipped[std::size_t(c)] =
                    heard.clipped[std::size_t(c)] || now.clipped[std::size_t(c)];
            }
        }
        QVERIFY2(recorder.levels().serial > serial, "no delivery in 500 ms");
        const double expected[2] = {leftDb, rightDb};
        for (int c = 0; c < channels; ++c) {
            const double db = 20 * std::log10(double(heard.peak[std::size_t(c)]));
            if (std::isinf(expected[c]))
                QVERIFY2(heard.peak[std::size_t(c)] <= 1.0f / 32768,
                         qPrintable(QStringLiteral("channel %1 at %2 dB").arg(c).arg(db)));
            else
                QVERIFY2(std::abs(db - expected[c]) <= 1,
                         qPrintable(QStringLiteral("channel %1 at %2 dB").arg(c).arg(db)));
            QCOMPARE(heard.clipped[std::size_t(c)], clipped && c == 0);
        }
        VELMORA_VERIFY_STOPS(recorder);
        QCOMPARE(recorder.levels().channels, 0);
    }

    // A meter that looks less often than audio comes still sees every peak and clip: the levels
    // are the loudest since the last look, not those of the last delivery alone.
    void levelsKeepThePeakUntilRead() {
        const PipeSource source(path(QStringLiteral("clicks.fifo")),
                                QStringLiteral("velmora_clicks"), 48000, 1);
        QVERIFY2(source.isLoaded(), qPrintable(source.error()));
        const ScopedDefaultSource input(source.name());
        QVERIFY(input.isSet());
        const ToneFeeder feeder(source, 0ms, ToneFeeder::Open::Now,
                                {velmora::test::Signal::Shape::Clicks, 1.0, false});
        QVERIFY(feeder.isOpen());
        PulseRecorder recorder;
        recorder.setLevelsWanted(true);
        QElapsedTimer clock;
        Take take;
        QVERIFY(startAndWait(recorder, {1, 48000, 16}, path(QStringLiteral("clicks.wav")), clock,
                             take));
        for (int look = 0; look < 3; ++look) {
            recorder.levels();
            // Over half a second holds a click, and a dozen quiet deliveries after it or before.
            QTest::qWait(700);
            const auto heard = recorder.levels();
            QVERIFY2(heard.clipped[0],
                     qPrintable(
                         QStringLiteral("look %1: peak %2").arg(look).arg(double(heard.peak[0]))));
            QCOMPARE(heard.peak[0], 32767.0f / 32768);
        }
        VELMORA_VERIFY_STOPS(recorder);
    }

    // Nothing listens to the input at idle, levels wanted or not: the desktop would show the
    // microphone in use.
    void noCaptureStreamAtIdle() {
        PulseRecorder recorder;
        recorder.setLevelsWanted(true);
        QTest::qWait(300);
        QCOMPARE(sourceOutputsOf(QStringLiteral("Velmora")).size(), std::size_t(0));
        QElapsedTimer clock;
        Take take;
        QVERIFY(
            startAndWait(recorder, {1, 8000, 16}, path(QStringLiteral("idle.wav")), clock, take));
        QCOMPARE(sourceOutputsOf(QStringLiteral("Velmora")).size(), std::size_t(1));
        VELMORA_VERIFY_STOPS(recorder);
        QVERIFY(QTest::qWaitFor([] { return sourceOutputsOf(QStringLiteral("Velmora")).empty(); },
                                2000));
    }

    // The input's name is the server's description of the source recorded from, and follows
    // the stream when the server moves it. The default is where a stream goes unless the session
    // manager remembers where the user last moved this program's stream (PipeWire's does, so a
    // second run starts on the other source): the name must say where it really went.
    void inputNameFollowsTheStream() {
        const PipeSource first(path(QStringLiteral("first.fifo")), QStringLiteral("velmora_first"),
                               22050, 1);
        const PipeSource second(path(QStringLiteral("second.fifo")),
                                QStringLiteral("velmora_second"), 22050, 1);
        QVERIFY2(first.isLoaded() && second.isLoaded(), qPrintable(first.error() + second.error()));
        const ToneFeeder one(first, 0ms), two(second, 0ms);
        const ScopedDefaultSource input(first.name());
        QVERIFY(input.isSet());
        PulseRecorder recorder;
        QSignalSpy changed(&recorder, &PulseRecorder::inputChanged);
        QCOMPARE(recorder.inputName(), QString());
        QElapsedTimer clock;
        Take take;
        QVERIFY(
            startAndWait(recorder, {1, 22050, 16}, path(QStringLiteral("moved.wav")), clock, take));
        const auto outputs = sourceOutputsOf(QStringLiteral("Velmora"));
        QCOMPARE(outputs.size(), std::size_t(1));
        const bool onFirst = outputs.front().source == sourceIndex(first.name());
        QVERIFY(onFirst || outputs.front().source == sourceIndex(second.name()));
        const QString from = onFirst ? first.name() : second.name();
        const QString to = onFirst ? second.name() : first.name();
        QVERIFY(QTest::qWaitFor([&] { return changed.size() >= 1; }, 2000));
        QCOMPARE(changed.last().first().toString(), from);
        QCOMPARE(recorder.inputName(), from);
        QVERIFY(moveSourceOutput(outputs.front().index, to));
        QVERIFY(QTest::qWaitFor([&] { return changed.size() >= 2; }, 3000));
        QCOMPARE(changed.last().first().toString(), to);
        QCOMPARE(recorder.inputName(), to);
        VELMORA_VERIFY_STOPS(recorder);
        QVERIFY(QTest::qWaitFor([&] { return changed.size() >= 3; }, 1000));
        QCOMPARE(changed.last().first().toString(), QString());
        QCOMPARE(recorder.inputName(), QString());
    }

    // Many starts in a row on one recorder, each recording: none may fail.
    void everyStartRecords() {
        PulseRecorder recorder;
        for (int i = 0; i < 20; ++i) {
            QElapsedTimer clock;
            Take take;
            QVERIFY2(startAndWait(recorder, {1, 44100, 16}, path(QStringLiteral("again.wav")),
                                  clock, take),
                     qPrintable(QStringLiteral("start %1 failed").arg(i)));
            QTest::qWait(50);
            VELMORA_VERIFY_STOPS(recorder);
            QVERIFY(recorder.recordedLength() > 0);
        }
    }

    // A recording still running when the recorder goes is finished into its file, up to the
    // moment it went: what the server still held then is waited for.
    void destroyedWhileRecordingLeavesACompleteFile() {
        const QString file = path(QStringLiteral("closed.wav"));
        Take take;
        {
            PulseRecorder recorder;
            QElapsedTimer clock;
            QVERIFY(startAndWait(recorder, {1, 8000, 16}, file, clock, take));
            QTest::qWait(800);
            take.stoppedAt = clock.nsecsElapsed() / 1e9;
        }
        const auto wav = readRecorded(file);
        QVERIFY(wav);
        QVERIFY2(lengthFits(wav->seconds(), take.stoppedAt - take.startedAt, take.stoppedAt),
                 qPrintable(
                     lengthReport(wav->seconds(), take.stoppedAt - take.startedAt, take.stoppedAt) +
                     " in " + file));
    }
};

VELMORA_GUILESS_TEST_MAIN(PulseRecorderTest)
#include "PulseRecorderTest.moc"
