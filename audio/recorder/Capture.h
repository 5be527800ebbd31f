#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QString>

#include "FileSink.h"
#include "Outcome.h"
#include "audio/capture/CaptureInput.h"
#include "audio/capture/Cuts.h"
#include "audio/capture/Fragments.h"
#include "audio/capture/Timeline.h"
#include "audio/capture/Watchdogs.h"
#include "audio/common/ServerConnection.h"
#include "audio/mix/InputSwitch.h"
#include "audio/mix/MixedInput.h"
#include "dsp/Levels.h"

namespace velmora::audio {

// What a capture tells the recorder that runs it, on the recorder's thread.
class CaptureReport {
  public:
    // Whether something shows the input's levels live.
    virtual bool levelsWanted() const = 0;
    // Takes the clicks made for the recording `generation` that the recorder has not handed on
    // yet, in order.
    virtual std::vector<Click> takeClicks(std::uint64_t generation) = 0;
    // The first audio came: the recording runs.
    virtual void began() = 0;
    // The file holds `bytes` of audio.
    virtual void wrote(std::int64_t bytes) = 0;
    // A delivery sounded as `levels`.
    virtual void heard(const dsp::InputLevels& levels) = 0;
    virtual void inputNamed(const QString& name) = 0;
    // The server dropped audio of the recording, `seconds` in all so far; silence took its place.
    virtual void audioLost(double seconds) = 0;
    // The input mixed in stopped; the recording goes on with the other.
    virtual void mixedInputStopped(const QString& name) = 0;
    // The input mixed in is now `name`; empty for none.
    virtual void mixedInputNamed(const QString& name) = 0;
    // The microphone of a recording that mixes two stopped; it goes on with the other.
    virtual void microphoneStopped(const QString& name) = 0;
    // The microphone's echo canceller could not be made or stopped; the mix goes on without it.
    virtual void echoCancellingFailed(const QString& reason) = 0;
    // The capture ended as `outcome`, the file closed with `bytes` of audio. `reason` says what
    // happened where it did not start or ended by itself.
    virtual void ended(Outcome outcome, const QString& reason, std::int64_t bytes) = 0;

  protected:
    ~CaptureReport() = default;
};

// One recording on the recorder's thread: its connection, its input, and its file, which the
// clicks cut where the input's clock places them and which is brought up to date every 2 s.
class Capture final : ServerConnection::Listener, CaptureInput::Owner, MixedInput::Owner {
  public:
    // What it records: `first` (the default input where empty), and `mixed` with it where
    // given.
    struct Sources {
        QString first, mixed;
        EchoCancelling echo = EchoCancelling::Auto;
    };

    Capture(CaptureReport& report, const base::AudioFormat& format, const Sources& sources,
            std::uint64_t generation, std::unique_ptr<storage::WavWriter> writer);

    std::uint64_t generation() const { return generation_; }

    void connect(pa_mainloop_api* api);
    // A click of `kind` at `at`.
    void cut(CutKind kind, Clock::time_point at);
    void levelsWantedChanged();
    // The inputs chosen are now these, and a recording that runs goes over to them: to another
    // single input, into a mix or out of one, or a mix to another second input. A mix keeps its
    // microphone until the next recording.
    void switchTo(const QString& first, const QString& mixed);
    // Whether a mix cancels the microphone's echo, now and in any mix this recording makes.
    void setEchoCancelling(EchoCancelling echo);
    // The recorder goes: a recording that runs ends as at a stop, with its tail, but tells
    // nobody.
    void quit();

    // After each turn of the loop: acts on the limits that passed by `now`.
    void afterTurn(Clock::time_point now);
    // Whether the capture is over.
    bool over(Clock::time_point now) const;
    // Before the loop waits: how long the server's pieces may gather from `now`.
    void planGathering(Clock::time_point now) { input_.planGathering(now); }
    // Until when the poll leaves the deliveries waiting; the epoch when it does not.
    Clock::time_point gatherUntil() const { return input_.gatherUntil(); }
    // How long the loop may sleep before afterTurn() must look again; -1 for as long as it likes.
    int timeoutUsec(Clock::time_point now) const;
    // Closes the stream and the file, and tells how the recording ended.
    void end();

  private:
    void connectionReady() override;
    void connectionFailed(const QString& reason) override { fail(reason); }

    bool levelsWanted() const override { return report_.levelsWanted(); }
    void takeClicks() override;
    bool owesAudio() const override;
    bool clickWaiting() const override { return cuts_.waiting(); }
    bool hasFailed() const override { return !fault_.isEmpty(); }
    void take(const std::uint8_t* data, std::size_t bytes) override;
    void lost(const Loss& loss, double seconds) override;
    void clocked(double frame, Clock::time_point at) override;
    void delivered(Clock::time_point now) override;
    void heard(const dsp::InputLevels& levels) override { report_.heard(levels); }
    void inputNamed(const QString& name) override;
    void mixedNamed(const QString& name) override;
    void failed(const QString& reason) override;

    void mixed(const std::uint8_t* data, std::size_t bytes) override;
    void secondStopped(const QString& name, const QString& reason) override;
    void echoCancelFailed(const QString& reason) override;

    // How long a mix that was left waits for its second input to deliver up to the choice: two
    // of the largest fragments a server hands over.
    static constexpr Clock::duration kLeaveLimit = std::chrono::milliseconds(500);

    void openMix();
    void closeMix();
    void leaveMix();
    // What the mix holds comes out, and it goes, with nothing told.
    void endMix();
    void firstStopped(const QString& reason);
    void fail(const QString& reason);
    void write(const std::uint8_t* data, std::size_t bytes);
    CaptureEnd endState();
    void logMissingTail() const;

    CaptureReport& report_;
    base::AudioFormat format_;
    Sources sources_;
    std::uint64_t generation_;
    Clock::time_point startDeadline_;
    bool running_ = false;  // past the first audio
    bool quit_ = false;
    bool opened_ = false;  // the inputs' streams were opened
    // The mix opens once the first input's switch to its stream for mixing has joined.
    bool mixWanted_ = false;
    // The first input of a mix went: the second leads, and the first closes after the turn.
    bool firstGone_ = false;
    bool echoFailureTold_ = false;  // the echo canceller's failure was told
    bool closeFirst_ = false;
    QString firstName_;
    QString fault_;  // why the capture ended by itself, or why it did not start

    FileSink sink_;
    Timeline timeline_;
    Cuts cuts_;
    CheckpointPolicy checkpoint_;
    // The input goes before its connection.
    ServerConnection connection_;
    InputSwitch input_;
    std::unique_ptr<MixedInput> mix_;  // while mixing; goes before the input it mixes with
};

}  // namespace velmora::audio
