#include "CaptureStream.h"

#include <pulse/channelmap.h>

#include "audio/common/Reasons.h"
#include "base/Log.h"

namespace velmora::audio {

CaptureStream::CaptureStream(const base::AudioFormat& format, Listener& listener)
    : listener_(listener) {
    spec_.format = format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    spec_.rate = std::uint32_t(format.sampleRate);
    spec_.channels = std::uint8_t(format.channels);
}

bool CaptureStream::open(pa_context* context, const QString& source, Usec fragment, QString& reason,
                         StreamOptions options) {
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT);
    ProplistPtr properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_MEDIA_ROLE, "production");
    stream_.reset(pa_stream_new_with_proplist(context, "录音", &spec_, &map, properties.get()));
    if (!stream_) {
        reason = serverReason(pa_context_errno(context), false);
        return false;
    }
    pa_stream_set_state_callback(stream_.get(), &CaptureStream::onState, this);
    pa_stream_set_read_callback(stream_.get(), &CaptureStream::onRead, this);
    pa_stream_set_overflow_callback(stream_.get(), &CaptureStream::onOverflow, this);
    pa_stream_set_moved_callback(stream_.get(), &CaptureStream::onMoved, this);
    pa_stream_set_latency_update_callback(stream_.get(), &CaptureStream::onTiming, this);
    serverClock_ = StreamClock(bytesPerSecond());
    pa_stream_set_suspended_callback(stream_.get(), &CaptureStream::onSuspended, this);
    pa_stream_set_started_callback(stream_.get(), &CaptureStream::onStarted, this);
    pa_stream_set_underflow_callback(stream_.get(), &CaptureStream::onUnderflow, this);
    pa_stream_set_buffer_attr_callback(stream_.get(), &CaptureStream::onBufferChanged, this);
    asked_ = fragment;
    timed_ = options.timed;
    const pa_buffer_attr wanted = attributes(fragment, spec_);
    const QByteArray device = source.toUtf8();
    const auto flags = pa_stream_flags_t(
        PA_STREAM_ADJUST_LATENCY |
        (options.timed ? PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE : 0) |
        (options.fixed ? PA_STREAM_DONT_MOVE : 0));
    if (pa_stream_connect_record(stream_.get(), source.isEmpty() ? nullptr : device.constData(),
                                 &wanted, flags) < 0) {
        reason = serverReason(pa_context_errno(context), false);
        return false;
    }
    return true;
}

void CaptureStream::close() {
    fragment_.reset();
    clock_.reset();
    report_.reset();
    source_.reset();
    stream_.reset();
}

pa_buffer_attr CaptureStream::attributes(Usec fragment, const pa_sample_spec& spec) {
    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(-1);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(pa_usec_to_bytes(pa_usec_t(fragment.count()), &spec));
    return attributes;
}

void CaptureStream::setFragment(Usec fragment) {
    if (fragment == asked_) return;
    asked_ = fragment;
    if (!stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return;
    const pa_buffer_attr wanted = attributes(fragment, spec_);
    // The server carries it out; its answer only tells what fragment it chose. Kept, so that a
    // stream closed before the answer comes hears nothing of it.
    fragment_.reset(pa_stream_set_buffer_attr(
        stream_.get(), &wanted,
        [](pa_stream*, int, void* self) {
            auto& capture = *static_cast<CaptureStream*>(self);
            // The operation ends when this returns; only our reference goes.
            pa_operation_unref(capture.fragment_.release());
            capture.noteFragment();
        },
        this));
}

// The fragment the server chose, which the silent-input limit allows for.
void CaptureStream::noteFragment() {
    const pa_buffer_attr* chosen = pa_stream_get_buffer_attr(stream_.get());
    if (!chosen) return;
    reported_ = duration(chosen->fragsize);
    qCDebug(log::capture,
            "stream %u buffer granted: fragment %u bytes (%.1f ms, %.1f ms asked), up to %u bytes",
            pa_stream_get_index(stream_.get()), chosen->fragsize, double(reported_.count()) / 1000,
            double(asked_.count()) / 1000, chosen->maxlength);
}

// Where the stream records from now, as the server says, and whether that device sleeps.
void CaptureStream::logDevice(const char* what) const {
    const char* device = pa_stream_get_device_name(stream_.get());
    qCDebug(log::capture, "stream %u %s %s (source %u)%s", pa_stream_get_index(stream_.get()), what,
            device ? device : "?", pa_stream_get_device_index(stream_.get()),
            pa_stream_is_suspended(stream_.get()) == 1 ? ", which is suspended" : "");
}

bool CaptureStream::askClock() {
    if (clock_ || !stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return true;
    clock_.reset(pa_stream_update_timing_info(stream_.get(), &CaptureStream::onClock, this));
    return bool(clock_);
}

std::optional<double> CaptureStream::capturedAt(std::int64_t position) const {
    if (const auto at = serverClock_.capturedAt(double(position))) return at;
    pa_usec_t usec = 0;
    if (!stream_ || pa_stream_get_time(stream_.get(), &usec) < 0) return std::nullopt;
    const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    return now - (double(usec) / 1e6 - double(position) / bytesPerSecond());
}

std::size_t CaptureStream::readable() const {
    const std::size_t bytes = pa_stream_readable_size(stream_.get());
    return bytes == std::size_t(-1) ? 0 : bytes;
}

void CaptureStream::onState(pa_stream* stream, void* self) {
    auto& capture = *static_cast<CaptureStream*>(self);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        capture.logDevice("connected to");
        capture.noteFragment();
        capture.askSource();
    }
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        const int error = pa_context_errno(pa_stream_get_context(stream));
        qCDebug(log::capture, "a record stream %s: %s",
                state == PA_STREAM_FAILED ? "failed" : "was ended", pa_strerror(error));
        capture.listener_.streamFailed(streamReason(error));
    }
}

void CaptureStream::onRead(pa_stream*, std::size_t, void* self) {
    auto& capture = *static_cast<CaptureStream*>(self);
    if (capture.timed_) capture.askReport();
    capture.listener_.audioCame();
}

// Its answer comes as every timing report does, through onTiming().
void CaptureStream::askReport() {
    const Clock::time_point now = Clock::now();
    if (now < nextReport_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return;
    if (report_ && pa_operation_get_state(report_.get()) == PA_OPERATION_RUNNING) return;
    nextReport_ = now + kReportInterval;
    report_.reset(pa_stream_update_timing_info(stream_.get(), nullptr, nullptr));
    if (!report_)
        qCDebug(log::capture, "stream %u: no timing report could be asked for: %s",
                pa_stream_get_index(stream_.get()),
                pa_strerror(pa_context_errno(pa_stream_get_context(stream_.get()))));
}

// Neither PulseAudio 16 nor pipewire-pulse sends this for a record stream; should a server do
// so, its clock tells what was lost.
void CaptureStream::onOverflow(pa_stream* stream, void* self) {
    qCDebug(log::capture, "stream %u overflowed", pa_stream_get_index(stream));
    static_cast<CaptureStream*>(self)->listener_.overrunTold();
}

// The server moved the recording to another input (the default changed, a headset came).
void CaptureStream::onMoved(pa_stream*, void* self) {
    auto& capture = *static_cast<CaptureStream*>(self);
    capture.logDevice("moved to");
    capture.askSource();
}

// The events below are only told: what follows them (audio, or none) the recording sees itself.
void CaptureStream::onSuspended(pa_stream* stream, void*) {
    qCDebug(log::capture, "stream %u: its source %s", pa_stream_get_index(stream),
            pa_stream_is_suspended(stream) == 1 ? "was suspended" : "woke up");
}

void CaptureStream::onStarted(pa_stream* stream, void*) {
    qCDebug(log::capture, "stream %u started", pa_stream_get_index(stream));
}

void CaptureStream::onUnderflow(pa_stream* stream, void*) {
    qCDebug(log::capture, "stream %u underflowed", pa_stream_get_index(stream));
}

// The server changed the buffer by itself, as after a move.
void CaptureStream::onBufferChanged(pa_stream*, void* self) {
    static_cast<CaptureStream*>(self)->noteFragment();
}

// Each timing report the server sends, asked for or kept current by it: which byte it was
// capturing when it took the report. That is the write index (what it has queued for this
// process) and what the device holds still, less, for an output's monitor, what the output holds
// before it plays: that sound is heard, and so captured by a microphone, only then. The report's
// timestamp is the server's own, on the wall clock, which is taken over to the steady clock.
void CaptureStream::onTiming(pa_stream* stream, void* self) {
    auto& capture = *static_cast<CaptureStream*>(self);
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    if (!info || info->write_index_corrupt) return;
    const double position = capture.serverClock_.toldByServer(
        double(info->timestamp.tv_sec) + double(info->timestamp.tv_usec) / 1e6,
        double(info->write_index), double(info->source_usec) / 1e6, double(info->sink_usec) / 1e6);
    qCDebug(log::capture,
            "timing of stream %u: byte %.0f captured at %.6f (write index %lld, device %.3f ms, "
            "output %.3f ms), %zu reports, rate %.3f/s",
            pa_stream_get_index(stream), position, *capture.serverClock_.capturedAt(position),
            static_cast<long long>(info->write_index), double(info->source_usec) / 1e3,
            double(info->sink_usec) / 1e3, capture.serverClock_.reports(),
            capture.serverClock_.rate());
}

void CaptureStream::onClock(pa_stream* stream, int success, void* self) {
    auto& capture = *static_cast<CaptureStream*>(self);
    // The operation ends when this returns; only our reference goes.
    pa_operation_unref(capture.clock_.release());
    ServerTiming timing;
    timing.at = Clock::now();
    pa_usec_t usec = 0;
    if (!success || pa_stream_get_time(stream, &usec) < 0) return capture.listener_.clockRead({});
    timing.frame = double(usec) * capture.spec_.rate / 1e6;
    if (const pa_timing_info* info = pa_stream_get_timing_info(stream)) {
        if (!info->read_index_corrupt) timing.readIndex = info->read_index;
        if (!info->write_index_corrupt) timing.writeIndex = info->write_index;
    }
    if (const pa_buffer_attr* buffer = pa_stream_get_buffer_attr(stream)) {
        timing.maxLength = std::int64_t(buffer->maxlength);
        timing.fragment = std::int64_t(buffer->fragsize);
    }
    if (const pa_timing_info* info = pa_stream_get_timing_info(stream))
        qCDebug(log::capture,
                "stream %u clock: frame %.0f, read index %lld, write index %lld, source latency "
                "%llu us, sink latency %llu us, transport %llu us",
                pa_stream_get_index(stream), timing.frame, static_cast<long long>(info->read_index),
                static_cast<long long>(info->write_index),
                static_cast<unsigned long long>(info->source_usec),
                static_cast<unsigned long long>(info->sink_usec),
                static_cast<unsigned long long>(info->transport_usec));
    capture.listener_.clockRead(timing);
}

// The name the server gives the input being recorded; a question still open is replaced.
void CaptureStream::askSource() {
    source_.reset(pa_context_get_source_info_by_index(pa_stream_get_context(stream_.get()),
                                                      pa_stream_get_device_index(stream_.get()),
                                                      &CaptureStream::onSource, this));
}

void CaptureStream::onSource(pa_context*, const pa_source_info* info, int last, void* self) {
    auto& capture = *static_cast<CaptureStream*>(self);
    if (last) {
        // The operation ends when this returns; only our reference goes.
        pa_operation_unref(capture.source_.release());
        return;
    }
    const QString name = QString::fromUtf8(info->description ? info->description : info->name);
    if (name == capture.inputName_) return;
    capture.inputName_ = name;
    capture.listener_.inputNamed(name);
}

}  // namespace velmora::audio
