#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/capture/Cuts.h"
#include "audio/capture/Fragments.h"
#include "audio/capture/Watchdogs.h"
#include "audio/common/Recorder.h"
#include "audio/common/ServerLoop.h"

namespace velmora::audio {

class Capture;

// Records an input (the default one unless another is set) through libpulse's asynchronous API,
// which PulseAudio and PipeWire both serve. One thread of its own, started at the first recording
// and joined by the destructor, runs a plain libpulse mainloop that connects, takes each delivery
// of audio and writes it to the file: at once, or a few small fragments together while a meter
// shows the levels (kHeldAudio, Fragments.h). Pieces of audio much smaller than the fragment asked
// for are left to gather at the server and taken a few at a time, so that a fragment costs about
// one wake-up rather than one a piece. The calls on the UI thread only hand a request over, stamped
// with the time of the click, and never wait for that thread: it asks the server for the
// stream's clock and cuts the recording where the click was, however late the audio arrives.
// Nothing before the first audio is in the file.
//
// Each recording is a Capture (Capture.h) on that thread, a ServerLoop's.
class PulseRecorder : public Recorder, private ServerLoop::Owner {
    Q_OBJECT
  public:
    // How long a start waits for the first audio, and the least time a recording may go without
    // any: a source that delivers in larger blocks gets twice the interval it has shown.
    static constexpr int kStartTimeoutMs =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(kStartLimit).count());
    static constexpr int kSilentTimeoutMs =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(SilenceWatchdog::kLeast).count());
    // The capture fragment while nothing shows the levels and no click waits for its audio
    // (Fragments.h).
    static constexpr int kFragmentMs =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(kQuietFragment).count());

    explicit PulseRecorder(QObject* parent = nullptr);
    // A recording still running is finished into its file, which stays where it is.
    ~PulseRecorder() override;

    void start(const base::AudioFormat& format, base::UniqueFd file) override;
    bool pause() override;
    bool resume() override;
    bool stop() override;
    bool isRecording() const override;
    std::int64_t recordedLength() const override;
    dsp::InputLevels levels() const override;
    void setLevelsWanted(bool wanted) override;
    QString inputName() const override;
    void setSources(const QString& source, const QString& mixed) override;
    void setEchoCancelling(EchoCancelling choice) override;

    enum class Phase { Idle, Starting, Recording, Paused, Stopping };
    struct Shared;
    class Report;

  private:
    // Moves the phase from `from` to `to` and hands the cut over; false when not in `from`.
    bool cut(Phase from, Phase to, CutKind kind);
    // Starts the recorder's thread unless it runs; the reason when it could not.
    QString launch();
    // Tells startFailed(reason) from the event loop, after the call that refused returned.
    void refuse(const QString& reason);
    // On the recorder's thread: takes what was handed over, drives the capture, and says how long
    // the loop may wait.
    std::optional<int> turn(bool stopping) override;

    std::unique_ptr<Shared> shared_;
    std::unique_ptr<Report> report_;
    std::atomic<Phase> phase_{Phase::Idle};
    std::atomic<std::int64_t> written_{0};
    // The recorder's thread only.
    std::unique_ptr<Capture> capture_;
    bool quit_ = false;
};

}  // namespace velmora::audio
