// The real player against the private sound server: what it plays must come out of velmora_out.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <memory>
#include <optional>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "audio/playback/PulsePlayer.h"
#include "base/UniqueFd.h"
#include "support/LogCapture.h"
#include "support/OutputCapture.h"
#include "support/ScopedLimits.h"
#include "support/TestMain.h"

using velmora::audio::PulsePlayer;
using velmora::base::UniqueFd;
using velmora::test::LogCapture;
using velmora::test::OutputCapture;
using velmora::test::writeTones;

namespace {

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
const std::initializer_list<int> kTones{440, 1000, 2000, 3000};

// True once something was heard after `from` and the last 300 ms were quiet again.
bool heardAndOver(const OutputCapture& capture, int from) {
    const auto labels = capture.labels(kTones, from);
    if (labels.size() < 7) return false;
    const bool heard = std::any_of(labels.begin(), labels.end(), [](int l) { return l > 0; });
    return heard && std::all_of(labels.end() - 6, labels.end(),
                                [](int l) { return l == OutputCapture::kQuiet; });
}

QList<int> tonesOf(const std::vector<std::pair<int, int>>& runs) {
    QList<int> tones;
    for (const auto& run : runs) tones.push_back(run.first);
    return tones;
}

// pactl's output, trimmed; nothing when it failed.
std::optional<QString> pactl(const QStringList& arguments) {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), arguments);
    if (!pactl.waitForFinished(5000) || pactl.exitStatus() != QProcess::NormalExit ||
        pactl.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
}

// A socket listening at `address` that accepts connections and says nothing: a server that
// never answers, or one whose connections the test ends when it chooses.
UniqueFd listenAt(const QString& address) {
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(address);
    if (!listener || std::size_t(bytes.size()) >= sizeof name.sun_path) return UniqueFd();
    std::memcpy(name.sun_path, bytes.constData(), std::size_t(bytes.size()));
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&name), sizeof name) != 0 ||
        ::listen(listener.get(), 4) != 0)
        return UniqueFd();
    return listener;
}

// Points libpulse's clients at `server` while alive; the variable is as before afterwards.
class ServerOverride {
  public:
    explicit ServerOverride(const QString& server)
        : wasSet_(qEnvironmentVariableIsSet("PULSE_SERVER")), usual_(qgetenv("PULSE_SERVER")) {
        qputenv("PULSE_SERVER", QFile::encodeName(server));
    }
    ~ServerOverride() {
        if (wasSet_) {
            qputenv("PULSE_SERVER", usual_);
        } else {
            qunsetenv("PULSE_SERVER");
        }
    }
    ServerOverride(const ServerOverride&) = delete;
    ServerOverride& operator=(const ServerOverride&) = delete;

  private:
    bool wasSet_;
    QByteArray usual_;
};

}  // namespace

class PulsePlayerTest : public QObject {
    Q_OBJECT

    velmora::test::TemporaryDir dir_;
    QString shortTone_;  // 0.4 s of 1000 Hz

    QString path(const QString& name) const { return dir_.filePath(name); }

  private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("VELMORA_TEST_SERVICES"),
                 "run under scripts/with-services.sh");
        QVERIFY(dir_.isValid());
        shortTone_ = path("short.wav");
        QVERIFY(writeTones(shortTone_, kWav16, 44100, 2, {{1000, 0.4}}));
    }

    void playsTheFileOnTheDefaultOutput_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::newRow("16-bit stereo 44100 Hz WAV") << kWav16 << 44100 << 2;
        QTest::newRow("16-bit mono 22050 Hz WAV") << kWav16 << 22050 << 1;
        QTest::newRow("8-bit mono 8000 Hz WAV") << (SF_FORMAT_WAV | SF_FORMAT_PCM_U8) << 8000 << 1;
        QTest::newRow("8-bit stereo 11025 Hz WAV")
            << (SF_FORMAT_WAV | SF_FORMAT_PCM_U8) << 11025 << 2;
        QTest::newRow("float stereo 48000 Hz WAV")
            << (SF_FORMAT_WAV | SF_FORMAT_FLOAT) << 48000 << 2;
        QTest::newRow("FLAC mono 16000 Hz") << (SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << 16000 << 1;
        QTest::newRow("MP3 stereo 44100 Hz")
            << (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III) << 44100 << 2;
        QTest::newRow("MP3 mono 8000 Hz")
            << (SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III) << 8000 << 1;
        QTest::newRow("Opus stereo 48000 Hz") << (SF_FORMAT_OGG | SF_FORMAT_OPUS) << 48000 << 2;
    }
    void playsTheFileOnTheDefaultOutput() {
        QFETCH(int, format);
        QFETCH(int, rate);
        QFETCH(int, channels);
        const QString file =
            path(QStringLiteral("tone-%1-%2-%3").arg(format).arg(rate).arg(channels));
        QVERIFY(writeTones(file, format, rate, channels, {{1000, 0.8}}));

        OutputCapture capture;
        QVERIFY(capture.start());
        PulsePlayer player;
        const int from = capture.blocks();
        player.play(file);
        QVERIFY(QTest::qWaitFor([&] { return heardAndOver(capture, from); }, 20000));

        // 0.8 s are 16 blocks; the two at the edges may be only partly filled.
        const auto runs = capture.runs(kTones, from);
        QCOMPARE(tonesOf(runs), QList<int>{1000});
        QVERIFY2(runs[0].second >= 14 && runs[0].second <= 17,
                 qPrintable(QStringLiteral("%1 blocks of tone").arg(runs[0].second)));
    }

    // Nothing is heard, the log says what could not be played and why, and the player is still
    // there for the next file.
    void ignoresWhatCannotBePlayed_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");  // written to file first, unless null
        QTest::addColumn<QString>("why");

        QTest::newRow("missing file")
            << path("missing.wav") << QByteArray() << "No such file or directory";
        QTest::newRow("text file named .wav")
            << path("text.wav") << QByteArray("这不是录音\n") << "no sound that can be decoded";
        QTest::newRow("empty path") << QString("") << QByteArray() << "No such file or directory";
        QTest::newRow("directory") << dir_.path() << QByteArray() << "not a regular file";
        // Opening it for reading would wait for a writer that never comes.
        QVERIFY(::mkfifo(QFile::encodeName(path("fifo.wav")).constData(), 0600) == 0);
        QTest::newRow("FIFO named .wav")
            << path("fifo.wav") << QByteArray() << "not a regular file";
        QTest::newRow("WAV cut inside its header")
            << path("cut.wav") << QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16)
            << "no sound that can be decoded";
        // More channels than a desktop output has.
        QVERIFY(writeTones(path("nine.wav"), kWav16, 44100, 9, {{1000, 0.4}}));
        QTest::newRow("nine channels")
            << path("nine.wav") << QByteArray() << "9 channels at 44100 Hz, which no output plays";
    }
    void ignoresWhatCannotBePlayed() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, why);
        if (!content.isNull()) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(content);
        }

        OutputCapture capture;
        QVERIFY(capture.start());
        const LogCapture log("velmora.audio.player");
        PulsePlayer player;
        const int from = capture.blocks();
        player.play(file);
        const QString said = log.waitFor(QStringLiteral("could not play %1: ").arg(file));
        QVERIFY2(!said.isEmpty(), "nothing in the log");
        QVERIFY2(said.contains(why), qPrintable(said));
        QTest::qWait(500);
        QCOMPARE(capture.count(OutputCapture::kQuiet, kTones, from), capture.blocks() - from);

        player.play(shortTone_);
        QVERIFY(QTest::qWaitFor([&] { return capture.count(1000, kTones, from) >= 5; }, 20000));
        QCOMPARE(log.messages().size(), 1);
    }

    // A player made at the descriptor limit has no thread to play on, and says so at each play.
    void aPlayerWithoutItsThreadSaysSo() {
        const LogCapture log("velmora.audio.player");
        // One player made first: the sanitizer's check of its type opens a pipe the first time,
        // and would report a false bad type with no descriptor left.
        { const PulsePlayer first; }
        std::optional<PulsePlayer> player;
        {
            const velmora::test::DescriptorLimit limit(0);
            player.emplace();
        }
        player->play(shortTone_);
        QCOMPARE(
            log.messages(),
            QStringList{QStringLiteral("could not play %1: Too many open files").arg(shortTone_)});
    }

    void aNewPlayRestartsFromTheStart_data() {
        QTest::addColumn<QString>("second");
        QTest::addColumn<QList<int>>("heard");
        QTest::addColumn<int>("lastRun");  // blocks of the second file's last tone

        QTest::newRow("same file")
            << path("rising.wav") << QList<int>{1000, 2000, 1000, 2000} << 32;
        QTest::newRow("another file") << path("other.wav") << QList<int>{1000, 2000, 3000} << 10;
    }
    void aNewPlayRestartsFromTheStart() {
        QFETCH(QString, second);
        QFETCH(QList<int>, heard);
        QFETCH(int, lastRun);
        const QString first = path("rising.wav");
        QVERIFY(writeTones(first, kWav16, 44100, 2, {{1000, 0.4}, {2000, 1.6}}));
        QVERIFY(writeTones(path("other.wav"), kWav16, 44100, 1, {{3000, 0.5}}));

        OutputCapture capture;
        QVERIFY(capture.start());
        PulsePlayer player;
        const int from = capture.blocks();
        player.play(first);
        QVERIFY(QTest::qWaitFor([&] { return capture.count(2000, kTones, from) >= 3; }, 20000));
        player.play(second);
        QVERIFY(QTest::qWaitFor([&] { return heardAndOver(capture, from); }, 20000));

        const auto runs = capture.runs(kTones, from);
        QCOMPARE(tonesOf(runs), heard);
        QVERIFY2(runs[1].second < 28, "the first file was played to its end");
        QVERIFY(runs.back().second >= lastRun - 2);
    }

    void destroyingThePlayerEndsPlayback() {
        const QString file = path("long.wav");
        QVERIFY(writeTones(file, kWav16, 44100, 2, {{1000, 10.0}}));
        OutputCapture capture;
        QVERIFY(capture.start());
        auto player = std::make_unique<PulsePlayer>();
        const int from = capture.blocks();
        player->play(file);
        QVERIFY(QTest::qWaitFor([&] { return capture.count(1000, kTones, from) >= 3; }, 20000));

        player.reset();
        const int gone = capture.blocks();
        QVERIFY(QTest::qWaitFor([&] { return capture.blocks() >= gone + 16; }, 10000));
        // What was on its way to the server may still sound for a moment; then nothing.
        QCOMPARE(capture.count(OutputCapture::kQuiet, kTones, gone + 6),
                 capture.blocks() - gone - 6);
    }

    void withoutAWorkingServerNothingPlays_data() {
        QTest::addColumn<bool>("stalled");  // something listens at the address but never answers
        QTest::newRow("nothing at the server's address") << false;
        QTest::newRow("a server that never answers") << true;
    }
    void withoutAWorkingServerNothingPlays() {
        QFETCH(bool, stalled);
        const QString address = path(QStringLiteral("server-%1.socket").arg(stalled));
        UniqueFd listener;
        if (stalled) {
            listener = listenAt(address);
            QVERIFY(listener);
        }
        OutputCapture capture;
        QVERIFY(capture.start());
        auto noServer = std::make_unique<ServerOverride>("unix:" + address);
        const LogCapture log("velmora.audio.player");
        auto player = std::make_unique<PulsePlayer>();
        const int from = capture.blocks();
        player->play(shortTone_);
        QTest::qWait(500);
        noServer.reset();
        // Nothing refused it: a server that never answers is only waited for.
        const QString refused =
            QStringLiteral("could not play %1: Connection refused").arg(shortTone_);
        QCOMPARE(log.messages(), stalled ? QStringList() : QStringList{refused});
        QCOMPARE(capture.count(OutputCapture::kQuiet, kTones, from), capture.blocks() - from);

        // Still waiting for the stalled server, the player goes without waiting for it.
        if (stalled) player = std::make_unique<PulsePlayer>();
        // A server that is there by the next play is used.
        player->play(shortTone_);
        QVERIFY(QTest::qWaitFor([&] { return capture.count(1000, kTones, from) >= 5; }, 20000));
    }

    // The connection fails in the same turn of the player's loop as a play() arrives: that play
    // connects anew and is heard, rather than dropping the file it was given. A listener of the
    // test's own stands in for a server, so that the failure comes the moment the test chooses.
    void aPlayAsTheConnectionFailsIsHeard() {
        const QString address = path(QStringLiteral("failing.socket"));
        const UniqueFd listener = listenAt(address);
        QVERIFY(listener);
        OutputCapture capture;
        QVERIFY(capture.start());
        for (int attempt = 0; attempt < 5; ++attempt) {
            PulsePlayer player;
            UniqueFd peer;
            {
                const ServerOverride stand_in(QStringLiteral("unix:") + address);
                player.play(shortTone_);
                pollfd waiting{listener.get(), POLLIN, 0};
                QVERIFY(::poll(&waiting, 1, 5000) == 1);
                peer.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
                QVERIFY(peer);
            }
            const int from = capture.blocks();
            peer.reset(-1);
            player.play(shortTone_);
            QVERIFY2(QTest::qWaitFor([&] { return capture.count(1000, kTones, from) >= 5; }, 5000),
                     qPrintable(QStringLiteral("attempt %1 played nothing").arg(attempt)));
        }
    }

    // The server goes away mid-play: a second way in to the test server, taken away again.
    void aLostServerEndsPlaybackAndTheNextPlayConnectsAnew() {
        const QString file = path("long.wav");
        QVERIFY(writeTones(file, kWav16, 44100, 2, {{1000, 10.0}}));
        OutputCapture capture;
        QVERIFY(capture.start());
        QString module, server;
        for (int port = 20000 + int(QCoreApplication::applicationPid() % 20000), tries = 0;
             module.isEmpty() && tries < 20; ++port, ++tries) {
            module =
                pactl({QStringLiteral("load-module"), QStringLiteral("module-native-protocol-tcp"),
                       QStringLiteral("port=%1").arg(port), QStringLiteral("listen=127.0.0.1"),
                       QStringLiteral("auth-anonymous=1")})
                    .value_or(QString());
            server = QStringLiteral("tcp:127.0.0.1:%1").arg(port);
        }
        QVERIFY(!module.isEmpty());
        auto secondWay = std::make_unique<ServerOverride>(server);

        PulsePlayer player;
        const int from = capture.blocks();
        player.play(file);
        QVERIFY(QTest::qWaitFor([&] { return capture.count(1000, kTones, from) >= 3; }, 20000));
        secondWay.reset();
        const LogCapture log("velmora.audio.player");
        QVERIFY(pactl({QStringLiteral("unload-module"), module}).has_value());
        QVERIFY(
            !log.waitFor(QStringLiteral("could not play %1: the sound server went away").arg(file))
                 .isEmpty());
        const int gone = capture.blocks();
        QVERIFY(QTest::qWaitFor([&] { return capture.blocks() >= gone + 16; }, 10000));
        QCOMPARE(capture.count(OutputCapture::kQuiet, kTones, gone + 6),
                 capture.blocks() - gone - 6);

        player.play(shortTone_);
        const int again = capture.blocks();
        QVERIFY(QTest::qWaitFor([&] { return capture.count(1000, kTones, again) >= 5; }, 20000));
    }
};

VELMORA_GUILESS_TEST_MAIN(PulsePlayerTest)
#include "PulsePlayerTest.moc"
