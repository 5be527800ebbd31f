#pragma once

// Driving the test sound server from a test, the same on PulseAudio and on PipeWire's
// pipewire-pulse (scripts/with-services.sh starts either and names it in VELMORA_SOUND_SERVER):
// inputs that the test feeds itself (module-pipe-source), the streams of a program, killing one
// as the server does when a device goes, and the default source. Every command runs for at most
// a few seconds.
//
// What the two servers do with a pipe source differs while no sound comes through the FIFO,
// whether or not a writer has it open: PulseAudio delivers nothing at all to a recording stream,
// PipeWire delivers silence in real time. Neither reads the FIFO while nothing records from the
// source, so what is written then waits in the FIFO (about 0.37 s of 44100 Hz stereo) and comes
// first once a recording starts; the rest is lost. A fresh source for each case avoids that.

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace velmora::test {

struct CommandResult {
    bool finished = false;  // started and ended on its own within the time allowed
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    bool ok() const { return finished && exitCode == 0; }
};

// Runs a command and waits for it at most `timeoutMs`; one that overruns is killed.
inline CommandResult runCommand(const QString& program, const QStringList& arguments,
                                int timeoutMs = 5000) {
    QProcess process;
    process.start(program, arguments);
    CommandResult result;
    if (!process.waitForStarted(timeoutMs)) return result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return result;
    }
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

inline CommandResult pactl(const QStringList& arguments) {
    return runCommand(QStringLiteral("pactl"), arguments);
}

// The server scripts/with-services.sh started: "pulseaudio" or "pipewire".
inline QString soundServer() {
    const QString name = qEnvironmentVariable("VELMORA_SOUND_SERVER");
    return name.isEmpty() ? QStringLiteral("pulseaudio") : name;
}

inline bool onPipeWire() { return soundServer() == QLatin1String("pipewire"); }

inline bool unloadModule(int index) {
    return index >= 0 && pactl({QStringLiteral("unload-module"), QString::number(index)}).ok();
}

inline QString defaultSource() {
    return QString::fromUtf8(pactl({QStringLiteral("get-default-source")}).out).trimmed();
}

inline bool setDefaultSource(const QString& name) {
    return pactl({QStringLiteral("set-default-source"), name}).ok() && defaultSource() == name;
}

// Makes `name` the default source for its lifetime and then restores the one before. Every
// program that records from the default hears it: a test using it runs alone (RUN_SERIAL).
class ScopedDefaultSource {
  public:
    explicit ScopedDefaultSource(const QString& name)
        : previous_(defaultSource()), set_(setDefaultSource(name)) {}
    ~ScopedDefaultSource() {
        if (!previous_.isEmpty()) setDefaultSource(previous_);
    }
    ScopedDefaultSource(const ScopedDefaultSource&) = delete;
    ScopedDefaultSource& operator=(const ScopedDefaultSource&) = delete;

    bool isSet() const { return set_; }

  private:
    QString previous_;
    bool set_;
};

// A source that plays what is written to a FIFO, as signed 16-bit little-endian frames. The
// server creates the FIFO when the source is loaded and removes it when it is unloaded, which the
// destructor does.
class PipeSource {
  public:
    PipeSource(const QString& fifo, const QString& name, int rate, int channels)
        : fifo_(fifo), name_(name), rate_(rate), channels_(channels) {
        const CommandResult loaded =
            pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
                   QStringLiteral("file=") + fifo, QStringLiteral("source_name=") + name,
                   QStringLiteral("format=s16le"), QStringLiteral("rate=%1").arg(rate),
                   QStringLiteral("channels=%1").arg(channels),
                   QStringLiteral("source_properties=device.description=") + name});
        bool isNumber = false;
        const int index = QString::fromUtf8(loaded.out).trimmed().toInt(&isNumber);
        if (loaded.ok() && isNumber)
            module_ = index;
        else
            error_ = QString::fromUtf8(loaded.err).trimmed();
    }
    ~PipeSource() { unload(); }
    PipeSource(const PipeSource&) = delete;
    PipeSource& operator=(const PipeSource&) = delete;

    bool isLoaded() const { return module_ >= 0; }
    QString error() const { return error_; }  // what pactl said when loading failed
    int module() const { return module_; }
    const QString& name() const { return name_; }
    const QString& fifo() const { return fifo_; }
    int rate() const { return rate_; }
    int channels() const { return channels_; }

    bool unload() {
        if (module_ < 0) return true;
        const bool done = unloadModule(module_);
        module_ = -1;
        return done;
    }

  private:
    QString fifo_, name_;
    int rate_, channels_;
    int module_ = -1;
    QString error_;
};

// A recording stream as the server lists it (pactl list source-outputs).
struct SourceOutput {
    int index = -1;           // what the server's clients call it
    int source = -1;          // index of the source it records from
    int objectId = -1;        // PipeWire's id of its node; -1 on PulseAudio
    QString applicationName;  // property application.name
};

// Every recording stream on the server, or nothing when pactl cannot tell.
inline std::optional<std::vector<SourceOutput>> sourceOutputs() {
    const CommandResult listed = pactl({QStringLiteral("--format=json"), QStringLiteral("list"),
                                        QStringLiteral("source-outputs")});
    if (!listed.ok()) return std::nullopt;
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(listed.out, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    std::vector<SourceOutput> outputs;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject entry = value.toObject();
        const QJsonObject properties = entry.value(QLatin1String("properties")).toObject();
        SourceOutput output;
        output.index = entry.value(QLatin1String("index")).toInt(-1);
        output.source = entry.value(QLatin1String("source")).toInt(-1);
        output.applicationName = properties.value(QLatin1String("application.name")).toString();
        // Properties are strings in pactl's listing.
        bool isNumber = false;
        const int id = properties.value(QLatin1String("object.id")).toString().toInt(&isNumber);
        if (isNumber) output.objectId = id;
        outputs.push_back(output);
    }
    return outputs;
}

// The recording streams of one program, by the application name it gives the server.
inline std::vector<SourceOutput> sourceOutputsOf(const QString& applicationName) {
    std::vector<SourceOutput> found;
    for (const SourceOutput& output : sourceOutputs().value_or(std::vector<SourceOutput>{}))
        if (output.applicationName == applicationName) found.push_back(output);
    return found;
}

// The server's index of the source named `name`, or -1.
inline int sourceIndex(const QString& name) {
    const CommandResult listed =
        pactl({QStringLiteral("list"), QStringLiteral("sources"), QStringLiteral("short")});
    for (const QByteArray& line : listed.out.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() > 1 && QString::fromUtf8(fields[1]) == name) return fields[0].toInt();
    }
    return -1;
}

// Moves a recording stream to the source named `source`, as the desktop does when the default
// input changes, and returns once the server lists it there. PipeWire can answer a move with
// success and leave the stream where it is, when its session manager is still placing a stream
// that has just started: then the move is asked again.
inline bool moveSourceOutput(int index, const QString& source) {
    const int target = sourceIndex(source);
    for (int attempt = 0; target >= 0 && attempt < 20; ++attempt) {
        pactl({QStringLiteral("move-source-output"), QString::number(index), source});
        for (int look = 0; look < 5; ++look) {
            for (const SourceOutput& output : sourceOutputs().value_or(std::vector<SourceOutput>{}))
                if (output.index == index && output.source == target) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return false;
}

// Ends a recording stream from the server's side, as when its device goes: the client sees its
// stream fail ("Entity killed"). pactl cannot; PulseAudio's pacmd can, and on PipeWire
// destroying the stream's node does the same.
inline bool killSourceOutput(const SourceOutput& output) {
    if (output.objectId >= 0)
        return runCommand(QStringLiteral("pw-cli"),
                          {QStringLiteral("destroy"), QString::number(output.objectId)})
            .ok();
    return runCommand(QStringLiteral("pacmd"),
                      {QStringLiteral("kill-source-output"), QString::number(output.index)})
        .ok();
}

// What a ToneFeeder plays: by default a 440 Hz sine at half scale on every channel.
struct Signal {
    enum class Shape {
        Sine,    // at `frequency`
        Square,  // at `frequency`, from -amplitude to +amplitude
        Steps,   // -1, 0, +1 steps in turn, whatever the amplitude: silence to a level meter
        Clicks,  // silence with one full-scale sample every half second
    };
    Shape shape = Shape::Sine;
    double amplitude = 0.5;  // of full scale, 32768
    bool leftOnly = false;   // the other channels silent
    double frequency = 440;  // Hz, of the sine and the square
};

// Writes a Signal into a pipe source's FIFO in real time, on a thread of its own, starting after
// `delay`: an input whose first sound comes late. It stops and joins when destroyed. When the
// FIFO is full (nothing records from the source), what does not fit is dropped, as a device's
// sound is when nobody listens.
class ToneFeeder {
  public:
    enum class Open {
        Now,         // the FIFO is open, silent, from the start: a writer that sends nothing yet
        AfterDelay,  // nothing has it open until the sound starts
    };

    ToneFeeder(const PipeSource& source, std::chrono::milliseconds delay, Open open = Open::Now,
               Signal signal = {})
        : fifo_(QFile::encodeName(source.fifo())),
          rate_(source.rate()),
          channels_(source.channels()),
          delay_(delay),
          signal_(signal) {
        if (open == Open::Now && !openFifo()) return;
        thread_ = std::thread([this] { run(); });
    }
    ~ToneFeeder() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    ToneFeeder(const ToneFeeder&) = delete;
    ToneFeeder& operator=(const ToneFeeder&) = delete;

    // False when the FIFO could not be opened, at the start or after the delay.
    bool isOpen() const { return !failed_; }
    bool hasWritten() const { return framesWritten_ > 0; }
    std::int64_t framesWritten() const { return framesWritten_; }
    std::int64_t framesDropped() const { return framesDropped_; }
    // When the first sound went into the FIFO, once it has.
    std::optional<std::chrono::steady_clock::time_point> firstWrite() const {
        const auto at = firstWrite_.load();
        if (at == 0) return std::nullopt;
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
    }

  private:
    bool openFifo() {
        // Not blocking: the server holds the FIFO open for reading, and a full FIFO must not
        // hold up the thread's stop.
        fd_ = ::open(fifo_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        failed_ = fd_ < 0;
        return !failed_;
    }

    void run() {
        // A source unloaded while writing gives EPIPE here instead of ending the test process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

        using clock = std::chrono::steady_clock;
        const clock::time_point start = clock::now() + delay_;
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, start, [this] { return stop_; })) return;
        }
        if (fd_ < 0 && !openFifo()) return;
        const int block = std::max(1, std::min(rate_ / 100, int(PIPE_BUF / (2 * channels_))));
        std::vector<std::int16_t> samples(std::size_t(block) * channels_);
        std::int64_t frame = 0;
        for (;;) {
            for (int i = 0; i < block; ++i) {
                const std::int16_t value = sample(frame + i);
                for (int c = 0; c < channels_; ++c)
                    samples[std::size_t(i) * channels_ + c] =
                        c == 0 || !signal_.leftOnly ? value : 0;
            }
            writeBlock(samples);
            frame += block;
            // Paced by the clock from the start, so that the rate holds however writes go, and
            // kLead ahead of it, so that a late wake-up of this thread leaves no gap.
            const auto due = start - kLead +
                             std::chrono::duration_cast<clock::duration>(
                                 std::chrono::duration<double>(double(frame) / rate_));
            std::unique_lock lock(mutex_);
            if (wake_.wait_until(lock, due, [this] { return stop_; })) return;
        }
    }

    std::int16_t sample(std::int64_t frame) const {
        const double phase = 2 * std::numbers::pi * signal_.frequency * double(frame) / rate_;
        switch (signal_.shape) {
            case Signal::Shape::Steps:
                return std::int16_t(frame % 3 - 1);
            case Signal::Shape::Clicks:
                return std::int16_t(frame % (rate_ / 2) == rate_ / 4 ? 32767 : 0);
            case Signal::Shape::Square:
                return std::int16_t(std::clamp<long>(
                    std::lround((std::sin(phase) >= 0 ? 32768 : -32768) * signal_.amplitude),
                    -32768, 32767));
            case Signal::Shape::Sine:
                break;
        }
        return std::int16_t(std::clamp<long>(
            std::lround(32768 * signal_.amplitude * std::sin(phase)), -32768, 32767));
    }

    // Blocks are at most PIPE_BUF bytes, which a pipe takes whole or not at all: a full FIFO
    // drops a whole block, never part of a frame.
    void writeBlock(const std::vector<std::int16_t>& samples) {
        const std::size_t bytes = samples.size() * sizeof(std::int16_t);
        const std::int64_t frames = std::int64_t(samples.size()) / channels_;
        if (::write(fd_, samples.data(), bytes) == ssize_t(bytes)) {
            if (framesWritten_ == 0)
                firstWrite_ = std::chrono::steady_clock::now().time_since_epoch().count();
            framesWritten_ += frames;
        } else {
            framesDropped_ += frames;
        }
    }

    static constexpr std::chrono::milliseconds kLead{50};

    QByteArray fifo_;
    int rate_, channels_;
    std::chrono::milliseconds delay_;
    Signal signal_;
    int fd_ = -1;
    std::atomic<bool> failed_ = false;
    std::atomic<std::int64_t> framesWritten_ = 0, framesDropped_ = 0;
    std::atomic<std::chrono::steady_clock::rep> firstWrite_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace velmora::test
