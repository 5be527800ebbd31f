#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "CaptureStream.h"
#include "Delivery.h"
#include "Fragments.h"
#include "Watchdogs.h"
#include "dsp/Levels.h"

namespace velmora::audio {

// One input of a recording: its record stream and what follows that stream's audio and clock
// (its fragments and their gathering, its deliveries, the audio its server lost, its levels and
// its silence). It hands its audio, and the moments its server's clock gives, to the recording
// that owns it.
class CaptureInput final : CaptureStream::Listener {
  public:
    // The recording, as its input sees it.
    class Owner {
      public:
        virtual bool levelsWanted() const = 0;
        // No audio has come yet, or audio up to a click is owed: small fragments.
        virtual bool owesAudio() const = 0;
        // Audio is about to be read: clicks made by now are taken first.
        virtual void takeClicks() = 0;
        // A click waits for the server's clock to place it: reading waits too.
        virtual bool clickWaiting() const = 0;
        // The recording failed: nothing more is read.
        virtual bool hasFailed() const = 0;
        // A piece of audio, or a hole the server left where data is null.
        virtual void take(const std::uint8_t* data, std::size_t bytes) = 0;
        // The server lost audio, `seconds` in all so far.
        virtual void lost(const Loss& loss, double seconds) = 0;
        // The server was capturing `frame` at `at`, by its clock or by the last delivery.
        virtual void clocked(double frame, Clock::time_point at) = 0;
        // A delivery was taken at `now`.
        virtual void delivered(Clock::time_point now) = 0;
        virtual void heard(const dsp::InputLevels& levels) = 0;
        virtual void inputNamed(const QString& name) = 0;
        virtual void failed(const QString& reason) = 0;

      protected:
        ~Owner() = default;
    };

    // How long a cut waits for the server's clock before it is placed by the last delivery.
    static constexpr Clock::duration kClockLimit = std::chrono::milliseconds(200);
    // While the server's clock is asked after a hint of lost audio, reading waits (the lost audio
    // goes in before what comes after it), unless this much has come meanwhile.
    static constexpr std::size_t kLossHoldBytes = 1 << 20;
    // Levels are handed over for this much audio at least: the peak of a shorter piece may fall
    // short of a low voice's, or a hum's, whose cycle it does not span.
    static constexpr Usec kLeastHeard{20'000};

    CaptureInput(const base::AudioFormat& format, Owner& owner);

    // Opens the stream on `context`, which is ready, from `source` (the default input where
    // empty); false, with the reason, when refused.
    // With options.timed, pieceCapturedAt() follows the server's clock closely.
    bool open(pa_context* context, const QString& source, QString& reason,
              StreamOptions options = {});
    // Closes the stream: nothing more comes from it.
    void close() { stream_.close(); }

    // Reading waits for the server's clock from `now` (unless it does already), which
    // askClock() asks for: a click is about to wait for it.
    void holdForClock(Clock::time_point now);
    void askClock();
    // Asks the server for the fragment the recording needs now.
    void updateFragment();
    // Silence is counted afresh, as when a meter starts or stops showing the levels.
    void restartLevels() {
        levels_.restart();
        heard_ = {};
    }

    // After a turn of the loop: a clock that did not answer in time is taken as unknown.
    void afterTurn(Clock::time_point now);
    // Watches for an input that went silent; the reason once it has.
    std::optional<QString> watchSilence(Clock::time_point now);
    Clock::time_point silenceDeadline() const { return watchdog_.deadline(pace_.interval()); }
    // When a clock asked for is given up; the far future while none is asked.
    Clock::time_point clockDeadline() const;
    bool looksOnceMore() const { return watchdog_.looksOnceMore(); }

    // Before the loop waits: how long the server's pieces may gather from `now`.
    void planGathering(Clock::time_point now);
    Clock::time_point gatherUntil() const { return gathering_.until(pace_.last()); }

    // While the owner takes a piece: when its first frame was captured, in seconds of the steady
    // clock, by the server's clock (or by the last delivery, while that cannot tell).
    double pieceCapturedAt() const { return capturedAt(position_); }
    // When the stream's byte `position` was captured, as pieceCapturedAt() tells it of a piece.
    double capturedAt(std::int64_t position) const;
    // What the stream captures at `now`, on its clock as capturedAt() reads it: the end of its
    // last piece, and the time since by its pace.
    double capturedNow(Clock::time_point now) const {
        return pieceCapturedAt() +
               (estimatedFrame(now) - double(position_ / format_.frameBytes())) /
                   format_.sampleRate;
    }
    // The byte of the stream the piece being taken starts at.
    std::int64_t piecePosition() const { return position_; }
    int frameBytes() const { return format_.frameBytes(); }
    // The stream's clock as the server's timing reports tell it.
    const StreamClock& serverClock() const { return stream_.serverClock(); }
    double bytesPerSecond() const { return stream_.bytesPerSecond(); }
    // Where the server's clock stands at `now`, by the last delivery.
    double estimatedFrame(Clock::time_point now) const {
        return pace_.estimatedFrame(now, format_.sampleRate);
    }

  private:
    void audioCame() override;
    void overrunTold() override;
    void clockRead(const std::optional<ServerTiming>& timing) override;
    void inputNamed(const QString& name) override { owner_.inputNamed(name); }
    void streamFailed(const QString& reason) override { owner_.failed(reason); }

    bool holdingForClock() const;
    void clockUnknown();
    void checkForLoss(bool told);
    void drain();
    void delivered(std::size_t burst, std::size_t largest);

    base::AudioFormat format_;
    Owner& owner_;
    CaptureStream stream_;
    std::int64_t position_ = 0;    // bytes delivered or skipped, by the server's numbering
    bool flowing_ = false;         // past the first audio
    Clock::time_point holdSince_;  // when reading began to wait for the server's clock
    Gathering gathering_;
    DeliveryPace pace_;
    LossAccount loss_;
    SilenceWatchdog watchdog_;
    dsp::InputLevelsTracker levels_;
    dsp::BlockLevels heard_;  // measured, not handed over yet: less than kLeastHeard of audio
};

}  // namespace velmora::audio
