#include "PulsePlayer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include "audio/common/PulseHandles.h"
#include "audio/common/ServerLoop.h"
#include "base/Log.h"
#include "base/UniqueFd.h"
#include "storage/SoundFileReader.h"

namespace velmora::audio {

namespace {

// What the server keeps queued ahead of the output; left to the server it is about 2 s. 40 ms
// keep reads from the file small and leave room for a busy machine.
constexpr pa_usec_t kTargetLatency = 40 * PA_USEC_PER_MSEC;
// 7.1, the most a desktop output has; files with more channels are not played.
constexpr int kMaxChannels = 8;

// What could not be played, and why, in the log.
void logUnplayable(const QString& path, const char* why) {
    qCWarning(log::player, "could not play %s: %s", qUtf8Printable(path), why);
}

// The player's mainloop thread, and how play() reaches it: the path handed over, which the thread
// takes at its next turn, and a deferred event that runs the engine's update outside libpulse's
// callbacks. The thread starts at the first play, so that starting the program does not pay for
// it.
class PlayerLoop final : private ServerLoop::Owner {
  public:
    explicit PlayerLoop(std::function<void()> update);
    // Joins the mainloop thread; what the engine holds on the loop may go after this.
    void stop() { server_.stop(); }
    // Why the loop could not be set up; empty when it was.
    const QString& fault() const { return fault_; }
    pa_mainloop_api* api() const { return server_.api(); }

    // Hands `path` to the thread, starting it if need be; false when it cannot run.
    bool hand(const QString& path);
    // The path handed over and not taken yet, on the thread.
    std::optional<QString> take();
    // Has the update run at the next turn of the loop, on the thread.
    void scheduleUpdate() { api()->defer_enable(deferred_, 1); }

  private:
    std::optional<int> turn(bool stopping) override;
    static void onDeferred(pa_mainloop_api* api, pa_defer_event* event, void* self);

    std::function<void()> update_;
    QString fault_;
    std::mutex mutex_;                 // guards next_
    std::optional<QString> next_;      // the path handed over and not taken yet
    std::atomic<bool> handed_{false};  // a path was handed over since the thread last looked
    ServerLoop server_;
    pa_defer_event* deferred_ = nullptr;  // owned by the loop
};

PlayerLoop::PlayerLoop(std::function<void()> update) : update_(std::move(update)) {
    if (const auto failure = server_.open()) {
        fault_ = failure->step == LaunchStep::Wakeup
                     ? QString::fromLocal8Bit(std::strerror(failure->error))
                 : failure->step == LaunchStep::Mainloop
                     ? QStringLiteral("no mainloop")
                     : QStringLiteral("no events on the mainloop");
        return;
    }
    // The thread does not run yet, so the loop is ours to set up.
    deferred_ = api()->defer_new(api(), &PlayerLoop::onDeferred, this);
    if (!deferred_) {
        fault_ = QStringLiteral("no events on the mainloop");
        return;
    }
    api()->defer_enable(deferred_, 0);
}

bool PlayerLoop::hand(const QString& path) {
    if (!deferred_) return false;
    {
        std::lock_guard lock(mutex_);
        next_ = path;
    }
    handed_ = true;
    // Started with no lock held; the thread's first turn takes the path.
    if (!server_.running()) return !server_.start(*this, "velmora-player");
    server_.wake();
    return true;
}

std::optional<QString> PlayerLoop::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(next_, std::nullopt);
}

std::optional<int> PlayerLoop::turn(bool stopping) {
    if (stopping) return std::nullopt;
    if (handed_.exchange(false)) update_();
    return -1;
}

void PlayerLoop::onDeferred(pa_mainloop_api* api, pa_defer_event* event, void* self) {
    api->defer_enable(event, 0);
    static_cast<PlayerLoop*>(self)->update_();
}

}  // namespace

class PulsePlayer::Engine {
  public:
    Engine() : loop_([this] { update(); }) {}
    // Joins the mainloop thread. Then the members go in turn: dropping the context closes the
    // connection, and the server drops our stream with what it still had queued.
    ~Engine() { loop_.stop(); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void play(const QString& path);

  private:
    // Everything below is used on the mainloop thread only.
    static void onContextState(pa_context*, void* self);
    static void onStreamState(pa_stream*, void* self);
    static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void onDrained(pa_stream* stream, int success, void* self);

    // Brings the handles in line with what was asked for and what the server did. Runs outside
    // libpulse's callbacks, so any handle may go.
    void update();
    void connectionLost();
    bool openFile(const QString& path);
    bool connect();
    void startStream();
    void write(std::size_t bytes);
    void endOfFile();
    void dropPlayback();
    // Why the server refused or ended the playback, in the log, and the playback goes.
    void serverRefused(const char* what);

    // Declared in the order they can go once the mainloop thread stopped: the last first.
    PlayerLoop loop_;
    ContextPtr context_;
    // The file being played or waiting for the server to be ready, and its stream.
    base::UniqueFd fd_;
    std::unique_ptr<storage::SoundFileReader> file_;
    QString path_;
    pa_sample_spec spec_{};
    pa_channel_map map_{};
    QByteArray name_;
    StreamPtr stream_;
    OperationPtr drain_;
    bool endOfFile_ = false;
    bool drained_ = false;
    bool reconnected_ = false;  // the file waited for a connection that failed, and got another
};

void PulsePlayer::Engine::play(const QString& path) {
    if (!loop_.hand(path))
        logUnplayable(path, loop_.fault().isEmpty() ? "the player's thread did not start"
                                                    : qUtf8Printable(loop_.fault()));
}

void PulsePlayer::Engine::onContextState(pa_context*, void* self) {
    static_cast<Engine*>(self)->loop_.scheduleUpdate();
}

void PulsePlayer::Engine::onStreamState(pa_stream*, void* self) {
    static_cast<Engine*>(self)->loop_.scheduleUpdate();
}

void PulsePlayer::Engine::onWrite(pa_stream* stream, std::size_t bytes, void* self) {
    auto* engine = static_cast<Engine*>(self);
    if (stream == engine->stream_.get()) engine->write(bytes);
}

void PulsePlayer::Engine::onDrained(pa_stream* stream, int, void* self) {
    auto* engine = static_cast<Engine*>(self);
    if (stream != engine->stream_.get()) return;
    engine->drained_ = true;
    engine->loop_.scheduleUpdate();
}

void PulsePlayer::Engine::update() {
    if (context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()))) connectionLost();
    if (const std::optional<QString> next = loop_.take()) {
        // A new play stops the old one, whether or not the new file can be played.
        dropPlayback();
        if (openFile(*next) && !connect()) dropPlayback();
    }
    if (stream_ && !drained_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_.get())))
        serverRefused("the sound server ended the playback");
    if (stream_ && drained_) dropPlayback();
    if (file_ && !stream_ && context_ && pa_context_get_state(context_.get()) == PA_CONTEXT_READY) {
        startStream();
    }
}

// No server, or it went away: the connection goes first, so that a play that came in the same
// turn connects anew instead of counting on it. A file that was only waiting for the connection
// gets one new one: the failure may have been on its way when it came.
void PulsePlayer::Engine::connectionLost() {
    const bool waiting = file_ && !stream_ && !reconnected_;
    const QByteArray error = pa_strerror(pa_context_errno(context_.get()));
    if (stream_)
        logUnplayable(path_, ("the sound server went away (" + error + ")").constData());
    else if (file_ && !waiting)
        logUnplayable(path_, error.constData());
    if (!waiting) dropPlayback();
    context_.reset();
    if (waiting) {
        reconnected_ = true;
        if (!connect()) dropPlayback();
    }
}

bool PulsePlayer::Engine::openFile(const QString& path) {
    // Without blocking, so that a FIFO or a device can't hold the loop, and only a regular file.
    base::UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0) {
        logUnplayable(path, std::strerror(errno));
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        logUnplayable(path, "not a regular file");
        return false;
    }
    int error = 0;
    auto file = storage::SoundFileReader::open(fd.get(), &error);
    if (!file) {
        logUnplayable(path, error ? std::strerror(error) : "no sound that can be decoded");
        return false;
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, std::uint32_t(file->sampleRate()),
                              std::uint8_t(std::clamp(file->channels(), 0, 255))};
    // WAV and FLAC keep their channels in this order, and MP3 and Opus have no more than two;
    // what it lacks, the default may have.
    pa_channel_map map{};
    if (file->channels() > kMaxChannels || !pa_sample_spec_valid(&spec) ||
        (!pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX) &&
         !pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT))) {
        const QByteArray why = QStringLiteral("%1 channels at %2 Hz, which no output plays")
                                   .arg(file->channels())
                                   .arg(file->sampleRate())
                                   .toUtf8();
        logUnplayable(path, why.constData());
        return false;
    }
    fd_.reset(fd.release());
    file_ = std::move(file);
    path_ = path;
    spec_ = spec;
    map_ = map;
    name_ = QFileInfo(path).fileName().toUtf8();
    return true;
}

bool PulsePlayer::Engine::connect() {
    if (context_) return true;  // connected, or on its way
    const ProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "Velmora");
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ICON_NAME, "velmora");
    ContextPtr context(pa_context_new_with_proplist(loop_.api(), "Velmora", properties.get()));
    if (!context) {
        logUnplayable(path_, "no connection to the sound server could be made");
        return false;
    }
    pa_context_set_state_callback(context.get(), &Engine::onContextState, this);
    // No server is no playback: starting one is the desktop's business.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        logUnplayable(path_, pa_strerror(pa_context_errno(context.get())));
        return false;
    }
    context_ = std::move(context);
    return true;
}

void PulsePlayer::Engine::startStream() {
    const ProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_ROLE, "music");
    StreamPtr stream(pa_stream_new_with_proplist(context_.get(), name_.constData(), &spec_, &map_,
                                                 properties.get()));
    if (!stream) return serverRefused("the sound server refused the playback");
    pa_stream_set_state_callback(stream.get(), &Engine::onStreamState, this);
    pa_stream_set_write_callback(stream.get(), &Engine::onWrite, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(pa_usec_to_bytes(kTargetLatency, &spec_));
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(-1);
    if (pa_stream_connect_playback(stream.get(), nullptr, &attributes, PA_STREAM_ADJUST_LATENCY,
                                   nullptr, nullptr) < 0)
        return serverRefused("the sound server refused the playback");
    stream_ = std::move(stream);
}

void PulsePlayer::Engine::write(std::size_t bytes) {
    const std::size_t frameSize = pa_frame_size(&spec_);
    while (!endOfFile_ && bytes >= frameSize) {
        void* data = nullptr;
        std::size_t size = bytes;
        // Fails only on a stream that failed, which the next update drops.
        if (pa_stream_begin_write(stream_.get(), &data, &size) < 0 || !data) return;
        if (size < frameSize) {
            pa_stream_cancel_write(stream_.get());
            return;
        }
        const std::size_t frames = file_->read(static_cast<float*>(data), size / frameSize);
        if (frames == 0) {
            pa_stream_cancel_write(stream_.get());
            if (const int error = file_->failed())
                logUnplayable(path_, (QByteArray("reading it stopped short of its end: ") +
                                      std::strerror(error))
                                         .constData());
            endOfFile();
            return;
        }
        const std::size_t written = frames * frameSize;
        if (pa_stream_write(stream_.get(), data, written, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        bytes -= std::min(bytes, written);
    }
}

void PulsePlayer::Engine::endOfFile() {
    // Let the server play out what it holds, then the stream goes.
    endOfFile_ = true;
    drain_.reset(pa_stream_drain(stream_.get(), &Engine::onDrained, this));
    if (!drain_) {
        drained_ = true;
        loop_.scheduleUpdate();
    }
}

// Outside the stream's own callbacks, so that it may go.
void PulsePlayer::Engine::serverRefused(const char* what) {
    const QByteArray why =
        QByteArray(what) + " (" + pa_strerror(pa_context_errno(context_.get())) + ")";
    logUnplayable(path_, why.constData());
    dropPlayback();
}

void PulsePlayer::Engine::dropPlayback() {
    drain_.reset();
    stream_.reset();
    file_.reset();
    fd_.reset(-1);
    endOfFile_ = false;
    drained_ = false;
    reconnected_ = false;
}

PulsePlayer::PulsePlayer() : engine_(std::make_unique<Engine>()) {}

PulsePlayer::~PulsePlayer() = default;

void PulsePlayer::play(const QString& path) { engine_->play(path); }

}  // namespace velmora::audio
