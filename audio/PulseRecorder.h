#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Recorder.h"

namespace velmora::audio {

// Records the default input through libpulse's asynchronous API, which PulseAudio and PipeWire
// both serve. One worker thread, started at the first recording and joined by the destructor,
// connects, writes what comes in through a WavWriter and finishes the file; the stream's own
// libpulse thread only hands the audio over. Frames are numbered by the stream's clock, so
// pause, resume and stop cut the recording where they were clicked, however late the audio
// arrives, and nothing before the first audio is in the file.
class PulseRecorder : public Recorder {
    Q_OBJECT
  public:
    // How long a start waits for the first audio, and how long a recording may go without any.
    static constexpr int kStartTimeoutMs = 5000;
    static constexpr int kSilentTimeoutMs = 2000;

    explicit PulseRecorder(QObject* parent = nullptr);
    // A recording still running is finished into its file, which stays where it is.
    ~PulseRecorder() override;

    void start(const storage::AudioFormat& format, platform::UniqueFd file) override;
    bool pause() override;
    bool resume() override;
    bool stop() override;
    bool isRecording() const override;
    std::int64_t recordedLength() const override;
    InputLevels levels() const override;
    void setLevelsWanted(bool wanted) override;
    QString inputName() const override;

    struct Capture;
    struct Shared;

  private:
    enum class Phase { Idle, Starting, Recording, Paused, Stopping };

    void run();
    void record(const storage::AudioFormat& format, platform::UniqueFd file);
    // The number of the frame being captured now, by the stream's clock.
    std::int64_t frameNow();

    std::unique_ptr<Shared> shared_;
    std::atomic<Phase> phase_{Phase::Idle};
    std::atomic<std::int64_t> written_{0};
    std::mutex captureMutex_;  // guards capture_ against the worker ending it
    Capture* capture_ = nullptr;
    std::thread worker_;
};

}  // namespace velmora::audio
