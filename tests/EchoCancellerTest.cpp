// The echo canceller of a both-sides recording's microphone (EchoStage, over dsp::EchoCanceller),
// on a call made of real speech: espeak-ng's Mandarin in one voice for the other side and in
// another for the user, the microphone hearing the other side through a room
// (support/EchoScene.h). For each delay of the echo, on speakers and on a headset (no echo), with
// the user silent and with both speaking: how far the echo goes down, how the user's voice keeps
// its level, and that the user's voice comes out where it went in.

#include <QTest>

#include <cmath>
#include <cstring>
#include <random>

#include <pulse/def.h>

#include "audio/common/OutputPlace.h"
#include "audio/mix/EchoStage.h"
#include "audio/mix/TwoInputMix.h"
#include "support/EchoScene.h"
#include "support/TestMain.h"

using velmora::audio::EchoStage;
using velmora::audio::TwoInputMix;
namespace scene = velmora::test;

namespace {

constexpr double kSeconds = 12;
constexpr double kUserFrom = 6;  // while both speak: the user from here on

struct Call {
    std::vector<float> played, user, heard;
};

// What the microphone hears: the user from kUserFrom on (or throughout, `always`), the other
// side through a room `delayMs` late (none on a headset), and a faint hiss.
Call makeCall(int rate, double delayMs, bool speakers, bool userSpeaks, bool otherSpeaks) {
    Call call;
    call.played =
        scene::speech(scene::otherSideVoice(), scene::otherSideSentences(), rate, kSeconds);
    call.user = scene::speech(scene::userVoice(), scene::userSentences(), rate, kSeconds);
    if (call.played.empty() || call.user.empty()) return {};
    const auto from = std::size_t(kUserFrom * rate);
    if (!userSpeaks) std::fill(call.user.begin(), call.user.end(), 0.0f);
    if (otherSpeaks) std::fill(call.user.begin(), call.user.begin() + std::ptrdiff_t(from), 0.0f);
    if (!otherSpeaks) std::fill(call.played.begin(), call.played.end(), 0.0f);
    std::vector<float> echo(call.played.size(), 0.0f);
    if (speakers) echo = scene::throughRoom(call.played, scene::roomResponse(rate, delayMs));
    std::mt19937 random(5);
    std::normal_distribution<float> hiss(0, 3e-4f);
    call.heard.resize(call.played.size());
    for (std::size_t i = 0; i < call.heard.size(); ++i)
        call.heard[i] = call.user[i] + echo[i] + hiss(random);
    return call;
}

// Through the stage as the mix gives it frames: in pieces of `piece` frames, taking what is
// ready after each, and all at the end. What was played comes back beside the microphone.
struct Through {
    std::vector<float> heard, played;
};
Through throughStage(EchoStage& stage, const Call& call, std::size_t piece) {
    Through out;
    const auto takeReady = [&] {
        const std::size_t ready = stage.ready();
        const std::size_t at = out.heard.size();
        out.heard.resize(at + ready);
        out.played.resize(at + ready);
        stage.take(ready, out.heard.data() + at, out.played.data() + at);
    };
    for (std::size_t at = 0; at < call.heard.size(); at += piece) {
        const std::size_t n = std::min(piece, call.heard.size() - at);
        stage.push(call.heard.data() + at, call.played.data() + at, n);
        takeReady();
    }
    stage.flush();
    takeReady();
    return out;
}

}  // namespace

class EchoCancellerTest : public QObject {
    Q_OBJECT

  private slots:
    void call_data();
    void call();
    void turnedOnAndOff();
    void offLeavesTheMix();
    void onByDefault_data();
    void onByDefault();
};

void EchoCancellerTest::call_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("delayMs");
    QTest::addColumn<bool>("speakers");
    QTest::addColumn<bool>("bothSpeak");
    for (const double delay : {40.0, 100.0, 150.0})
        for (const bool speakers : {true, false})
            for (const bool both : {false, true}) {
                const QByteArray name = QByteArray::number(int(delay)) + "ms-" +
                                        (speakers ? "speakers" : "headset") +
                                        (both ? "-both" : "-other");
                QTest::newRow(name.constData()) << 48000 << delay << speakers << both;
            }
    // A rate the canceller does not run at: through its resamplers.
    QTest::newRow("44100-100ms-speakers-both") << 44100 << 100.0 << true << true;
    QTest::newRow("44100-100ms-headset-both") << 44100 << 100.0 << false << true;
}

void EchoCancellerTest::call() {
    QFETCH(int, rate);
    QFETCH(double, delayMs);
    QFETCH(bool, speakers);
    QFETCH(bool, bothSpeak);
    const Call call = makeCall(rate, delayMs, speakers, bothSpeak, true);
    if (call.heard.empty()) QSKIP("espeak-ng gives no speech here");
    std::string reason;
    auto stage = EchoStage::create({1, rate, 16}, true, reason);
    QVERIFY2(stage, reason.c_str());
    // In pieces as a sound server delivers them, 20 ms and not a whole number of 10 ms frames.
    const Through out = throughStage(*stage, call, std::size_t(rate / 50 + 7));
    QVERIFY2(stage->failure().empty(), stage->failure().c_str());
    // Frame for frame: as long, and what was played beside each frame unchanged.
    QCOMPARE(out.heard.size(), call.heard.size());
    QVERIFY(out.played == call.played);

    const auto at = [rate](double s) { return std::size_t(s * rate); };
    const std::size_t end = call.heard.size();
    if (speakers) {
        // While the other side speaks alone, after 2 s of learning the room.
        const double erle = scene::decibels(scene::energy(call.heard, at(2), at(kUserFrom)) /
                                            scene::energy(out.heard, at(2), at(kUserFrom)));
        qInfo("echo down by %.1f dB", erle);
        QVERIFY2(erle >= 25, qPrintable(QString("only %1 dB").arg(erle)));
    }
    if (!bothSpeak) return;
    // The user's voice against its level without any echo, and where it lies.
    const double level = scene::decibels(scene::energy(out.heard, at(kUserFrom + 1), end) /
                                         scene::energy(call.user, at(kUserFrom + 1), end));
    const double change = scene::decibels(scene::energy(out.heard, at(kUserFrom + 1), end) /
                                          scene::energy(call.heard, at(kUserFrom + 1), end));
    qInfo("the user's voice at %+.1f dB of its level without echo, %+.1f dB of the microphone's",
          level, change);
    const long lag =
        scene::bestLag(call.user, out.heard, at(kUserFrom + 1), at(kUserFrom + 3), rate / 100);
    QCOMPARE(lag, 0L);
    // On a headset the canceller hears no echo and the microphone passes as it is. On speakers
    // the suppressor takes the user down with the echo while both speak, by about 7 dB at 48 kHz
    // (4 dB at its lowest level, which leaves the echo at 150 ms only 18.5 dB down).
    if (speakers)
        QEXPECT_FAIL("", "the suppressor lowers the user's voice while the other side speaks",
                     Continue);
    QVERIFY2(std::abs(speakers ? level : change) <= (speakers ? 3 : 1),
             qPrintable(QString("%1 dB").arg(speakers ? level : change)));
}

// Turned off and on again while it runs: every frame comes out once, in its place, and the user
// alone (nothing played) passes as it is.
void EchoCancellerTest::turnedOnAndOff() {
    const int rate = 44100;
    const Call call = makeCall(rate, 100, true, true, false);
    if (call.heard.empty()) QSKIP("espeak-ng gives no speech here");
    std::string reason;
    auto stage = EchoStage::create({1, rate, 16}, false, reason);
    QVERIFY2(stage, reason.c_str());
    std::vector<float> heard, played;
    const std::size_t piece = 882;
    for (std::size_t at = 0, n = 0; at < call.heard.size(); at += piece, ++n) {
        if (n % 50 == 25) stage->setOn(!stage->on());
        const std::size_t count = std::min(piece, call.heard.size() - at);
        stage->push(call.heard.data() + at, call.played.data() + at, count);
        const std::size_t ready = stage->ready();
        const std::size_t from = heard.size();
        heard.resize(from + ready);
        played.resize(from + ready);
        stage->take(ready, heard.data() + from, played.data() + from);
    }
    stage->flush();
    const std::size_t ready = stage->ready();
    const std::size_t from = heard.size();
    heard.resize(from + ready);
    played.resize(from + ready);
    stage->take(ready, heard.data() + from, played.data() + from);
    QCOMPARE(heard.size(), call.heard.size());
    // With nothing played there is no echo to take: each second as loud as it went in, within
    // 1 dB, and never shifted.
    for (std::size_t s = 1; s + 1 < std::size_t(kSeconds); ++s) {
        const double in = scene::energy(call.heard, s * rate, (s + 1) * rate);
        if (in < 1e-3 * rate) continue;
        const double change = scene::decibels(scene::energy(heard, s * rate, (s + 1) * rate) / in);
        QVERIFY2(std::abs(change) <= 1, qPrintable(QString("second %1: %2 dB").arg(s).arg(change)));
    }
    QCOMPARE(scene::bestLag(call.heard, heard, 6 * rate, 8 * rate, rate / 100), 0L);
}

// Turned off in a mix, the stage leaves it once it has faded out and given back what it held:
// from there on each take gives every frame that came, as a mix that never cancelled gives it,
// to the bit.
void EchoCancellerTest::offLeavesTheMix() {
    const int rate = 44100;
    const Call call = makeCall(rate, 100, true, true, true);
    if (call.heard.empty()) QSKIP("espeak-ng gives no speech here");
    // At half the level, so that the sum never reaches the limiter, whose gain would remember.
    const auto bytes = [](const std::vector<float>& from, std::size_t at, std::size_t frames) {
        std::vector<std::uint8_t> out(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            const auto v = std::int16_t(std::lrint(from[at + i] * 0.5f * 32767));
            std::memcpy(out.data() + 2 * i, &v, 2);
        }
        return out;
    };
    auto mix = TwoInputMix::create({1, rate, 16});
    auto plain = TwoInputMix::create({1, rate, 16});
    QVERIFY(mix && plain);
    mix->shareClock();
    plain->shareClock();
    mix->cancelEcho(true);
    const std::size_t piece = 882, offAt = 4 * std::size_t(rate), leftBy = 5 * std::size_t(rate);
    std::vector<std::uint8_t> out, plainOut;
    for (std::size_t at = 0; at + piece <= call.heard.size(); at += piece) {
        if (at == offAt) mix->cancelEcho(false);
        const double time = double(at) / rate;
        for (TwoInputMix* m : {mix.get(), plain.get()}) {
            const std::vector<std::uint8_t> heard = bytes(call.heard, at, piece);
            const std::vector<std::uint8_t> played = bytes(call.played, at, piece);
            m->add(TwoInputMix::Input::First, heard.data(), heard.size(), time);
            m->add(TwoInputMix::Input::Second, played.data(), played.size(), time);
        }
        mix->take(out);
        plain->take(plainOut);
        if (at < leftBy) continue;
        QCOMPARE(out.size(), plainOut.size());
        QVERIFY2(std::equal(out.end() - std::ptrdiff_t(piece * 2), out.end(),
                            plainOut.end() - std::ptrdiff_t(piece * 2)),
                 qPrintable(QString("at %1 s").arg(time)));
    }
    QCOMPARE(plainOut.size(), call.heard.size() / piece * piece * 2);
}

// By default the echo is cancelled where the output plays into the room: off for headphones and
// headsets, by the active port's type or, where that says nothing, the form factor.
void EchoCancellerTest::onByDefault_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("formFactor");  // empty: unset
    QTest::addColumn<bool>("on");
    QTest::newRow("speaker port") << int(PA_DEVICE_PORT_TYPE_SPEAKER) << QByteArray() << true;
    QTest::newRow("headphones port")
        << int(PA_DEVICE_PORT_TYPE_HEADPHONES) << QByteArray() << false;
    QTest::newRow("headset port") << int(PA_DEVICE_PORT_TYPE_HEADSET) << QByteArray() << false;
    QTest::newRow("headphones port, said internal")
        << int(PA_DEVICE_PORT_TYPE_HEADPHONES) << QByteArray("internal") << false;
    QTest::newRow("HDMI port, said headphone")
        << int(PA_DEVICE_PORT_TYPE_HDMI) << QByteArray("headphone") << true;
    QTest::newRow("no port, headphone") << 0 << QByteArray("headphone") << false;
    QTest::newRow("no port, headset") << 0 << QByteArray("headset") << false;
    QTest::newRow("no port, speaker") << 0 << QByteArray("speaker") << true;
    QTest::newRow("nothing said") << 0 << QByteArray() << true;
}

void EchoCancellerTest::onByDefault() {
    QFETCH(int, port);
    QFETCH(QByteArray, formFactor);
    QFETCH(bool, on);
    QCOMPARE(velmora::audio::heardByMicrophone(port,
                                           formFactor.isEmpty() ? nullptr : formFactor.constData()),
             on);
}

VELMORA_GUILESS_TEST_MAIN(EchoCancellerTest)
#include "EchoCancellerTest.moc"
