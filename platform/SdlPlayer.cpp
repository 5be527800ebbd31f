#include "SdlPlayer.h"

#include <utility>
#include <vector>

#include <QFile>

#include "AudioHandles.h"

namespace velmora::platform {

namespace {

using namespace std::chrono_literals;

constexpr int kChunkFrames = 2048;     // read from the file and queued at a time
constexpr int kDeviceFrames = 1024;    // SDL's own buffer
constexpr int kQueueAheadDivisor = 4;  // keep a quarter of a second queued
constexpr int kMaxChannels = 8;        // the most SDL2's output takes (7.1)

}  // namespace

SdlPlayer::SdlPlayer() : worker_([this] { run(); }) {}

SdlPlayer::~SdlPlayer() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void SdlPlayer::play(const QString& path) {
    {
        std::lock_guard lock(mutex_);
        next_ = path;
    }
    wake_.notify_all();
}

void SdlPlayer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || next_.has_value(); });
        if (quit_) break;
        const QString path = *std::exchange(next_, std::nullopt);
        lock.unlock();
        playFile(path);
        lock.lock();
    }
    lock.unlock();
    // SDL's audio subsystem is started and ended on this thread, never on the UI thread.
    audio_.reset();
}

bool SdlPlayer::interruptedWithin(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, time, [this] { return quit_ || next_.has_value(); });
}

void SdlPlayer::playFile(const QString& path) {
    SF_INFO info{};
    const SoundFile file(sf_open(QFile::encodeName(path).constData(), SFM_READ, &info));
    if (!file || info.channels <= 0 || info.channels > kMaxChannels || info.samplerate <= 0) {
        return;
    }

    // Started on the first play and kept; tried again at a later play when no driver came up.
    if (!audio_ || !audio_->ok()) {
        audio_.reset();
        audio_ = std::make_unique<SdlAudioSubsystem>();
        if (!audio_->ok()) return;
    }

    SDL_AudioSpec wanted{};
    wanted.freq = info.samplerate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = Uint8(info.channels);
    wanted.samples = kDeviceFrames;
    // No changes allowed: SDL converts to whatever the device takes.
    const SdlAudioDevice device(
        SdlAudioDevice::pointer(SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0)));
    if (!device) return;
    const SDL_AudioDeviceID id = device.get().id;
    const auto deviceLost = [id] { return SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_STOPPED; };

    const Uint32 frameBytes = Uint32(info.channels) * sizeof(float);
    const Uint32 queueAhead = Uint32(info.samplerate / kQueueAheadDivisor) * frameBytes;
    std::vector<float> buffer(std::size_t(kChunkFrames) * std::size_t(info.channels));
    bool started = false;
    for (;;) {
        if (deviceLost()) return;
        if (SDL_GetQueuedAudioSize(id) >= queueAhead) {
            if (interruptedWithin(10ms)) return;
            continue;
        }
        const sf_count_t frames = sf_readf_float(file.get(), buffer.data(), kChunkFrames);
        if (frames <= 0) break;
        if (SDL_QueueAudio(id, buffer.data(), Uint32(frames) * frameBytes) != 0) return;
        if (!started) {
            SDL_PauseAudioDevice(id, 0);
            started = true;
        }
    }

    // Closing the device lets SDL play out the buffer it already took from the queue.
    while (SDL_GetQueuedAudioSize(id) > 0 && !deviceLost()) {
        if (interruptedWithin(10ms)) return;
    }
}

}  // namespace velmora::platform
