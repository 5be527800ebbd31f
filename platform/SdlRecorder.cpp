#include "SdlRecorder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QFile>

#include "AudioHandles.h"
#include "SaveRecording.h"
#include "UniqueFd.h"

namespace velmora::platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often the writer moves captured audio into the file, and how often it brings the file's
// header up to date (two seeks and a small write).
constexpr auto kWriteInterval = 100ms;
constexpr auto kHeaderInterval = 2s;
// How long a stop waits for audio the server still owes up to the click.
constexpr auto kTailWait = 500ms;
// SDL 2.26 sometimes delivers nothing from a newly opened capture device (its flush of the
// paused device can go on while audio keeps coming); a device that stays silent this long is
// closed and opened again, a few times.
constexpr auto kFirstBufferWait = 300ms;
constexpr int kOpenAttempts = 3;
// A device that has delivered nothing for this long is taken to have gone silent.
constexpr auto kSilentAfter = 500ms;

bool supported(const AudioFormat& format) {
    return (format.channels == 1 || format.channels == 2) &&
           (format.bitsPerSample == 8 || format.bitsPerSample == 16) && format.sampleRate >= 1000 &&
           format.sampleRate <= 192000;
}

// The largest power of two of sample frames that lasts at most 25 ms: 16 to 23 ms at the rates
// the window offers.
Uint16 bufferFrames(int sampleRate) {
    int frames = 64;
    while (frames * 2 * 1000 <= sampleRate * 25) frames *= 2;
    return Uint16(frames);
}

// SDL 2.26's SDL_CloseAudioDevice waits for the device's thread, which waits for audio from the
// server: from a source that has gone silent (a suspended device, a stalled server) that is
// forever. Such a device is paused, so that it calls back no more, and closed on a thread of its
// own, which keeps SDL's audio subsystem up until it is done.
void closeDevice(SdlAudioDevice& device, bool silent) {
    if (!device) return;
    if (!silent) {
        device.reset();
        return;
    }
    SDL_PauseAudioDevice(device.get().id, 1);
    std::thread([device = std::move(device),
                 audio = std::make_unique<SdlAudioSubsystem>()]() mutable {
        device.reset();
        audio.reset();
    }).detach();
}

}  // namespace

// One recording while it captures. SDL's device runs from start to stop and hands full buffers
// to the callback, which keeps the frames that belong to the recording and appends them to
// `pending`; the writer thread moves them into the file.
//
// The sound server delivers audio late, by a few milliseconds up to a few hundred when the
// machine is busy, and SDL loses a buffer or more when its device is paused and resumed. So the
// device is never paused: every delivered frame is numbered by the time it was captured (frame
// n at n / rate seconds after the first buffer began), pause, resume and stop mark frame
// numbers by the clock, and the callback drops the frames between a pause and its resume and
// after the stop, however late they arrive.
struct SdlRecorder::Capture {
    struct Gap {
        std::int64_t from, to;  // frames [from, to) are not recorded
    };
    static constexpr std::int64_t kOpen = std::numeric_limits<std::int64_t>::max();

    SdlAudioSubsystem audio;  // declared first, so it outlives everything below

    int frameBytes = 0;
    int sampleRate = 0;
    Clock::time_point started;

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::uint8_t> pending;  // under mutex
    std::vector<Gap> gaps;              // under mutex; in order, the last may be open
    std::int64_t received = 0;          // under mutex; frames delivered so far
    Clock::time_point firstArrived;     // under mutex; when the first buffer came
    bool finishing = false;             // under mutex

    std::atomic<SDL_AudioDeviceID> deviceId{0};
    std::atomic<bool> failed{false};  // the device went away or the file took no more
    std::atomic<std::int64_t> written{0};
    std::atomic<Clock::rep> lastDelivery{0};

    UniqueFd fd;
    SoundFile file;
    std::thread writer;
    SdlAudioDevice device;  // declared last, so it closes before the parts its callback uses

    ~Capture() { finish(); }

    std::int64_t frameNow() const {
        const std::chrono::duration<double> since = Clock::now() - started;
        return std::int64_t(since.count() * sampleRate);
    }

    static void SDLCALL onAudio(void* userdata, Uint8* data, int length) {
        auto& self = *static_cast<Capture*>(userdata);
        if (self.failed.load()) return;
        // A device that went away is still called back, with silence.
        if (SDL_GetAudioDeviceStatus(self.deviceId.load()) == SDL_AUDIO_STOPPED) {
            self.failed = true;
            return;
        }
        self.lastDelivery = Clock::now().time_since_epoch().count();
        std::lock_guard lock(self.mutex);
        self.keep(data, length / self.frameBytes);
    }

    bool silent() const {
        return Clock::now() - Clock::time_point(Clock::duration(lastDelivery.load())) >
               kSilentAfter;
    }

    // Appends the frames of a delivered buffer that fall outside every gap. Under mutex.
    void keep(const Uint8* data, std::int64_t frames) {
        if (received == 0) firstArrived = Clock::now();
        const std::int64_t first = received, end = received + frames;
        received = end;
        std::int64_t at = first;
        auto append = [&](std::int64_t to) {
            pending.insert(pending.end(), data + (at - first) * frameBytes,
                           data + (to - first) * frameBytes);
        };
        for (const Gap& gap : gaps) {
            if (gap.to <= at) continue;
            if (gap.from >= end) break;
            if (gap.from > at) append(gap.from);
            at = std::min(gap.to, end);
            if (at == end) break;
        }
        if (at < end) append(end);
        // Gaps wholly in the past no longer matter.
        while (!gaps.empty() && gaps.front().to <= end) gaps.erase(gaps.begin());
    }

    void writeLoop() {
        std::vector<std::uint8_t> chunk;
        bool writeFailed = false;
        auto headerDue = Clock::now() + kHeaderInterval;
        for (bool last = false; !last;) {
            {
                std::unique_lock lock(mutex);
                wake.wait_for(lock, kWriteInterval, [this] { return finishing; });
                last = finishing;
                chunk.swap(pending);
            }
            if (!chunk.empty() && !writeFailed) {
                const auto size = sf_count_t(chunk.size());
                const sf_count_t put = sf_write_raw(file.get(), chunk.data(), size);
                if (put > 0) written += put;
                if (put != size) {
                    // The disk is full or the file may grow no more: keep what is there.
                    writeFailed = true;
                    failed = true;
                }
            }
            chunk.clear();
            if (!writeFailed && Clock::now() >= headerDue) {
                sf_command(file.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
                headerDue = Clock::now() + kHeaderInterval;
            }
        }
    }

    void openGap() {
        std::lock_guard lock(mutex);
        gaps.push_back({frameNow(), kOpen});
    }

    void closeGap() {
        std::lock_guard lock(mutex);
        if (!gaps.empty() && gaps.back().to == kOpen)
            gaps.back().to = std::max(gaps.back().from, frameNow());
    }

    // Waits until every frame before the open gap has been delivered, for at most kTailWait.
    void waitForTail() {
        const auto deadline = Clock::now() + kTailWait;
        while (!failed.load() && Clock::now() < deadline) {
            {
                std::lock_guard lock(mutex);
                if (gaps.empty() || gaps.back().from <= received) return;
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    // Waits for the first buffer and sets the clock by it; false if none came in time.
    bool waitForFirstBuffer() {
        const auto deadline = Clock::now() + kFirstBufferWait;
        while (!failed.load() && Clock::now() < deadline) {
            {
                std::lock_guard lock(mutex);
                if (received > 0) {
                    started = firstArrived -
                              std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(double(received) / sampleRate));
                    return true;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    bool lost() const { return SDL_GetAudioDeviceStatus(deviceId.load()) == SDL_AUDIO_STOPPED; }

    // Ends capture, writes out all that was kept and completes the file's header.
    void finish() {
        closeDevice(device, silent());
        if (!writer.joinable()) return;
        {
            std::lock_guard lock(mutex);
            finishing = true;
        }
        wake.notify_one();
        writer.join();
        file.reset();
        fd.close();
    }
};

SdlRecorder::SdlRecorder(QString temporaryDirectory)
    : temporaryDirectory_(std::move(temporaryDirectory)) {}

SdlRecorder::~SdlRecorder() { discard(); }

void SdlRecorder::discard() {
    capture_.reset();
    if (!temporaryFile_.isEmpty()) QFile::remove(temporaryFile_);
    temporaryFile_.clear();
    heldLength_ = 0;
    state_ = State::Empty;
}

bool SdlRecorder::start(const AudioFormat& format) {
    if (!supported(format)) return false;
    auto capture = std::make_unique<Capture>();
    if (!capture->audio.ok()) return false;

    capture->frameBytes = format.channels * format.bitsPerSample / 8;
    capture->sampleRate = format.sampleRate;

    // mkostemps makes the file readable and writable by its owner only.
    QByteArray path =
        QFile::encodeName(temporaryDirectory_ + QStringLiteral("/velmora-XXXXXX.wav"));
    capture->fd.reset(::mkostemps(path.data(), 4, O_CLOEXEC));
    if (!capture->fd) return false;
    const QString temporaryFile = QFile::decodeName(path);
    auto fail = [&] {
        capture.reset();
        QFile::remove(temporaryFile);
        return false;
    };

    SF_INFO info{};
    info.samplerate = format.sampleRate;
    info.channels = format.channels;
    info.format =
        SF_FORMAT_RF64 | (format.bitsPerSample == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
    capture->file.reset(sf_open_fd(capture->fd.get(), SFM_WRITE, &info, SF_FALSE));
    if (!capture->file) return fail();
    // Below 4 GiB the file is written as a RIFF WAVE file.
    sf_command(capture->file.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    Capture& live = *capture;
    live.writer = std::thread([&live] { live.writeLoop(); });

    SDL_AudioSpec want{};
    want.freq = format.sampleRate;
    want.format = format.bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = Uint8(format.channels);
    want.samples = bufferFrames(format.sampleRate);
    want.callback = &Capture::onAudio;
    want.userdata = &live;
    for (int attempt = 1;; ++attempt) {
        live.device.reset(
            SdlAudioDevice::pointer(SDL_OpenAudioDevice(nullptr, 1, &want, nullptr, 0)));
        if (!live.device) return fail();
        live.deviceId = live.device.get().id;
        SDL_PauseAudioDevice(live.deviceId, 0);
        if (live.waitForFirstBuffer()) break;
        if (live.failed.load() || live.lost() || attempt == kOpenAttempts) return fail();
        closeDevice(live.device, true);
    }

    discard();
    capture_ = std::move(capture);
    temporaryFile_ = temporaryFile;
    state_ = State::Recording;
    return true;
}

bool SdlRecorder::pause() {
    if (state_ != State::Recording) return false;
    capture_->openGap();
    state_ = State::Paused;
    return true;
}

bool SdlRecorder::resume() {
    if (state_ != State::Paused || capture_->failed.load() || capture_->lost()) return false;
    capture_->closeGap();
    state_ = State::Recording;
    return true;
}

bool SdlRecorder::stop() {
    if (state_ != State::Recording && state_ != State::Paused) return false;
    if (state_ == State::Recording) capture_->openGap();
    capture_->waitForTail();
    capture_->finish();
    heldLength_ = capture_->written.load();
    // Releases the device and SDL's audio subsystem; the file stays for saving.
    capture_.reset();
    state_ = State::Held;
    return true;
}

bool SdlRecorder::isRecording() const {
    return state_ == State::Recording && !capture_->failed.load() && !capture_->lost();
}

std::int64_t SdlRecorder::recordedLength() const {
    return capture_ ? capture_->written.load() : heldLength_;
}

SaveResult SdlRecorder::save(const QString& path, bool) {
    if (state_ == State::Recording || state_ == State::Paused)
        return {false, QStringLiteral("录音还没有停止")};
    if (state_ != State::Held || temporaryFile_.isEmpty())
        return {false, QStringLiteral("没有可以保存的录音")};
    SaveResult result = saveRecording(temporaryFile_, path, {});
    // Either way the temporary file is gone: renamed into place, or removed after the copy.
    if (result.ok) temporaryFile_.clear();
    return result;
}

}  // namespace velmora::platform
