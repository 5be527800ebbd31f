// The real recorder against the private sound server, whose default input plays a 440 Hz sine
// at half scale: formats, length, the tone without gaps, pause, the header kept current while
// recording, faults during capture and a start with no sound server.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <SDL.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "platform/SdlRecorder.h"
#include "support/RecordedTone.h"
#include "support/ScopedLimits.h"

using velmora::platform::AudioFormat;
using velmora::platform::SdlRecorder;
using velmora::test::FileSizeLimit;
using velmora::test::measureTone;
using velmora::test::readRecorded;
using velmora::test::ScopedEnv;
using velmora::test::waitUntil;
using namespace std::chrono_literals;

// The data table of recordsTheInputInTheChosenFormat stores AudioFormat values, which addColumn
// and QFETCH handle as a Qt metatype. The macro specialises a Qt template, so it stays at global
// scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(AudioFormat)

namespace {

// A recording holds what came in from when start returned (at the latest) to the stop, and
// nothing from before start was called (start opens the device again when SDL leaves it silent),
// within this much.
constexpr double kLengthTolerance = 0.050;

// The tolerance widens both ends: bounds of 2.00 and 2.15 s accept a file of 1.95 to 2.20 s.
bool lengthFits(double seconds, double shortest, double longest) {
    return seconds >= shortest - kLengthTolerance && seconds <= longest + kLengthTolerance;
}

QString lengthReport(double seconds, double shortest, double longest) {
    return QStringLiteral("%1 s recorded, expected %2 to %3 s")
        .arg(seconds)
        .arg(shortest)
        .arg(longest);
}

void sleepFor(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

// Bytes 4 to 7 are the size field and are skipped. A file shorter than 12 bytes fails the second
// comparison, and one that begins with RF64 fails the first.
bool isRiffWave(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(12);
    return head.startsWith("RIFF") && head.mid(8) == "WAVE";
}

// Bytes of one sample across all channels: 2 channels of 16 bits give 2 * 16 / 8 = 4, one channel
// of 8 bits gives 1.
int frameBytes(const AudioFormat& format) { return format.channels * format.bitsPerSample / 8; }

// A sound server of a test's own, with one null sink whose monitor is the default input.
class PrivateSoundServer {
  public:
    // Blocks until the server's socket exists, for at most 10 s, and leaves the outcome in
    // started(). Tests check that before they use address(), as a constructor that timed out still
    // yields an object.
    explicit PrivateSoundServer(const QString& dir) : socket_(dir + QStringLiteral("/socket")) {
        QDir().mkpath(dir);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
        env.insert(QStringLiteral("PULSE_COOKIE"), dir + QStringLiteral("/cookie"));
        // Off the session bus (found through the X display), where the shared server holds the
        // sound server's name.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("PULSE_SERVER"));
        process_.setProcessEnvironment(env);
        process_.setStandardErrorFile(QProcess::nullDevice());
        // With -n the default script is skipped, so the two modules named here are the ones
        // loaded. Without daemonizing, pulseaudio stays the direct child of process_, which is
        // what lets kill() reach it. The idle time of -1 keeps it alive while no client is
        // connected.
        process_.start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                        QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                        QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 "
                                       "socket=") +
                            socket_,
                        QStringLiteral("--load=module-null-sink sink_name=own")});
        started_ =
            process_.waitForStarted() && waitUntil([&] { return QFile::exists(socket_); }, 10000ms);
    }
    // Also runs after a test has called kill() itself; on a process that has ended, both calls in
    // there do nothing.
    ~PrivateSoundServer() { kill(); }

    bool started() const { return started_; }
    QByteArray address() const { return "unix:" + QFile::encodeName(socket_); }
    // Ends the server abruptly, with no orderly goodbye to its clients, and waits, so that the
    // process is gone before the test goes on.
    void kill() {
        process_.kill();
        process_.waitForFinished();
    }
    // Runs pactl against this server.
    bool pactl(const QStringList& arguments) {
        // PULSE_SERVER is set for the child alone, so this works whatever the test process has in
        // its own environment. A time-out or a non-zero exit code gives false.
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), QString::fromUtf8(address()));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("pactl"), arguments);
        return process.waitForFinished(10000) && process.exitCode() == 0;
    }

  private:
    QString socket_;
    QProcess process_;
    bool started_ = false;
};

}  // namespace

// Each test makes its own recorder on temporaryDirectory_, drives it by wall-clock sleeps, saves
// into savedDirectory_ and reads the saved file back to compare it with the times taken. Saved
// files are removed by the test that made them.
class SdlRecorderTest : public QObject {
    Q_OBJECT

    QTemporaryDir work_;
    // Kept apart from savedDirectory_, so that a saved file never counts in temporaryFiles(). Both
    // lie under work_ and go away with it.
    QString temporaryDirectory_;
    QString savedDirectory_;

    // QDir::Files without QDir::Hidden leaves out names that begin with a dot.
    QStringList temporaryFiles() const { return QDir(temporaryDirectory_).entryList(QDir::Files); }

  private slots:
    // A failure in here makes QtTest skip the test functions, so none of them runs against an
    // ordinary desktop's sound server or an input that is not flowing yet.
    void initTestCase() {
        if (qEnvironmentVariable("VELMORA_TEST_SERVICES") != QLatin1String("1"))
            QFAIL("needs the private sound server: run it through scripts/with-services.sh");
        QVERIFY(work_.isValid());
        temporaryDirectory_ = work_.filePath(QStringLiteral("tmp"));
        savedDirectory_ = work_.filePath(QStringLiteral("saved"));
        QVERIFY(QDir().mkpath(temporaryDirectory_));
        QVERIFY(QDir().mkpath(savedDirectory_));
        // Right after the sound server starts, its input may take a second or two to flow.
        SdlRecorder warmUp(temporaryDirectory_);
        // start() is tried again until it succeeds. The recorder is then left recording and ends
        // with this function, before the first test opens the input.
        QVERIFY2(waitUntil([&] { return warmUp.start({}); }, 5000ms),
                 "the input delivered nothing in 5 s");
    }

    // Runs once the test function has returned and its local recorder is destroyed, so a file
    // found here is one that the recorder failed to remove.
    void cleanup() { QCOMPARE(temporaryFiles(), QStringList()); }

    void recordsTheInputInTheChosenFormat_data() {
        QTest::addColumn<AudioFormat>("format");
        // The braces give channels, sample rate and bits per sample. The four rows cover both
        // sample sizes and both channel counts, each at a rate of its own.
        QTest::newRow("8000 Hz 8-bit mono") << AudioFormat{1, 8000, 8};
        QTest::newRow("11025 Hz 8-bit stereo") << AudioFormat{2, 11025, 8};
        QTest::newRow("22050 Hz 16-bit mono") << AudioFormat{1, 22050, 16};
        QTest::newRow("44100 Hz 16-bit stereo") << AudioFormat{2, 44100, 16};
    }

    void recordsTheInputInTheChosenFormat() {
        QFETCH(AudioFormat, format);
        SdlRecorder recorder(temporaryDirectory_);
        QElapsedTimer clock;
        // Started before start(), since capture may begin at any moment inside that call. If
        // start() takes 0.15 s and elapsed reads 2.15 s, the file must hold between 2.00 and 2.15
        // s, give or take the tolerance.
        clock.start();
        QVERIFY(recorder.start(format));
        const double starting = clock.nsecsElapsed() / 1e9;
        QVERIFY(recorder.isRecording());
        sleepFor(1000ms);
        const auto halfway = recorder.recordedLength();
        sleepFor(1000ms);
        const double elapsed = clock.nsecsElapsed() / 1e9;
        QVERIFY(recorder.stop());
        QVERIFY(!recorder.isRecording());
        QVERIFY(recorder.recordedLength() > halfway);

        const QString path = savedDirectory_ + QStringLiteral("/take.wav");
        const auto saved = recorder.save(path, true);
        QVERIFY2(saved.ok, qPrintable(saved.reason));
        const auto wav = readRecorded(path);
        QVERIFY(wav);
        // libsndfile's RF64 below 4 GiB: a RIFF WAVE file with an extensible format chunk.
        QVERIFY(isRiffWave(path));
        // WAV stores 8-bit samples unsigned and 16-bit samples signed, hence the two different
        // subtypes.
        const int subtype = format.bitsPerSample == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16;
        QCOMPARE(wav->info.format, SF_FORMAT_WAVEX | subtype);
        QCOMPARE(wav->info.channels, format.channels);
        QCOMPARE(wav->info.samplerate, format.sampleRate);
        // recordedLength() counts bytes of samples without the header: 88200 frames of 16-bit
        // stereo are 352800 bytes.
        QCOMPARE(recorder.recordedLength(), wav->info.frames * frameBytes(format));
        QVERIFY2(lengthFits(wav->seconds(), elapsed - starting, elapsed),
                 qPrintable(lengthReport(wav->seconds(), elapsed - starting, elapsed)));
        // Each channel is measured by itself, so a fault in one cannot hide behind the other.
        for (int channel = 0; channel < format.channels; ++channel) {
            const auto tone =
                measureTone(wav->channel(channel), format.sampleRate, format.bitsPerSample);
            QVERIFY2(tone.clean(),
                     qPrintable(QStringLiteral("channel %1: ").arg(channel) + tone.report()));
        }
        QVERIFY(QFile::remove(path));
    }

    void pauseLeavesThePausedTimeOut() {
        const AudioFormat format{1, 22050, 16};
        SdlRecorder recorder(temporaryDirectory_);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(recorder.start(format));
        const double starting = clock.nsecsElapsed() / 1e9;
        QVERIFY(!recorder.resume());
        sleepFor(700ms);
        QVERIFY(recorder.pause());
        const double before = clock.nsecsElapsed() / 1e9;
        QVERIFY(!recorder.isRecording());
        QVERIFY(!recorder.pause());
        // Audio the server still owes from before the pause arrives in the first moments.
        sleepFor(600ms);
        const auto paused = recorder.recordedLength();
        sleepFor(400ms);
        QCOMPARE(recorder.recordedLength(), paused);
        // From here the clock counts the second stretch alone, including the time that resume()
        // takes.
        clock.restart();
        QVERIFY(recorder.resume());
        QVERIFY(recorder.isRecording());
        sleepFor(700ms);
        const double after = clock.nsecsElapsed() / 1e9;
        QVERIFY(recorder.stop());

        const QString path = savedDirectory_ + QStringLiteral("/paused.wav");
        QVERIFY(recorder.save(path, true).ok);
        const auto wav = readRecorded(path);
        QVERIFY(wav);
        // Only the first start() makes the bounds differ. With starting 0.10, before 0.80 and
        // after 0.72, the file must hold 1.42 to 1.52 s; the full second of pause would push it
        // far past that.
        const double shortest = before - starting + after, longest = before + after;
        QVERIFY2(lengthFits(wav->seconds(), shortest, longest),
                 qPrintable(lengthReport(wav->seconds(), shortest, longest)));
        // Both sides of the pause hold the tone; the seam between them may jump.
        const auto samples = wav->channel(0);
        // The seam lies somewhere between the shortest and the longest length of the first
        // stretch. With starting 0.10 and before 0.80 at 22050 Hz that is sample 15435 to 17640;
        // 200 samples more on each side, about 9 ms, give 15235 and 17840. Samples between the two
        // are measured in neither part.
        const auto seamFrom = std::ptrdiff_t((before - starting) * format.sampleRate) - 200;
        const auto seamTo = std::ptrdiff_t(before * format.sampleRate) + 200;
        const std::vector<double> first(samples.begin(), samples.begin() + seamFrom);
        const std::vector<double> second(samples.begin() + seamTo, samples.end());
        const auto toneBefore = measureTone(first, format.sampleRate, 16);
        const auto toneAfter = measureTone(second, format.sampleRate, 16);
        QVERIFY2(toneBefore.clean(),
                 qPrintable(QStringLiteral("before the pause: ") + toneBefore.report()));
        QVERIFY2(toneAfter.clean(),
                 qPrintable(QStringLiteral("after the pause: ") + toneAfter.report()));
        QVERIFY(QFile::remove(path));
    }

    void operationsOutOfTurnFail() {
        SdlRecorder recorder(temporaryDirectory_);
        QVERIFY(!recorder.pause());
        QVERIFY(!recorder.resume());
        QVERIFY(!recorder.stop());
        QCOMPARE(recorder.recordedLength(), 0);
        auto saved = recorder.save(savedDirectory_ + QStringLiteral("/none.wav"), true);
        QVERIFY(!saved.ok);
        QVERIFY(!saved.reason.isEmpty());

        QVERIFY(recorder.start({1, 8000, 8}));
        // Saving while capture runs is refused with a reason, and the check after the stop shows
        // that the refusal leaves no file at the target.
        saved = recorder.save(savedDirectory_ + QStringLiteral("/early.wav"), true);
        QVERIFY(!saved.ok);
        QVERIFY(!saved.reason.isEmpty());
        QVERIFY(recorder.stop());
        QVERIFY(!recorder.stop());
        QVERIFY(!recorder.pause());
        QVERIFY(!QFile::exists(savedDirectory_ + QStringLiteral("/early.wav")));

        // Each entry is wrong in one respect: three channels, a rate of zero, 24 bits, no
        // channels. The recorder still holds the stopped recording when these are refused.
        for (const AudioFormat& bad : {AudioFormat{3, 8000, 8}, AudioFormat{1, 0, 16},
                                       AudioFormat{1, 44100, 24}, AudioFormat{0, 44100, 16}})
            QVERIFY(!recorder.start(bad));
    }

    void startFailsWithoutASoundServer() {
        // A recording held from before must survive the failed start.
        SdlRecorder recorder(temporaryDirectory_);
        QVERIFY(recorder.start({1, 8000, 8}));
        sleepFor(300ms);
        QVERIFY(recorder.stop());
        const auto held = recorder.recordedLength();
        QVERIFY(held > 0);
        {
            // The PulseAudio client library takes its server from PULSE_SERVER, so a socket path
            // that does not exist makes the connection fail. The block limits this to the failing
            // start.
            const ScopedEnv server(
                "PULSE_SERVER",
                "unix:" + QFile::encodeName(work_.filePath(QStringLiteral("no-such-socket"))));
            QVERIFY(!recorder.start({1, 8000, 8}));
            QVERIFY(!recorder.isRecording());
        }
        // One file means two things: the failed start left none of its own, and the held
        // recording's file is still there.
        QCOMPARE(temporaryFiles().size(), 1);
        QCOMPARE(recorder.recordedLength(), held);
        const QString path = savedDirectory_ + QStringLiteral("/kept.wav");
        QVERIFY(recorder.save(path, true).ok);
        QVERIFY(QFile::remove(path));
    }

    void temporaryFileIsPrivateAndKeptCurrent() {
        const AudioFormat format{1, 44100, 16};
        SdlRecorder recorder(temporaryDirectory_);
        QVERIFY(recorder.start(format));
        QCOMPARE(temporaryFiles().size(), 1);
        const QString temporary = recorder.temporaryFile();
        QCOMPARE(QFileInfo(temporary).absolutePath(), QDir(temporaryDirectory_).absolutePath());
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(temporary).constData(), &status), 0);
        // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so
        // 0600 means that the owner alone can read and write.
        QCOMPARE(status.st_mode & 07777, 0600u);

        // What a killed program would leave behind: the file as it is on disk now.
        sleepFor(2600ms);
        const QString snapshot = work_.filePath(QStringLiteral("snapshot.wav"));
        // A copy is examined because the live file keeps growing under a reader. After 2.6 s its
        // header must account for at least 1.5 s, which leaves 1.1 s for the header to lag behind.
        QVERIFY(QFile::copy(temporary, snapshot));
        const auto wav = readRecorded(snapshot);
        QVERIFY2(wav, "the file is not readable while recording");
        QVERIFY2(wav->seconds() >= 1.5, qPrintable(QString::number(wav->seconds())));
        QVERIFY(QFile::remove(snapshot));

        // A new recording discards the held one and its file; the recorder's end removes the
        // file of the last.
        QVERIFY(recorder.stop());
        QVERIFY(recorder.start(format));
        QVERIFY(!QFile::exists(temporary));
        QCOMPARE(temporaryFiles().size(), 1);
        QVERIFY(recorder.stop());
    }

    void fullDiskEndsCaptureAndKeepsTheRecording() {
        const AudioFormat format{2, 44100, 16};
        // At 44100 * 4 = 176400 bytes a second, 262144 bytes are reached after about 1.5 s. That
        // is well inside the 5 s wait below and above the 1.0 s demanded of the saved file.
        const rlim_t limit = 256 * 1024;
        SdlRecorder recorder(temporaryDirectory_);
        const QString path = savedDirectory_ + QStringLiteral("/full.wav");
        QVERIFY(recorder.start(format));
        {
            const FileSizeLimit full(limit);
            QVERIFY2(waitUntil([&] { return !recorder.isRecording(); }, 5000ms),
                     "still recording on a full disk");
            const auto length = recorder.recordedLength();
            QVERIFY(length > 0);
            QVERIFY(length <= std::int64_t(limit));
            sleepFor(300ms);
            QCOMPARE(recorder.recordedLength(), length);
            QVERIFY(!recorder.resume());
            // Capture has ended by itself, yet stop() still succeeds once and makes the recording
            // ready to save. The save comes after the block, so that the limit does not apply to
            // it.
            QVERIFY(recorder.stop());
        }
        QVERIFY(recorder.save(path, true).ok);
        const auto wav = readRecorded(path);
        QVERIFY(wav);
        QCOMPARE(wav->info.frames * frameBytes(format), recorder.recordedLength());
        QVERIFY(wav->seconds() > 1.0);
        QVERIFY(measureTone(wav->channel(0), format.sampleRate, 16).clean());
        QVERIFY(QFile::remove(path));
    }

    void lostDeviceEndsCaptureAndKeepsTheRecording() {
        // A sound server of this test's own, which it can take away as a device goes away.
        PrivateSoundServer server(work_.filePath(QStringLiteral("lost")));
        QVERIFY2(server.started(), "the test's own sound server did not start");
        // Declared after the server and before the recorder, so that the recorder is destroyed
        // first, while the address is still in place.
        const ScopedEnv address("PULSE_SERVER", server.address());
        SdlRecorder recorder(temporaryDirectory_);
        // A server that has just started may deliver nothing at first, which makes start() fail,
        // so it is tried for up to 5 s.
        QVERIFY(waitUntil([&] { return recorder.start({1, 22050, 16}); }, 5000ms));
        QVERIFY(waitUntil([&] { return recorder.recordedLength() > 0; }, 5000ms));
        sleepFor(500ms);
        server.kill();
        QVERIFY2(waitUntil([&] { return !recorder.isRecording(); }, 5000ms),
                 "still recording from a device that is gone");
        const auto beforeStop = recorder.recordedLength();
        QVERIFY(beforeStop > 0);
        QVERIFY(!recorder.resume());
        QVERIFY(recorder.stop());
        // The stop writes out what was captured before the loss and not yet written, no more.
        const auto length = recorder.recordedLength();
        QVERIFY(length >= beforeStop);
        // 16-bit mono at 22050 Hz is 44100 bytes a second, so 22050 * 2 / 5 = 8820 bytes allow 0.2
        // s of audio to be written by the stop.
        QVERIFY(length - beforeStop <= 22050 * 2 / 5);
        const QString path = savedDirectory_ + QStringLiteral("/lost.wav");
        QVERIFY(recorder.save(path, true).ok);
        const auto wav = readRecorded(path);
        QVERIFY(wav);
        QCOMPARE(wav->info.frames * 2, length);
        QVERIFY2(wav->seconds() > 0.4, qPrintable(QString::number(wav->seconds())));
        QVERIFY(QFile::remove(path));
    }

    void startFailsOnASilentInput() {
        PrivateSoundServer server(work_.filePath(QStringLiteral("silent")));
        QVERIFY2(server.started(), "the test's own sound server did not start");
        const ScopedEnv address("PULSE_SERVER", server.address());
        SdlRecorder recorder(temporaryDirectory_);
        QVERIFY(waitUntil([&] { return recorder.start({1, 8000, 8}); }, 5000ms));
        QVERIFY(recorder.stop());
        const auto held = recorder.recordedLength();

        // A suspended input (the monitor of a suspended sink) delivers nothing: the device is
        // opened a few times, then given up.
        QVERIFY(server.pactl(
            {QStringLiteral("suspend-sink"), QStringLiteral("own"), QStringLiteral("1")}));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!recorder.start({1, 8000, 8}));
        // The lower bound shows that start() really waited for audio and did not fail at once, as
        // it could with a server that cannot be reached.
        QVERIFY2(clock.elapsed() >= 800,
                 qPrintable(QStringLiteral("gave up after %1 ms").arg(clock.elapsed())));
        QCOMPARE(temporaryFiles().size(), 1);
        QCOMPARE(recorder.recordedLength(), held);
        QVERIFY(recorder.save(savedDirectory_ + QStringLiteral("/silent.wav"), true).ok);
        QVERIFY(QFile::remove(savedDirectory_ + QStringLiteral("/silent.wav")));
        // The silent devices close once their server goes, and SDL's audio with them.
        server.kill();
        // SDL_WasInit returns the mask of running subsystems, so zero means that audio has been
        // shut down completely. The closing does not finish at a fixed moment, hence the polling.
        QVERIFY(waitUntil([] { return SDL_WasInit(SDL_INIT_AUDIO) == 0; }, 5000ms));
    }
};

// Uses a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(SdlRecorderTest)
#include "SdlRecorderTest.moc"
