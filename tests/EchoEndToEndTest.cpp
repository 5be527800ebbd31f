// A call on speakers recorded through a real sound server: one stereo sink carries what the other
// side says (left) and what the microphone hears of the room (right: the user, and the other side
// 100 ms late through a room response), split into two sources by module-remap-source, so that
// the two are captured together to the frame. Recorded as both sides, with the echo cancelled and
// without: the file holds the other side once, plus what was left of the microphone, whose echo
// is measured against what went in, and whose user's voice must lie where it went in.

#include <unistd.h>

#include <fcntl.h>

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "audio/recorder/PulseRecorder.h"
#include "support/EchoScene.h"
#include "support/RecordedTone.h"
#include "support/SoundServer.h"
#include "support/TemporaryDir.h"
#include "support/TestMain.h"
#include "support/Waits.h"

using velmora::audio::EchoCancelling;
using velmora::audio::PulseRecorder;
using velmora::base::AudioFormat;
using namespace velmora::test;

namespace {

constexpr int kRate = 48000;
constexpr AudioFormat kFormat{1, kRate, 16};
// The played sound's timeline, in seconds: a click on the other side's channel to find it by in
// the file, the other side from kSpeechAt, the user from kUserAt, the end.
constexpr double kClickAt = 0.5, kSpeechAt = 1.0, kUserAt = 6.5, kEnd = 11.0;

struct Played {
    std::vector<float> other, heard, user;  // what the computer plays, the microphone, the user
};

Played makeCall() {
    Played call;
    const auto at = [](double s) { return std::size_t(s * kRate); };
    const std::vector<float> other =
        speech(otherSideVoice(), otherSideSentences(), kRate, kEnd - kSpeechAt);
    const std::vector<float> user = speech(userVoice(), userSentences(), kRate, kEnd - kUserAt);
    if (other.empty() || user.empty()) return {};
    // Quieter than the tests' usual half scale: the sum of the two sides stays clear of the
    // limiter, which would change the levels measured.
    call.other.assign(at(kEnd), 0.0f);
    call.user.assign(at(kEnd), 0.0f);
    for (std::size_t i = 0; i < other.size(); ++i) call.other[at(kSpeechAt) + i] = 0.5f * other[i];
    for (std::size_t i = 0; i < user.size() && at(kUserAt) + i < at(kEnd); ++i)
        call.user[at(kUserAt) + i] = 0.5f * user[i];
    for (std::size_t i = 0; i < std::size_t(kRate / 1000); ++i) call.other[at(kClickAt) + i] = 0.6f;
    const std::vector<float> echo = throughRoom(call.other, roomResponse(kRate, 100));
    call.heard.resize(call.other.size());
    for (std::size_t i = 0; i < call.heard.size(); ++i) call.heard[i] = echo[i] + call.user[i];
    return call;
}

// What the file holds beside the other side, from `offset` on: the file less the other side as it
// came through, found again in each half second (the mix may place it again by whole frames
// while the servers' timings settle or a loaded machine holds a stream up) and fitted there by a
// short filter. The mix follows the second input's clock by resampling it, which moves it by
// fractions of a frame; the filter takes that in, while it is far too short to take out any of
// the echo, 100 ms late.
std::vector<float> besideOtherSide(const std::vector<double>& file, const std::vector<float>& other,
                                   long offset) {
    constexpr int kTaps = 9, kHalf = kTaps / 2;
    const std::size_t block = kRate / 2;
    std::vector<float> rest(other.size(), 0.0f);
    std::vector<float> shifted(file.size() - std::size_t(offset));
    for (std::size_t i = 0; i < shifted.size(); ++i)
        shifted[i] = float(file[i + std::size_t(offset)]);
    const long base = offset;
    for (std::size_t from = 0; from + block <= other.size(); from += block) {
        if (energy(other, from, from + block) > 1e-3)
            offset = base + bestLag(other, shifted, from, from + block, kRate / 50);
        if (offset < 0 || std::size_t(offset) + from + block > file.size()) break;
        // Least squares: sum over the block of (file - sum h[k] other[i - k])^2.
        double a[kTaps][kTaps + 1] = {};
        for (std::size_t i = from + kHalf; i < from + block - kHalf; ++i) {
            const double y = file[std::size_t(long(i) + offset)];
            for (int k = 0; k < kTaps; ++k) {
                const double xk = other[i + kHalf - std::size_t(k)];
                for (int m = 0; m < kTaps; ++m) a[k][m] += xk * other[i + kHalf - std::size_t(m)];
                a[k][kTaps] += xk * y;
            }
        }
        double h[kTaps] = {};
        bool solved = true;
        for (int c = 0; c < kTaps && solved; ++c) {
            int pivot = c;
            for (int r = c + 1; r < kTaps; ++r)
                if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
            if (std::abs(a[pivot][c]) < 1e-9) solved = false;
            std::swap(a[c], a[pivot]);
            for (int r = 0; r < kTaps && solved; ++r) {
                if (r == c) continue;
                const double f = a[r][c] / a[c][c];
                for (int m = c; m <= kTaps; ++m) a[r][m] -= f * a[c][m];
            }
        }
        if (solved)
            for (int k = 0; k < kTaps; ++k) h[k] = a[k][kTaps] / a[k][k];
        else
            h[kHalf] = 1;
        for (std::size_t i = from; i < from + block; ++i) {
            double fit = 0;
            for (int k = 0; k < kTaps; ++k) {
                const long j = long(i) + kHalf - k;
                if (j >= 0 && j < long(other.size())) fit += h[k] * other[std::size_t(j)];
            }
            rest[i] = float(file[std::size_t(long(i) + offset)] - fit);
        }
    }
    return rest;
}

// The ratio of `a`'s energy to `b`'s over [from, to), in decibels: the median of its half
// seconds, so that one the server left a hole in (a loaded machine) does not decide it.
double medianDecibels(const std::vector<float>& a, const std::vector<float>& b, std::size_t from,
                      std::size_t to) {
    std::vector<double> ratios;
    for (std::size_t at = from; at + kRate / 2 <= to; at += kRate / 2)
        ratios.push_back(decibels(energy(a, at, at + kRate / 2) / energy(b, at, at + kRate / 2)));
    if (ratios.empty()) return 0;
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

int loadModule(const QStringList& arguments) {
    const CommandResult loaded = pactl(QStringList{"load-module"} + arguments);
    return loaded.ok() ? QString::fromUtf8(loaded.out).trimmed().toInt() : -1;
}

// The room: a stereo null sink and its two channels as two sources.
class Room {
  public:
    explicit Room(const QString& tag) : name_("velmora_room_" + tag) {
        modules_.push_back(loadModule({"module-null-sink", "sink_name=" + name_, "channels=2",
                                       "rate=48000", "channel_map=front-left,front-right",
                                       "sink_properties=device.description=" + name_}));
        modules_.push_back(loadModule(
            {"module-remap-source", "master=" + name_ + ".monitor", "source_name=" + played(),
             "channels=1", "master_channel_map=front-left", "channel_map=mono", "remix=no",
             "source_properties=device.description=" + played()}));
        modules_.push_back(loadModule(
            {"module-remap-source", "master=" + name_ + ".monitor", "source_name=" + microphone(),
             "channels=1", "master_channel_map=front-right", "channel_map=mono", "remix=no",
             "source_properties=device.description=" + microphone()}));
    }
    // PulseAudio's first stream on a new remapped source waits a second or more for its first
    // audio, as a device woken from suspend may: woken here, so that the recording has both
    // sides from its start.
    void wake() const {
        for (const QString& source : {played(), microphone()}) {
            QProcess wake;
            wake.start(QStringLiteral("parec"), {"--raw", "--latency-msec=20", "-d", source});
            wake.waitForReadyRead(5000);
            wake.kill();
            wake.waitForFinished(3000);
        }
    }
    ~Room() {
        for (auto module = modules_.rbegin(); module != modules_.rend(); ++module)
            unloadModule(*module);
    }
    bool ready() const { return std::count(modules_.begin(), modules_.end(), -1) == 0; }
    QString sink() const { return name_; }
    QString played() const { return name_ + "_played"; }
    QString microphone() const { return name_ + "_mic"; }

  private:
    QString name_;
    std::vector<int> modules_;
};

}  // namespace

class EchoEndToEndTest : public QObject {
    Q_OBJECT

    TemporaryDir work_;

  private slots:
    void initTestCase() {
        if (qEnvironmentVariable("VELMORA_TEST_SERVICES") != QLatin1String("1"))
            QFAIL("needs the test sound server: run it through scripts/with-services.sh");
    }

    void call_data() {
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("cancelled") << true;
        QTest::newRow("left alone") << false;
    }

    void call() {
        QFETCH(bool, cancelled);
        QVERIFY(work_.isValid());
        // There the mix places the two remapped sources of one sink's monitor milliseconds apart
        // from one half second to the next, with and without cancelling: it finds the second
        // 1.5 ms off at the start and follows its clock, and the user's voice ends 6.5 to 8.5 ms
        // from where it was beside the other side, which cannot be taken back out of the file to
        // the frame to measure what is left (the echo only 2 to 4 dB down).
        if (!onPipeWire())
            QSKIP("PulseAudio's timing of the room's two sources moves by milliseconds");
        const Played call = makeCall();
        if (call.heard.empty()) QSKIP("espeak-ng gives no speech here");
        const Room room(QString::number(::getpid()));
        QVERIFY2(room.ready(), "the room's modules did not load");
        room.wake();
        // What the sink plays: the other side left, the microphone right.
        const QString raw = work_.filePath("room.raw");
        {
            QFile file(raw);
            QVERIFY(file.open(QIODevice::WriteOnly));
            std::vector<float> stereo(2 * call.other.size());
            for (std::size_t i = 0; i < call.other.size(); ++i) {
                stereo[2 * i] = call.other[i];
                stereo[2 * i + 1] = call.heard[i];
            }
            file.write(reinterpret_cast<const char*>(stereo.data()),
                       qint64(stereo.size() * sizeof(float)));
        }

        PulseRecorder recorder;
        recorder.setSources(room.microphone(), room.played());
        recorder.setEchoCancelling(cancelled ? EchoCancelling::On : EchoCancelling::Off);
        QSignalSpy started(&recorder, &PulseRecorder::started);
        QSignalSpy stopped(&recorder, &PulseRecorder::stopped);
        QSignalSpy failed(&recorder, &PulseRecorder::echoCancellingFailed);
        QSignalSpy faulted(&recorder, &PulseRecorder::faulted);
        const QString path = work_.filePath("call.wav");
        recorder.start(
            kFormat, velmora::base::UniqueFd(::open(QFile::encodeName(path).constData(),
                                                    O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)));
        QVERIFY(QTest::qWaitFor([&] { return started.size() > 0; }, 6000));
        // Both sides under way before the call begins.
        QTest::qWait(500);
        QProcess player;
        player.setStandardInputFile(raw);
        player.start("pacat", {"--playback", "--raw", "--latency-msec=20", "--rate=48000",
                               "--channels=2", "--format=float32le", "-d", room.sink()});
        QVERIFY(player.waitForStarted(3000));
        QVERIFY(player.waitForFinished(int(kEnd * 1000) + 5000));
        QTest::qWait(300);
        // A recording that ended before the stop says why.
        const QByteArray fault =
            faulted.isEmpty() ? QByteArray() : faulted.first().first().toString().toUtf8();
        QVERIFY2(recorder.stop(), ("the recording had ended: " + fault).constData());
        QVERIFY(
            QTest::qWaitFor([&] { return stopped.size() > 0; }, velmora::test::kRecordingEndsMs));
        QVERIFY2(failed.isEmpty(), "the canceller failed");
        const std::optional<Recorded> wav = readRecorded(path);
        QVERIFY2(wav, qPrintable(path));
        const std::vector<double> file = wav->channel(0);

        // Where the played sound lies in the file: by its click, then to the frame by the other
        // side, which the file holds as it was played.
        std::size_t click = 0;
        while (click < file.size() && std::abs(file[click]) < 0.3) ++click;
        QVERIFY2(click < file.size(), qPrintable("no click in " + path));
        const auto at = [](double s) { return std::size_t(s * kRate); };
        const long coarse = long(click) - long(at(kClickAt));
        QVERIFY2(coarse >= 0, qPrintable("the click comes too early in " + path));
        std::vector<float> from(file.size() - std::size_t(coarse));
        for (std::size_t i = 0; i < from.size(); ++i)
            from[i] = float(file[i + std::size_t(coarse)]);
        const long offset =
            coarse + bestLag(call.other, from, at(kSpeechAt), at(kSpeechAt + 2), kRate / 200);
        QVERIFY2(offset >= 0 && std::size_t(offset) + call.other.size() <= file.size(),
                 qPrintable(QString("the call lies at %1 in %2").arg(offset).arg(path)));
        // What the file holds beside the other side: the microphone as recorded.
        const std::vector<float> microphone = besideOtherSide(file, call.other, offset);
        const double erle = medianDecibels(call.heard, microphone, at(kSpeechAt + 2), at(kUserAt));
        const double level = medianDecibels(microphone, call.user, at(kUserAt + 0.5), at(kEnd));
        const long lag =
            bestLag(call.user, microphone, at(kUserAt + 0.5), at(kUserAt + 2.5), kRate / 100);
        qInfo(
            "the call at frame %ld of %zu (click at %zu); echo down by %.1f dB, the user at "
            "%+.1f dB, %ld frames late",
            offset, file.size(), click, erle, level, lag);
        // The two sides in place: the user's voice (the microphone's side) within 5 ms of where
        // it was beside the other side, whether cancelled or not.
        QVERIFY2(std::abs(lag) <= kRate / 200, qPrintable(QString("%1 frames").arg(lag)));
        if (!cancelled) {
            // Left alone: the microphone as it was, echo and all.
            QVERIFY2(std::abs(erle) <= 1, qPrintable(QString("%1 dB").arg(erle)));
            QVERIFY2(std::abs(level - medianDecibels(call.heard, call.user, at(kUserAt + 0.5),
                                                     at(kEnd))) <= 1,
                     qPrintable(QString("%1 dB").arg(level)));
            return;
        }
        QVERIFY2(erle >= 25,
                 qPrintable(QString("echo down by only %1 dB in %2").arg(erle).arg(path)));
    }
};

VELMORA_GUILESS_TEST_MAIN(EchoEndToEndTest)
#include "EchoEndToEndTest.moc"
