#include "PulseRecorder.h"

#include <pulse/channelmap.h>
#include <pulse/error.h>
#include <pulse/sample.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

#include "PulseHandles.h"
#include "storage/WavWriter.h"

namespace velmora::audio {

using storage::AudioFormat;
using storage::WavWriter;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::int64_t kOpen = std::numeric_limits<std::int64_t>::max();
// The file's header is brought up to date and synced this often, so a crash loses at most this.
constexpr auto kCheckpointInterval = 2s;
// How long a stop waits for the audio the server still owes up to the click.
constexpr auto kTailLimit = 500ms;
// The capture fragment: small until the first audio, because PipeWire with the default attributes
// sends it only after about 2 s; then larger, and the worker woken for a batch of audio at a
// time, so a recording costs fewer wake-ups a second than the sound server's own parecord. A
// stop makes it small again, so that the tail comes at once.
constexpr pa_usec_t kFirstFragmentUsec = 20000;
constexpr pa_usec_t kFragmentUsec = 200000;
constexpr pa_usec_t kBatchUsec = 200000;

struct Gap {
    std::int64_t from, to;  // frames [from, to) are not recorded
};

QString reasonFor(int error, bool wasReady) {
    switch (error) {
        case PA_ERR_NOENTITY:
            return QStringLiteral("没有可用的录音设备");
        case PA_ERR_KILLED:
            return QStringLiteral("声音服务器关闭了录音");
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_INVALIDSERVER:
            return QStringLiteral("连接不上声音服务器");
        default:
            return wasReady ? QStringLiteral("声音服务器断开了连接")
                            : QStringLiteral("连接不上声音服务器（%1）")
                                  .arg(QString::fromUtf8(pa_strerror(error)));
    }
}

}  // namespace

// What the worker, the stream's thread and the UI thread share, under `mutex`.
struct PulseRecorder::Shared {
    struct StartRequest {
        AudioFormat format;
        platform::UniqueFd file;
    };

    std::mutex mutex;
    std::condition_variable wake;

    std::optional<StartRequest> startRequest;
    bool stopAsked = false;
    bool quit = false;

    int frameBytes = 1;
    std::uint8_t silence = 0;
    std::vector<std::uint8_t> pending;  // audio for the file, not yet written
    std::vector<Gap> gaps;              // in order; the last may be open
    std::int64_t received = 0;          // frames delivered so far, kept or not
    Clock::time_point lastData;
    QString error;  // set when the stream or the connection failed
    std::int64_t stopFrame = kOpen;

    void reset(const AudioFormat& format) {
        frameBytes = format.frameBytes();
        silence = format.bitsPerSample == 8 ? 0x80 : 0;
        pending.clear();
        gaps.clear();
        received = 0;
        error.clear();
        stopFrame = kOpen;
        stopAsked = false;
    }

    // Appends the delivered frames that fall outside every gap; data null means a hole in the
    // stream, recorded as silence so that frame numbers keep to the stream's clock.
    void keep(const std::uint8_t* data, std::int64_t frames) {
        lastData = Clock::now();
        const std::int64_t first = received, end = received + frames;
        received = end;
        std::int64_t at = first;
        auto append = [&](std::int64_t to) {
            const std::size_t bytes = std::size_t(to - at) * std::size_t(frameBytes);
            if (data)
                pending.insert(pending.end(), data + (at - first) * frameBytes,
                               data + (at - first) * frameBytes + bytes);
            else
                pending.insert(pending.end(), bytes, silence);
        };
        for (const Gap& gap : gaps) {
            if (gap.to <= at) continue;
            if (gap.from >= end) break;
            if (gap.from > at) append(gap.from);
            at = std::min(gap.to, end);
            if (at == end) break;
        }
        if (at < end) append(end);
        while (!gaps.empty() && gaps.front().to <= end) gaps.erase(gaps.begin());
    }

    void fail(const QString& reason) {
        {
            std::lock_guard lock(mutex);
            if (error.isEmpty()) error = reason;
        }
        wake.notify_all();
    }
};

// One connection and record stream, with libpulse's own thread. Made and ended by the worker.
struct PulseRecorder::Capture {
    Shared& shared;
    AudioFormat format;
    pa_sample_spec spec{};
    bool ready = false;               // on the loop's thread
    bool enlarged = false;            // on the loop's thread: past the first audio
    std::vector<std::uint8_t> carry;  // a partial frame left from the last fragment
    ThreadedMainloopPtr loop;         // declared first, so it goes last
    ContextPtr context;
    StreamPtr stream;

    Capture(Shared& s, const AudioFormat& f) : shared(s), format(f) {
        spec.format = format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        spec.rate = std::uint32_t(format.sampleRate);
        spec.channels = std::uint8_t(format.channels);
    }

    ~Capture() {
        // The thread first, so that no callback runs while the handles go.
        if (loop) pa_threaded_mainloop_stop(loop.get());
        stream.reset();
        context.reset();
    }

    static std::unique_ptr<Capture> open(Shared& shared, const AudioFormat& format,
                                         QString& reason) {
        auto capture = std::make_unique<Capture>(shared, format);
        reason = QStringLiteral("连接不上声音服务器");
        capture->loop.reset(pa_threaded_mainloop_new());
        if (!capture->loop) return nullptr;
        ProplistPtr properties(pa_proplist_new());
        pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "Velmora");
        pa_proplist_sets(properties.get(), PA_PROP_MEDIA_ROLE, "production");
        capture->context.reset(pa_context_new_with_proplist(
            pa_threaded_mainloop_get_api(capture->loop.get()), "Velmora", properties.get()));
        if (!capture->context) return nullptr;
        pa_context_set_state_callback(capture->context.get(), &Capture::onContextState,
                                      capture.get());
        if (pa_context_connect(capture->context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) <
            0) {
            reason = reasonFor(pa_context_errno(capture->context.get()), false);
            return nullptr;
        }
        if (pa_threaded_mainloop_start(capture->loop.get()) < 0) return nullptr;
        reason.clear();
        return capture;
    }

    static void onContextState(pa_context* context, void* userdata) {
        auto& self = *static_cast<Capture*>(userdata);
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY:
                self.ready = true;
                self.openStream();
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                self.shared.fail(reasonFor(pa_context_errno(context), self.ready));
                break;
            default:
                break;
        }
    }

    void openStream() {
        pa_channel_map map;
        pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        ProplistPtr properties(pa_proplist_new());
        pa_proplist_sets(properties.get(), PA_PROP_MEDIA_ROLE, "production");
        stream.reset(
            pa_stream_new_with_proplist(context.get(), "录音", &spec, &map, properties.get()));
        if (!stream) {
            shared.fail(reasonFor(pa_context_errno(context.get()), false));
            return;
        }
        pa_stream_set_state_callback(stream.get(), &Capture::onStreamState, this);
        pa_stream_set_read_callback(stream.get(), &Capture::onRead, this);
        const pa_buffer_attr attributes = fragments(kFirstFragmentUsec);
        const auto flags = pa_stream_flags_t(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_record(stream.get(), nullptr, &attributes, flags) < 0)
            shared.fail(reasonFor(pa_context_errno(context.get()), false));
    }

    pa_buffer_attr fragments(pa_usec_t usec) const {
        pa_buffer_attr attributes;
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = std::uint32_t(-1);
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(pa_usec_to_bytes(usec, &spec));
        return attributes;
    }

    // On the loop's thread, or with the loop locked.
    void setFragments(pa_usec_t usec) {
        if (!stream || pa_stream_get_state(stream.get()) != PA_STREAM_READY) return;
        const pa_buffer_attr attributes = fragments(usec);
        if (pa_operation* done =
                pa_stream_set_buffer_attr(stream.get(), &attributes, nullptr, nullptr))
            pa_operation_unref(done);
    }

    // Asks for the tail at once: the stop click wants the audio up to it.
    void hurry() {
        pa_threaded_mainloop_lock(loop.get());
        setFragments(kFirstFragmentUsec);
        pa_threaded_mainloop_unlock(loop.get());
    }

    static void onStreamState(pa_stream* stream, void* userdata) {
        auto& self = *static_cast<Capture*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            const int error = pa_context_errno(self.context.get());
            self.shared.fail(error == PA_ERR_NOENTITY || error == PA_ERR_KILLED
                                 ? reasonFor(error, true)
                                 : QStringLiteral("录音输入断开了"));
        }
    }

    static void onRead(pa_stream* stream, std::size_t, void* userdata) {
        auto& self = *static_cast<Capture*>(userdata);
        const void* data = nullptr;
        std::size_t bytes = 0;
        bool due = false;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &data, &bytes) < 0) {
                self.shared.fail(QStringLiteral("录音输入断开了"));
                return;
            }
            if (bytes == 0) break;
            due = self.take(static_cast<const std::uint8_t*>(data), bytes) || due;
            pa_stream_drop(stream);
        }
        if (!due) return;
        self.shared.wake.notify_all();
        if (!self.enlarged) {
            self.enlarged = true;
            self.setFragments(kFragmentUsec);
        }
    }

    // Hands whole frames to the shared buffer; a partial frame waits for the rest. True when the
    // worker is due: the first audio, a batch of it, or all that a stop waits for.
    bool take(const std::uint8_t* data, std::size_t bytes) {
        const auto frameBytes = std::size_t(format.frameBytes());
        std::lock_guard lock(shared.mutex);
        const bool first = shared.received == 0;
        auto due = [&] {
            return first || shared.received >= shared.stopFrame ||
                   shared.pending.size() >= pa_usec_to_bytes(kBatchUsec, &spec);
        };
        if (!data) {
            shared.keep(nullptr, std::int64_t(bytes / frameBytes));
            return due();
        }
        if (!carry.empty()) {
            const std::size_t need = std::min(frameBytes - carry.size(), bytes);
            carry.insert(carry.end(), data, data + need);
            data += need;
            bytes -= need;
            if (carry.size() < frameBytes) return due();
            shared.keep(carry.data(), 1);
            carry.clear();
        }
        const std::size_t whole = bytes / frameBytes;
        if (whole > 0) shared.keep(data, std::int64_t(whole));
        carry.assign(data + whole * frameBytes, data + bytes);
        return due();
    }

    // The frame being captured now by the stream's clock; -1 when the clock is not known yet.
    std::int64_t frameNow() {
        pa_threaded_mainloop_lock(loop.get());
        pa_usec_t usec = 0;
        const bool known = stream && pa_stream_get_time(stream.get(), &usec) == 0;
        pa_threaded_mainloop_unlock(loop.get());
        return known ? std::int64_t(double(usec) * spec.rate / 1e6) : -1;
    }
};

PulseRecorder::PulseRecorder(QObject* parent)
    : Recorder(parent), shared_(std::make_unique<Shared>()) {}

PulseRecorder::~PulseRecorder() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->quit = true;
    }
    shared_->wake.notify_all();
    if (worker_.joinable()) worker_.join();
}

void PulseRecorder::start(const AudioFormat& format, platform::UniqueFd file) {
    if (phase_.load() != Phase::Idle || !format.supported()) {
        emit startFailed(QStringLiteral("不支持这种录音格式"));
        return;
    }
    phase_ = Phase::Starting;
    written_ = 0;
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    {
        std::lock_guard lock(shared_->mutex);
        shared_->startRequest = Shared::StartRequest{format, std::move(file)};
    }
    shared_->wake.notify_all();
}

std::int64_t PulseRecorder::frameNow() {
    std::lock_guard guard(captureMutex_);
    std::int64_t received;
    {
        std::lock_guard lock(shared_->mutex);
        received = shared_->received;
    }
    const std::int64_t byClock = capture_ ? capture_->frameNow() : -1;
    return std::max(received, byClock);
}

bool PulseRecorder::pause() {
    Phase expected = Phase::Recording;
    if (!phase_.compare_exchange_strong(expected, Phase::Paused)) return false;
    const std::int64_t frame = frameNow();
    std::lock_guard lock(shared_->mutex);
    shared_->gaps.push_back({frame, kOpen});
    return true;
}

bool PulseRecorder::resume() {
    Phase expected = Phase::Paused;
    if (!phase_.compare_exchange_strong(expected, Phase::Recording)) return false;
    const std::int64_t frame = frameNow();
    std::lock_guard lock(shared_->mutex);
    if (!shared_->gaps.empty() && shared_->gaps.back().to == kOpen)
        shared_->gaps.back().to = std::max(shared_->gaps.back().from, frame);
    return true;
}

bool PulseRecorder::stop() {
    Phase phase = phase_.load();
    if ((phase != Phase::Recording && phase != Phase::Paused) ||
        !phase_.compare_exchange_strong(phase, Phase::Stopping))
        return false;
    const std::int64_t frame = phase == Phase::Recording ? frameNow() : 0;
    {
        std::lock_guard lock(shared_->mutex);
        // From here on nothing is kept: an open gap to the end.
        if (phase == Phase::Recording) shared_->gaps.push_back({frame, kOpen});
        shared_->stopFrame = shared_->gaps.empty() ? frame : shared_->gaps.back().from;
        shared_->stopAsked = true;
    }
    shared_->wake.notify_all();
    std::lock_guard guard(captureMutex_);
    if (capture_) capture_->hurry();
    return true;
}

bool PulseRecorder::isRecording() const { return phase_.load() == Phase::Recording; }

std::int64_t PulseRecorder::recordedLength() const { return written_.load(); }

InputLevels PulseRecorder::levels() const { return {}; }

void PulseRecorder::setLevelsWanted(bool) {}

QString PulseRecorder::inputName() const { return {}; }

void PulseRecorder::run() {
    for (;;) {
        std::optional<Shared::StartRequest> request;
        {
            std::unique_lock lock(shared_->mutex);
            shared_->wake.wait(lock, [&] { return shared_->quit || shared_->startRequest; });
            if (shared_->quit) return;
            request = std::move(shared_->startRequest);
            shared_->startRequest.reset();
            shared_->reset(request->format);
        }
        record(request->format, std::move(request->file));
    }
}

void PulseRecorder::record(const AudioFormat& format, platform::UniqueFd file) {
    QString reason;
    std::unique_ptr<WavWriter> writer = WavWriter::create(std::move(file), format, reason);
    if (!writer) {
        phase_ = Phase::Idle;
        emit startFailed(reason);
        return;
    }
    std::unique_ptr<Capture> capture = Capture::open(*shared_, format, reason);
    if (!capture) {
        writer->finish();
        phase_ = Phase::Idle;
        emit startFailed(reason);
        return;
    }
    {
        std::lock_guard guard(captureMutex_);
        capture_ = capture.get();
    }
    auto endCapture = [&] {
        {
            std::lock_guard guard(captureMutex_);
            capture_ = nullptr;
        }
        capture.reset();
    };

    const auto startDeadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    const auto silentLimit = std::chrono::milliseconds(kSilentTimeoutMs);
    bool running = false, stopping = false, quit = false;
    Clock::time_point stopAskedAt, nextCheckpoint;
    QString fault;
    std::vector<std::uint8_t> chunk;
    for (;;) {
        std::int64_t received, stopFrame;
        Clock::time_point lastData;
        QString error;
        {
            std::unique_lock lock(shared_->mutex);
            auto until =
                running ? std::min(shared_->lastData + silentLimit, nextCheckpoint) : startDeadline;
            if (stopping) until = std::min(until, stopAskedAt + kTailLimit);
            shared_->wake.wait_until(lock, until, [&] {
                return !shared_->pending.empty() || !shared_->error.isEmpty() || shared_->quit ||
                       (shared_->stopAsked && !stopping) ||
                       (running && shared_->received >= shared_->stopFrame);
            });
            chunk.swap(shared_->pending);
            if (shared_->stopAsked && !stopping) {
                stopping = true;
                stopAskedAt = Clock::now();
            }
            received = shared_->received;
            stopFrame = shared_->stopFrame;
            lastData = shared_->lastData;
            error = shared_->error;
            quit = shared_->quit;
        }
        if (!chunk.empty() && fault.isEmpty()) {
            if (!writer->append(chunk.data(), chunk.size())) fault = writer->reason();
            written_ = writer->dataBytes();
        }
        chunk.clear();
        const auto now = Clock::now();
        if (!running) {
            if (received > 0 && fault.isEmpty()) {
                running = true;
                nextCheckpoint = now + kCheckpointInterval;
                phase_ = Phase::Recording;
                emit started();
            } else if (!error.isEmpty() || !fault.isEmpty() || quit || now >= startDeadline) {
                endCapture();
                writer->finish();
                written_ = 0;
                phase_ = Phase::Idle;
                if (!quit)
                    emit startFailed(!fault.isEmpty() ? fault
                                     : !error.isEmpty()
                                         ? error
                                         : QStringLiteral("录音设备 5 秒内没有送来声音"));
                return;
            }
            continue;
        }
        if (fault.isEmpty() && !error.isEmpty()) fault = error;
        if (fault.isEmpty() && now - lastData >= silentLimit)
            fault = QStringLiteral("录音设备 2 秒没有送来声音");
        if (!fault.isEmpty() || quit) break;
        if (stopping && (received >= stopFrame || now >= stopAskedAt + kTailLimit)) break;
        if (now >= nextCheckpoint) {
            writer->checkpoint();
            nextCheckpoint = now + kCheckpointInterval;
        }
    }

    endCapture();
    {
        std::lock_guard lock(shared_->mutex);
        chunk.swap(shared_->pending);
    }
    if (!chunk.empty() && fault.isEmpty() && !writer->append(chunk.data(), chunk.size()))
        fault = writer->reason();
    writer->finish();
    written_ = writer->dataBytes();
    phase_ = Phase::Idle;
    if (quit) return;
    if (stopping)
        emit stopped();
    else
        emit faulted(fault);
}

}  // namespace velmora::audio
