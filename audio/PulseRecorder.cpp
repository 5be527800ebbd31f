#include "PulseRecorder.h"

#include <poll.h>
#include <pulse/channelmap.h>
#include <pulse/error.h>
#include <pulse/sample.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Levels.h"
#include "PulseHandles.h"
#include "Timeline.h"
#include "base/Log.h"
#include "storage/WavWriter.h"

namespace velmora::audio {

using storage::AudioFormat;
using storage::WavWriter;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The file's header is brought up to date and synced this often, so a crash loses at most this.
constexpr auto kCheckpointInterval = 2s;
// How long a stop waits for the audio the server still owes up to the click.
constexpr auto kTailLimit = 500ms;
// How long a cut waits for the server's clock before it is placed by the last delivery instead.
constexpr auto kClockLimit = 200ms;
// The capture fragment. Small until the first audio, because PipeWire with the default attributes
// sends it only after about 2 s, and again while a click waits for the audio up to it (a stop's
// tail, the last audio before a pause). While the input's levels are shown, small enough that
// they follow it within 100 ms; otherwise the cheapest flow (PulseRecorder.h).
constexpr pa_usec_t kFirstFragmentUsec = 20000;
constexpr pa_usec_t kLevelsFragmentUsec = 40000;
constexpr pa_usec_t kFragmentUsec = PulseRecorder::kFragmentMs * PA_USEC_PER_MSEC;
// PulseAudio sends a sink's monitor every period of the sink, 10 ms or so, whatever fragment is
// asked for, and holds back what follows 16 pieces a client has not taken yet: pieces no larger
// than a third of the fragment are left to gather at the server, up to this many at a time.
constexpr pa_usec_t kGatherPieces = 8;
// The longest delivery interval that counts for the silent-input limit, so that a source whose
// deliveries stop is told within seconds even after one large block (a backlog after a stall).
constexpr pa_usec_t kLongestIntervalUsec = 4000000;
// Audio lost while the reader was behind: a sign of it is a delivery later than this beyond what
// the source's interval explains; then the server's clock decides. A loss shorter than the floor,
// or than the drift two clocks may have had since the last look, is not told from drift.
constexpr double kLateSeconds = 0.5;
constexpr double kLossFloorSeconds = 0.25;
constexpr double kOverrunFloorSeconds = 0.1;
constexpr double kClockDrift = 200e-6;
// While the server's clock is asked after such a sign, reading waits (the lost audio goes in
// before what comes after it), unless this much has come meanwhile.
constexpr std::size_t kLossHoldBytes = 1 << 20;
constexpr auto kLossCheckSpacing = 1s;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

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

// What the UI thread hands to the recorder's thread, and the loop that thread runs.
struct PulseRecorder::Shared {
    struct Start {
        AudioFormat format;
        base::UniqueFd file;
        std::uint64_t generation;
    };
    struct Cut {
        CutKind kind;
        Clock::time_point at;      // the click
        std::uint64_t generation;  // the recording it was meant for
    };

    base::UniqueFd wake;  // eventfd that the loop watches; written after every request
    MainloopPtr loop;

    std::mutex mutex;  // guards what follows; held only to hand over
    std::optional<Start> start;
    std::vector<Cut> cuts;
    bool quit = false;
    bool levelsChanged = false;  // levelsWanted changed since the thread last looked
    // What the thread shows of the recording that runs: the levels gather peaks and clips until
    // levels() takes them, so a meter that looks less often than audio comes misses none.
    InputLevels levels;
    bool levelsTaken = true;
    QString inputName;

    std::atomic<bool> levelsWanted{false};

    std::uint64_t generation = 0;  // UI thread only: the recording last asked for
    // The recorder's thread only: until when the poll leaves the server's deliveries waiting.
    Clock::time_point gatherUntil;

    template <typename Change>
    void post(Change&& change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        const std::uint64_t one = 1;
        // Fails only when the counter is full, and then a wake-up is pending anyway.
        [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
    }

    // The mainloop's poll. While deliveries may gather, it first waits on the wake-up alone, so
    // that a request still ends the wait at once, and then looks at everything.
    static int poll(pollfd* fds, unsigned long count, int timeoutMs, void* self) {
        auto& shared = *static_cast<Shared*>(self);
        const Clock::time_point now = Clock::now();
        if (timeoutMs != 0 && shared.gatherUntil > now) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(shared.gatherUntil - now).count();
            const int wait =
                timeoutMs < 0 ? int(left) : int(std::min<std::int64_t>(left, timeoutMs));
            pollfd wake{shared.wake.get(), POLLIN, 0};
            if (::poll(&wake, 1, wait) != 0) {
                timeoutMs = 0;  // a request, or a signal: the loop turns now
            } else if (timeoutMs > 0) {
                const auto waited =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - now)
                        .count();
                timeoutMs = int(std::max<std::int64_t>(0, timeoutMs - waited));
            }
        }
        return ::poll(fds, nfds_t(count), timeoutMs);
    }

    static void onWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void*) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
    }
};

// One recording on the recorder's thread: its connection, record stream and file.
class PulseRecorder::Capture {
  public:
    Capture(PulseRecorder& owner, const AudioFormat& format, std::uint64_t generation,
            std::unique_ptr<WavWriter> writer)
        : owner_(owner),
          format_(format),
          generation_(generation),
          writer_(std::move(writer)),
          timeline_(format.frameBytes()),
          startDeadline_(Clock::now() + std::chrono::milliseconds(kStartTimeoutMs)) {
        spec_.format = format.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
        spec_.rate = std::uint32_t(format.sampleRate);
        spec_.channels = std::uint8_t(format.channels);
    }

    std::uint64_t generation() const { return generation_; }

    void connect(pa_mainloop_api* api) {
        ProplistPtr properties(pa_proplist_new());
        pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "Velmora");
        pa_proplist_sets(properties.get(), PA_PROP_MEDIA_ROLE, "production");
        context_.reset(pa_context_new_with_proplist(api, "Velmora", properties.get()));
        if (!context_) return fail(QStringLiteral("连接不上声音服务器"));
        pa_context_set_state_callback(context_.get(), &Capture::onContextState, this);
        if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            fail(reasonFor(pa_context_errno(context_.get()), false));
    }

    void cut(CutKind kind, Clock::time_point at) {
        if (!holdingForClock()) holdSince_ = Clock::now();
        cuts_.push_back({kind, at});
        if (kind == CutKind::Stop && !stopping_) {
            stopping_ = true;
            stopAskedAt_ = Clock::now();
        }
        updateFragments();
        askClock();
    }

    // The recorder goes: a recording that runs ends as at a stop, with its tail, but tells
    // nobody.
    // Silence is counted afresh whenever a meter starts or stops showing the levels.
    void levelsWantedChanged() {
        silentFrames_ = 0;
        updateFragments();
    }

    void quit() {
        quit_ = true;
        if (running_ && !stopping_) cut(CutKind::Stop, Clock::now());
    }

    // Called after each turn of the loop: whether the capture is over.
    bool over(Clock::time_point now) {
        if (!fault_.isEmpty() || (quit_ && !running_)) return true;
        if (holdingForClock() && now >= holdSince_ + kClockLimit) {
            clockUnknown();
            if (!fault_.isEmpty()) return true;
        }
        if (!running_) return now >= startDeadline_;
        if (stopping_) return timeline_.complete() || now >= stopAskedAt_ + kTailLimit;
        if (now - lastData_ >= silentLimit()) {
            // Once more round the loop without waiting first: after this thread stood still
            // (a stopped process, a slow disk) the poll that woke it may have reported no
            // audio, while the server has been sending it all along.
            if (!lookedAgain_) {
                lookedAgain_ = true;
                return false;
            }
            const double limit = std::round(seconds(silentLimit()) * 10) / 10;
            fail(QStringLiteral("录音设备 %1 秒没有送来声音").arg(limit));
            return true;
        }
        return false;
    }

    // How long the loop may sleep before over() must look again; -1 for as long as it likes.
    int timeoutUsec(Clock::time_point now) const {
        Clock::time_point next = !running_   ? startDeadline_
                                 : stopping_ ? stopAskedAt_ + kTailLimit
                                             : lastData_ + silentLimit();
        if (holdingForClock()) next = std::min(next, holdSince_ + kClockLimit);
        if (lookedAgain_) next = now;
        const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
        return int(std::clamp<std::int64_t>(usec + 1, 0, INT_MAX));
    }

    // Until when the server's pieces may gather before the loop takes them: about a fragment
    // from the last, while the server sends pieces much smaller than that. The epoch while audio
    // up to a click is owed, or lost audio is measured, or the pieces are as large as asked, or
    // once the server was seen to hold pieces back while they gathered (PipeWire sends the next
    // only when the last is taken), where gathering would only fall behind.
    Clock::time_point gatherUntil(Clock::time_point now) {
        if (piecesTaken_ > 0) {
            // One piece after a wait long enough for several, and less than half the time since
            // the take before.
            if (gatherUsec_ > 0 && piecesTaken_ == 1 &&
                double(bytesTaken_) <
                    seconds(now - lastTake_) * double(pa_bytes_per_second(&spec_)) / 2)
                heldBack_ = true;
            lastTake_ = now;
            piecesTaken_ = 0;
            bytesTaken_ = 0;
        }
        gatherUsec_ = 0;
        // The fragment both asked for and chosen by the server: a change asked for is not
        // carried out yet, and a server that chose smaller pieces has buffers to match.
        const pa_usec_t fragment = std::min(fragmentUsec_, reportedFragmentUsec_);
        const pa_usec_t piece = *std::max_element(pieces_.begin(), pieces_.end());
        if (!running_ || stopping_ || holdingForClock() || timeline_.owesPause() ||
            !fault_.isEmpty() || heldBack_ || piece == 0 || 3 * piece > fragment)
            return {};
        gatherUsec_ = std::min(fragment, kGatherPieces * piece);
        return lastDelivery_ + std::chrono::microseconds(gatherUsec_);
    }

    // Closes the stream and the file, and tells how the recording ended.
    void end() {
        timing_.reset();
        source_.reset();
        stream_.reset();
        context_.reset();
        if (!writer_->finish() && !diskFault_) diskFail();
        owner_.written_ = running_ ? writer_->dataBytes() : 0;
        {
            std::lock_guard lock(owner_.shared_->mutex);
            owner_.shared_->levels = {};
            owner_.shared_->inputName.clear();
        }
        owner_.phase_ = Phase::Idle;
        if (quit_) return;
        if (!inputName_.isEmpty()) emit owner_.inputChanged(QString());
        if (!running_)
            emit owner_.startFailed(fault_.isEmpty() ? QStringLiteral("录音设备 5 秒内没有送来声音")
                                                     : fault_);
        else if (stopping_ && !diskFault_)
            emit owner_.stopped();
        else
            emit owner_.faulted(fault_);
    }

    void fail(const QString& reason) {
        if (fault_.isEmpty()) fault_ = reason;
    }

  private:
    struct Cut {
        CutKind kind;
        Clock::time_point at;
    };
    // The server's clock at a moment: the frame being captured then.
    struct Anchor {
        Clock::time_point at;
        double frame;
    };

    static void onContextState(pa_context* context, void* self) {
        auto& capture = *static_cast<Capture*>(self);
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY:
                capture.ready_ = true;
                capture.openStream();
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                capture.fail(reasonFor(pa_context_errno(context), capture.ready_));
                break;
            default:
                break;
        }
    }

    void openStream() {
        pa_channel_map map;
        pa_channel_map_init_auto(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT);
        ProplistPtr properties(pa_proplist_new());
        pa_proplist_sets(properties.get(), PA_PROP_MEDIA_ROLE, "production");
        stream_.reset(
            pa_stream_new_with_proplist(context_.get(), "录音", &spec_, &map, properties.get()));
        if (!stream_) return fail(reasonFor(pa_context_errno(context_.get()), false));
        pa_stream_set_state_callback(stream_.get(), &Capture::onStreamState, this);
        pa_stream_set_read_callback(stream_.get(), &Capture::onRead, this);
        pa_stream_set_overflow_callback(stream_.get(), &Capture::onOverflow, this);
        pa_stream_set_moved_callback(stream_.get(), &Capture::onMoved, this);
        fragmentUsec_ = kFirstFragmentUsec;
        const pa_buffer_attr attributes = fragments(fragmentUsec_);
        if (pa_stream_connect_record(stream_.get(), nullptr, &attributes,
                                     PA_STREAM_ADJUST_LATENCY) < 0)
            fail(reasonFor(pa_context_errno(context_.get()), false));
    }

    pa_buffer_attr fragments(pa_usec_t usec) const {
        pa_buffer_attr attributes;
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = std::uint32_t(-1);
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(pa_usec_to_bytes(usec, &spec_));
        return attributes;
    }

    // The fragment this moment needs: small while audio up to a click is owed, large otherwise.
    void updateFragments() {
        const bool owed = !running_ || stopping_ || !cuts_.empty() || timeline_.owesPause();
        const pa_usec_t wanted = owed                                  ? kFirstFragmentUsec
                                 : owner_.shared_->levelsWanted.load() ? kLevelsFragmentUsec
                                                                       : kFragmentUsec;
        if (wanted != fragmentUsec_) setFragments(wanted);
    }

    void setFragments(pa_usec_t usec) {
        fragmentUsec_ = usec;
        if (!stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return;
        const pa_buffer_attr attributes = fragments(usec);
        // The server carries it out; its answer only tells what fragment it chose.
        if (pa_operation* done = pa_stream_set_buffer_attr(
                stream_.get(), &attributes,
                [](pa_stream*, int, void* self) { static_cast<Capture*>(self)->noteFragment(); },
                this))
            pa_operation_unref(done);
    }

    // The fragment the server chose, which the silent-input limit allows for.
    void noteFragment() {
        const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream_.get());
        if (attributes) reportedFragmentUsec_ = pa_bytes_to_usec(attributes->fragsize, &spec_);
    }

    static void onStreamState(pa_stream* stream, void* self) {
        auto& capture = *static_cast<Capture*>(self);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            capture.noteFragment();
            capture.askSource();
        }
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            const int error = pa_context_errno(capture.context_.get());
            capture.fail(error == PA_ERR_NOENTITY || error == PA_ERR_KILLED
                             ? reasonFor(error, true)
                             : QStringLiteral("录音输入断开了"));
        }
    }

    // The server moved the recording to another input (the default changed, a headset came).
    static void onMoved(pa_stream*, void* self) { static_cast<Capture*>(self)->askSource(); }

    // The name the server gives the input being recorded; a question still open is replaced.
    void askSource() {
        source_.reset(pa_context_get_source_info_by_index(
            context_.get(), pa_stream_get_device_index(stream_.get()), &Capture::onSource, this));
    }

    static void onSource(pa_context*, const pa_source_info* info, int last, void* self) {
        auto& capture = *static_cast<Capture*>(self);
        if (last) {
            // The operation ends when this returns; only our reference goes.
            pa_operation_unref(capture.source_.release());
            return;
        }
        const QString name = QString::fromUtf8(info->description ? info->description : info->name);
        if (name == capture.inputName_) return;
        capture.inputName_ = name;
        {
            std::lock_guard lock(capture.owner_.shared_->mutex);
            capture.owner_.shared_->inputName = name;
        }
        emit capture.owner_.inputChanged(name);
    }

    // Neither PulseAudio 16 nor pipewire-pulse sends this for a record stream; should a server
    // do so, its clock tells what was lost.
    static void onOverflow(pa_stream*, void* self) {
        auto& capture = *static_cast<Capture*>(self);
        qCWarning(log::audio, "the sound server reports an overrun of the recording");
        capture.checkForLoss(true);
    }

    static void onRead(pa_stream*, std::size_t, void* self) {
        auto& capture = *static_cast<Capture*>(self);
        capture.lastData_ = Clock::now();
        capture.lookedAgain_ = false;
        capture.checkForLoss(false);
        capture.drain();
    }

    bool holdingForClock() const { return !cuts_.empty() || lossCheck_; }

    // Reading waits while a cut is not placed yet, or while a loss is being measured.
    bool holding() const {
        return !cuts_.empty() ||
               (lossCheck_ && pa_stream_readable_size(stream_.get()) < kLossHoldBytes);
    }

    // Takes everything that has come, unless reading waits.
    void drain() {
        if (!stream_ || !fault_.isEmpty() || holding()) return;
        std::size_t burst = 0;
        // Levels only while something shows them: measuring every sample is a sixth of what
        // recording costs this thread otherwise.
        const bool measuring = owner_.shared_->levelsWanted.load(std::memory_order_relaxed);
        BlockLevels heard;
        std::size_t largest = 0;
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream_.get(), &data, &bytes) < 0)
                return fail(QStringLiteral("录音输入断开了"));
            if (bytes == 0) break;  // nothing more has come
            const auto* audio = static_cast<const std::uint8_t*>(data);
            if (measuring) listen(audio, bytes, heard);
            largest = std::max(largest, bytes);
            ++piecesTaken_;
            // A hole the server left is silence in the file, so the frames keep their numbers.
            timeline_.deliver(audio, bytes,
                              [this](const std::uint8_t* d, std::size_t n) { write(d, n); });
            pa_stream_drop(stream_.get());
            burst += bytes;
        }
        if (burst == 0) return;
        bytesTaken_ += burst;
        if (measuring) publish(heard);
        delivered(burst, largest);
    }

    // Adds a part of a delivery to what the delivery sounds like: all that comes counts, paused
    // or not, from its first whole frame.
    void listen(const std::uint8_t* data, std::size_t bytes, BlockLevels& heard) const {
        const auto frame = std::size_t(format_.frameBytes());
        const std::size_t skip = (frame - std::size_t(timeline_.serverPosition()) % frame) % frame;
        if (bytes <= skip) return;
        const BlockLevels part = data ? measureLevels(data + skip, bytes - skip, format_)
                                      : BlockLevels{{},
                                                    {},
                                                    std::int64_t((bytes - skip) / frame),
                                                    std::int64_t((bytes - skip) / frame)};
        for (std::size_t c = 0; c < heard.peak.size(); ++c) {
            heard.peak[c] = std::max(heard.peak[c], part.peak[c]);
            heard.clipped[c] = heard.clipped[c] || part.clipped[c];
        }
        heard.silentFrames =
            part.silentFrames == part.frames ? heard.silentFrames + part.frames : part.silentFrames;
        heard.frames += part.frames;
    }

    void publish(const BlockLevels& heard) {
        silentFrames_ =
            heard.silentFrames == heard.frames ? silentFrames_ + heard.frames : heard.silentFrames;
        InputLevels levels;
        levels.channels = format_.channels;
        levels.peak = heard.peak;
        levels.clipped = heard.clipped;
        levels.silentSeconds = double(silentFrames_) / spec_.rate;
        levels.serial = ++serial_;
        std::lock_guard lock(owner_.shared_->mutex);
        InputLevels& shown = owner_.shared_->levels;
        if (!std::exchange(owner_.shared_->levelsTaken, false)) {
            for (std::size_t c = 0; c < levels.peak.size(); ++c) {
                levels.peak[c] = std::max(levels.peak[c], shown.peak[c]);
                levels.clipped[c] = levels.clipped[c] || shown.clipped[c];
            }
        }
        shown = levels;
    }

    // Into the file: audio, or silence where data is null.
    void write(const std::uint8_t* data, std::size_t bytes) {
        if (diskFault_) return;
        if (!(data ? writer_->append(data, bytes) : appendSilence(bytes))) diskFail();
    }

    bool appendSilence(std::size_t bytes) {
        if (silence_.empty())
            silence_.assign(std::size_t(64) << 10, spec_.format == PA_SAMPLE_U8 ? 0x80 : 0);
        while (bytes > 0) {
            const std::size_t n = std::min(bytes, silence_.size());
            if (!writer_->append(silence_.data(), n)) return false;
            bytes -= n;
        }
        return true;
    }

    void diskFail() {
        diskFault_ = true;
        fail(QStringLiteral("无法写入磁盘（%1）").arg(writer_->reason()));
    }

    // `burst` bytes came, the largest piece of them `largest`.
    void delivered(std::size_t burst, std::size_t largest) {
        const Clock::time_point now = Clock::now();
        lastDelivery_ = now;
        lastDeliveredFrame_ = double(timeline_.serverPosition() / format_.frameBytes());
        pieces_[burstCount_ % pieces_.size()] = pa_bytes_to_usec(largest, &spec_);
        // The interval this source delivers in: what a delivery holds, as the median of the
        // last few (a backlog taken at once after a stall is not the source's way), or the
        // fragment the stream reports, whichever is longer.
        bursts_[burstCount_++ % bursts_.size()] = pa_bytes_to_usec(burst, &spec_);
        std::array<pa_usec_t, 5> recent = bursts_;
        const std::size_t known = std::min(burstCount_, recent.size());
        std::nth_element(recent.begin(), recent.begin() + known / 2, recent.begin() + known);
        intervalUsec_ =
            std::min(std::max(recent[known / 2], reportedFragmentUsec_), kLongestIntervalUsec);
        owner_.written_ = writer_->dataBytes();
        if (!fault_.isEmpty()) return;
        if (!running_) {
            running_ = true;
            startedAt_ = lastCheckpoint_ = now;
            Phase starting = Phase::Starting;
            owner_.phase_.compare_exchange_strong(starting, Phase::Recording);
            updateFragments();
            askClock();  // where the server's clock stands, to tell lost audio by later
            emit owner_.started();
            return;
        }
        updateFragments();
        if (now - lastCheckpoint_ >= kCheckpointInterval) {
            lastCheckpoint_ = now;
            if (!writer_->checkpoint()) diskFail();
        }
    }

    Clock::duration silentLimit() const {
        return std::max<Clock::duration>(std::chrono::milliseconds(kSilentTimeoutMs),
                                         std::chrono::microseconds(2 * intervalUsec_));
    }

    // A delivery much later than the source's interval explains, or the server's word: audio may
    // have been lost while this thread was held up. The server's clock will tell.
    void checkForLoss(bool told) {
        if (!stream_ || !anchor_ || lossCheck_ || !running_) return;
        const Clock::time_point now = Clock::now();
        if (!told && now - lastLossCheck_ < kLossCheckSpacing) return;
        if (!told) {
            const double rate = spec_.rate;
            const double elapsed = seconds(now - anchor_->at);
            const double interval =
                double(std::max({intervalUsec_, fragmentUsec_, gatherUsec_})) / 1e6;
            const double slack = (2 * interval + kLateSeconds + kClockDrift * elapsed) * rate;
            const double behind = anchor_->frame + elapsed * rate -
                                  double(timeline_.serverPosition()) / format_.frameBytes();
            // What has come but not been taken yet counts too; asked only when it could matter.
            if (behind <= slack ||
                behind - double(pa_stream_readable_size(stream_.get())) / format_.frameBytes() <=
                    slack)
                return;
        }
        if (!holdingForClock()) holdSince_ = now;
        lossCheck_ = true;
        lastLossCheck_ = now;
        askClock();
    }

    void askClock() {
        if (timing_ || !stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return;
        timing_.reset(pa_stream_update_timing_info(stream_.get(), &Capture::onClock, this));
        if (!timing_) clockUnknown();
    }

    static void onClock(pa_stream* stream, int success, void* self) {
        auto& capture = *static_cast<Capture*>(self);
        // The operation ends when this returns; only our reference goes.
        pa_operation_unref(capture.timing_.release());
        const Clock::time_point now = Clock::now();
        pa_usec_t usec = 0;
        if (!success || pa_stream_get_time(stream, &usec) < 0) return capture.clockUnknown();
        const double frame = double(usec) * capture.spec_.rate / 1e6;
        capture.account(frame, now);
        capture.placeCuts(frame, now);
        capture.lossCheck_ = false;
        capture.drain();
    }

    void clockUnknown() {
        const Clock::time_point now = Clock::now();
        placeCuts(estimatedFrame(now), now);
        lossCheck_ = false;
        drain();
    }

    // Audio the server lost while this thread was behind goes into the file as silence.
    void account(double frame, Clock::time_point now) {
        const pa_timing_info* info = pa_stream_get_timing_info(stream_.get());
        if (info && !info->read_index_corrupt) {
            // PipeWire skips ahead and counts what it skipped: its read index ran past ours.
            const std::int64_t ahead = info->read_index - timeline_.serverPosition();
            // No more than the time recorded; a larger jump is not a skip.
            const double most = (seconds(now - startedAt_) + 1) * pa_bytes_per_second(&spec_);
            if (ahead >= format_.frameBytes() && double(ahead) <= most) {
                logLoss(ahead);
                timeline_.skip(std::size_t(ahead),
                               [this](const std::uint8_t* d, std::size_t n) { write(d, n); });
            }
        }
        if (anchor_ && info && !info->write_index_corrupt && !info->read_index_corrupt) {
            // PulseAudio drops it before counting: its clock fell behind the steady one. A
            // source that delivers in blocks moves its clock in steps of up to two intervals,
            // unless more is waiting for this reader than the server can hold: then it dropped.
            const double elapsed = seconds(now - anchor_->at);
            const double lag = anchor_->frame + elapsed * spec_.rate - frame;
            const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(stream_.get());
            const bool overrun = attributes && info->write_index - info->read_index +
                                                       2 * std::int64_t(attributes->fragsize) >=
                                                   std::int64_t(attributes->maxlength);
            const double steps = overrun ? 0 : 2 * double(intervalUsec_) / 1e6;
            const double floor = overrun ? kOverrunFloorSeconds : kLossFloorSeconds;
            if (lag > (steps + floor + kClockDrift * elapsed) * spec_.rate) {
                const std::int64_t bytes = std::llround(lag) * format_.frameBytes();
                logLoss(bytes);
                timeline_.lose(info->write_index, bytes);
            }
        }
        anchor_ = Anchor{now, frame};
    }

    void logLoss(std::int64_t bytes) {
        qCWarning(log::audio,
                  "the recording fell behind and the sound server lost %lld bytes (%.3f s) of the "
                  "input; silence takes their place",
                  static_cast<long long>(bytes),
                  double(bytes) / double(pa_bytes_per_second(&spec_)));
    }

    // Where the server's clock stands by the last delivery, for when it cannot be asked.
    double estimatedFrame(Clock::time_point now) const {
        if (lastDelivery_ == Clock::time_point{}) return 0;
        return lastDeliveredFrame_ + seconds(now - lastDelivery_) * spec_.rate;
    }

    // Places the waiting cuts, `frame` being the server's frame at `now`: each click is that
    // much earlier.
    void placeCuts(double frame, Clock::time_point now) {
        for (const Cut& cut : cuts_) {
            const auto at = std::int64_t(std::llround(frame - seconds(now - cut.at) * spec_.rate));
            switch (cut.kind) {
                case CutKind::Pause:
                    timeline_.pause(at);
                    break;
                case CutKind::Resume:
                    timeline_.resume(at);
                    break;
                case CutKind::Stop:
                    timeline_.stop(at);
                    break;
            }
        }
        cuts_.clear();
        updateFragments();
    }

    PulseRecorder& owner_;
    AudioFormat format_;
    pa_sample_spec spec_{};
    std::uint64_t generation_;
    std::unique_ptr<WavWriter> writer_;
    Timeline timeline_;
    std::vector<std::uint8_t> silence_;

    Clock::time_point startDeadline_, lastData_, lastCheckpoint_, stopAskedAt_;
    Clock::time_point lastDelivery_, startedAt_, lastLossCheck_;
    Clock::time_point holdSince_;  // when reading began to wait for the server's clock
    double lastDeliveredFrame_ = 0;
    pa_usec_t intervalUsec_ = 0;         // the delivery interval shown or reported
    std::array<pa_usec_t, 5> pieces_{};  // the largest piece of each of the last deliveries
    pa_usec_t gatherUsec_ = 0;           // how long pieces may gather at the server now
    Clock::time_point lastTake_;         // the loop turn that last took audio
    std::size_t bytesTaken_ = 0;         // since then, and in how many pieces
    std::size_t piecesTaken_ = 0;
    bool heldBack_ = false;              // the server held pieces back while they gathered
    std::array<pa_usec_t, 5> bursts_{};  // what the last deliveries held
    std::size_t burstCount_ = 0;
    pa_usec_t fragmentUsec_ = 0;          // asked for last
    pa_usec_t reportedFragmentUsec_ = 0;  // what the server chose
    std::vector<Cut> cuts_;               // not placed yet, in the order of the clicks
    std::optional<Anchor> anchor_;
    bool lossCheck_ = false;
    bool lookedAgain_ = false;  // the silent-input limit passed; the loop looks once more
    bool ready_ = false;        // the context was ready once
    bool running_ = false;      // past the first audio
    bool stopping_ = false;
    bool quit_ = false;
    bool diskFault_ = false;
    QString fault_;  // why the capture ended by itself, or why it did not start

    std::int64_t silentFrames_ = 0;  // of digital silence, up to the last delivery
    std::uint64_t serial_ = 0;       // deliveries so far
    QString inputName_;

    ContextPtr context_;
    StreamPtr stream_;
    OperationPtr timing_;  // the server's clock, asked for
    OperationPtr source_;  // the input's name, asked for
};

PulseRecorder::PulseRecorder(QObject* parent)
    : Recorder(parent), shared_(std::make_unique<Shared>()) {}

PulseRecorder::~PulseRecorder() {
    if (!thread_.joinable()) return;
    shared_->post([&] { shared_->quit = true; });
    thread_.join();
}

bool PulseRecorder::launch() {
    if (thread_.joinable()) return true;
    shared_->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    shared_->loop.reset(pa_mainloop_new());
    if (!shared_->wake || !shared_->loop) return false;
    pa_mainloop_api* api = pa_mainloop_get_api(shared_->loop.get());
    if (!api->io_new(api, shared_->wake.get(), PA_IO_EVENT_INPUT, &Shared::onWake, nullptr))
        return false;
    pa_mainloop_set_poll_func(shared_->loop.get(), &Shared::poll, shared_.get());
    thread_ = std::thread([this] { run(); });
    return true;
}

void PulseRecorder::start(const AudioFormat& format, base::UniqueFd file) {
    if (phase_.load() != Phase::Idle) {
        emit startFailed(QStringLiteral("上一段录音还没有结束"));
        return;
    }
    if (!format.supported()) {
        emit startFailed(QStringLiteral("不支持这种录音格式"));
        return;
    }
    if (!launch()) {
        emit startFailed(QStringLiteral("内存不足"));
        return;
    }
    phase_ = Phase::Starting;
    written_ = 0;
    shared_->post([&] {
        shared_->start = Shared::Start{format, std::move(file), ++shared_->generation};
    });
}

bool PulseRecorder::cut(Phase from, Phase to, CutKind kind) {
    const Clock::time_point at = Clock::now();
    if (!phase_.compare_exchange_strong(from, to)) return false;
    shared_->post([&] { shared_->cuts.push_back({kind, at, shared_->generation}); });
    return true;
}

bool PulseRecorder::pause() { return cut(Phase::Recording, Phase::Paused, CutKind::Pause); }

bool PulseRecorder::resume() { return cut(Phase::Paused, Phase::Recording, CutKind::Resume); }

bool PulseRecorder::stop() {
    return cut(Phase::Recording, Phase::Stopping, CutKind::Stop) ||
           cut(Phase::Paused, Phase::Stopping, CutKind::Stop);
}

bool PulseRecorder::isRecording() const { return phase_.load() == Phase::Recording; }

std::int64_t PulseRecorder::recordedLength() const { return written_.load(); }

InputLevels PulseRecorder::levels() const {
    std::lock_guard lock(shared_->mutex);
    shared_->levelsTaken = true;
    return shared_->levels;
}

void PulseRecorder::setLevelsWanted(bool wanted) {
    if (shared_->levelsWanted.exchange(wanted) == wanted || !thread_.joinable()) return;
    // A meter that comes back sees nothing from before it went.
    shared_->post([&] {
        shared_->levelsChanged = true;
        shared_->levels = {};
        shared_->levelsTaken = true;
    });
}

QString PulseRecorder::inputName() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->inputName;
}

void PulseRecorder::run() {
    pa_mainloop* loop = shared_->loop.get();
    pa_mainloop_api* api = pa_mainloop_get_api(loop);
    std::unique_ptr<Capture> capture;
    bool quit = false;
    for (;;) {
        std::optional<Shared::Start> start;
        std::vector<Shared::Cut> cuts;
        bool levelsChanged = false;
        {
            std::lock_guard lock(shared_->mutex);
            start = std::exchange(shared_->start, std::nullopt);
            cuts.swap(shared_->cuts);
            quit = quit || shared_->quit;
            levelsChanged = std::exchange(shared_->levelsChanged, false);
        }
        // Cuts come before a start: those taken with one were meant for the recording before.
        for (const Shared::Cut& cut : cuts)
            if (capture && cut.generation == capture->generation()) capture->cut(cut.kind, cut.at);
        if (start) {
            QString reason;
            auto writer = WavWriter::create(std::move(start->file), start->format, reason);
            if (!writer) {
                phase_ = Phase::Idle;
                if (!quit) emit startFailed(reason);
            } else {
                capture = std::make_unique<Capture>(*this, start->format, start->generation,
                                                    std::move(writer));
                capture->connect(api);
            }
        }
        if (capture && levelsChanged) capture->levelsWantedChanged();
        if (capture && quit) capture->quit();
        if (capture && capture->over(Clock::now())) {
            capture->end();
            capture.reset();
        }
        if (quit && !capture) return;
        shared_->gatherUntil = capture ? capture->gatherUntil(Clock::now()) : Clock::time_point{};
        const int timeout = capture ? capture->timeoutUsec(Clock::now()) : -1;
        // Nothing here asks the loop to quit, so preparing it cannot fail; a failed poll (a
        // signal) is only tried again.
        if (pa_mainloop_prepare(loop, timeout) >= 0 && pa_mainloop_poll(loop) >= 0)
            pa_mainloop_dispatch(loop);
    }
}

}  // namespace velmora::audio
