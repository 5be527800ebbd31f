#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "TwoInputMix.h"
#include "audio/capture/CaptureInput.h"
#include "audio/capture/OwnerRelay.h"
#include "audio/common/PulseHandles.h"
#include "audio/common/Recorder.h"

namespace velmora::audio {

// What the mix tells the recording.
class MixedInputOwner {
  public:
    // The mixed audio, frame for frame the first input's; silence where `data` is null.
    virtual void mixed(const std::uint8_t* data, std::size_t bytes) = 0;
    // The second input stopped (its name, as the server described it, and why).
    virtual void secondStopped(const QString& name, const QString& reason) = 0;
    virtual bool owesAudio() const = 0;
    virtual bool hasFailed() const = 0;
    // Once the second leads: as from the recording's own input.
    virtual bool levelsWanted() const = 0;
    virtual void takeClicks() = 0;
    virtual void delivered(Clock::time_point now) = 0;
    virtual void heard(const dsp::InputLevels& levels) = 0;
    virtual void inputNamed(const QString& name) = 0;
    // The second input is now `name`, while the first leads; empty once it leads.
    virtual void mixedNamed(const QString& name) = 0;
    // The echo canceller of the microphone could not be made or stopped working: the mix goes
    // on without it. Told once a mix.
    virtual void echoCancelFailed(const QString& reason) = 0;

  protected:
    ~MixedInputOwner() = default;
};

// The second input of a recording that mixes two (a microphone and what the computer plays):
// its own stream, and the mix (TwoInputMix) that places its audio beside the first input's by
// when each was captured, as the server's clock of each stream tells, and follows the drift of
// the two devices' clocks. The first input's audio goes through it too; what comes out is the
// recording's, frame for frame the first input's.
//
// When the second input goes (unplugged, its output removed), the mix goes on with the first
// alone, and the recording is told once. When the first goes, lead() makes the second stand for
// the recording's input: the mix goes on with it alone, on the first's timeline, and its levels,
// its name, its deliveries and the clicks taken before its audio are the recording's.
class MixedInput final : OwnerRelay<MixedInputOwner> {
  public:
    using Owner = MixedInputOwner;

    // Null when the mix cannot be made for `format`.
    static std::unique_ptr<MixedInput> create(const base::AudioFormat& format, Owner& owner);

    // Opens the second input's stream, from `source`, on `context`.
    bool open(pa_context* context, const QString& source, QString& reason);
    void close() {
        server_.reset();
        monitor_.reset();
        output_.reset();
        second_.close();
    }
    // The mix ends here: what it holds of the first input comes out, and the second is closed.
    void finish();
    // The mix ends once the second input has delivered what it captured before `choice` (seconds
    // of the steady clock, as the first input's clock reads it), which it may hold for up to a
    // fragment after, or at `limit`, should it
    // stop delivering: so much of it is mixed in, and nothing captured later. The recording goes
    // on with the first input meanwhile; finished() says when finish() is due.
    void finishAt(double choice, Clock::time_point limit);
    bool finished() const { return leaveAt_ && ended_; }
    // The first input went: the mix goes on with the second alone, which leads from now on.
    void lead();
    // From now on, fading over 10 ms: nothing is lost or repeated.
    void cancelEcho(EchoCancelling echo);
    // Whether the second input still records.
    bool secondRecords() const { return !ended_ && !leaveAt_; }

    // The first input's audio, whose first frame was captured at `capturedAt`, and its stream's
    // clock, against which the second's is followed.
    void addFirst(const std::uint8_t* data, std::size_t bytes, double capturedAt,
                  const StreamClock& clock);
    void afterTurn(Clock::time_point now);
    void updateFragment() { second_.updateFragment(); }
    Clock::time_point clockDeadline() const {
        return leaveAt_ && !ended_ ? std::min(leaveLimit_, second_.clockDeadline())
                                   : second_.clockDeadline();
    }

    // The second input's first pieces wait until this many of its server's timing reports have
    // come (or kMostHeldSeconds of audio has): the first one or two of a new stream can be
    // milliseconds off the rest, and the mix places the stream's audio by them.
    static constexpr std::size_t kSettledReports = 4;
    static constexpr double kMostHeldSeconds = 0.2;

  private:
    MixedInput(const base::AudioFormat& format, std::unique_ptr<TwoInputMix> mix, Owner& owner);

    // A piece of the second input held until its clock has settled; silence where `audio` is
    // empty.
    struct Held {
        std::vector<std::uint8_t> audio;
        std::size_t bytes;
        std::int64_t position;
    };
    void addSecond(const std::uint8_t* data, std::size_t bytes, std::int64_t position);
    void addHeld();
    // Of a delivery of `bytes` from `position`, the bytes captured before the mix's end.
    std::size_t bytesBeforeLeave(std::int64_t position, std::size_t bytes) const;
    void endSecond();

    // While the first input runs, it shows the levels and takes the clicks, which cut the mix;
    // once the second leads, its deliveries and levels are the recording's.
    bool speaks() const override { return leading_; }
    bool levelsWanted() const override { return leading_ && OwnerRelay::levelsWanted(); }
    void takeClicks() override {
        if (leading_) OwnerRelay::takeClicks();
    }
    // Clicks are placed on the first input's timeline, never by this input's clock.
    bool clickWaiting() const override { return false; }
    void take(const std::uint8_t* data, std::size_t bytes) override;
    void lost(const Loss& loss, double seconds) override;
    void clocked(double, Clock::time_point) override {}
    void inputNamed(const QString& name) override;
    void failed(const QString& reason) override;

    void passOn();
    void applyEcho();
    void outputKnown(bool heard);
    static void onServer(pa_context*, const pa_server_info* info, void* self);
    static void onMonitor(pa_context* context, const pa_source_info* info, int eol, void* self);
    static void onOutput(pa_context* context, const pa_sink_info* info, int eol, void* self);

    std::unique_ptr<TwoInputMix> mix_;
    std::vector<std::uint8_t> out_;
    QString name_;
    bool ended_ = false;
    bool leading_ = false;
    bool closeAfterTurn_ = false;
    std::vector<Held> held_;
    std::size_t heldBytes_ = 0;
    bool clockSettled_ = false;
    std::optional<double> leaveAt_;  // when the mix was left, by the steady clock
    Clock::time_point leaveLimit_;
    OperationPtr server_;            // what the server is, asked for
    OperationPtr monitor_, output_;  // what plays into the second input, asked for
    EchoCancelling echo_ = EchoCancelling::Auto;
    // Whether the microphone hears the output, once the server has said (true where it says
    // nothing).
    std::optional<bool> outputHeard_;
    CaptureInput second_;  // goes first: it calls into the rest
};

}  // namespace velmora::audio
