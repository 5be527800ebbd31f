#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "InputSplice.h"
#include "audio/capture/CaptureInput.h"

namespace velmora::audio {

// The input of a recording, which the user may switch to another source while it runs. A switch
// opens a stream on the new source beside the one recording, and joins the two in the file
// (InputSplice) where the new one's first audio was captured, by each server clock's timing: the
// file goes on with no repeated audio and no gap past what the new stream's start leaves. Only
// then is the old stream closed. Moving the stream instead is not relied on: the server may
// answer a move with success and leave the stream where it was.
//
// Each side's clock is read after each of its first few deliveries, and the earliest of what the
// readings put its first frame at is taken: a reading is late by the time its answer took, and
// a source that reports no latency for the block it is filling (a remapped source, a pipe
// source; PipeWire's streams) reads as if the audio it pushed last were captured at that
// moment, which is nearest the truth just after a push. One reading at a random moment put a
// join up to a block (10 ms or more) off, losing or repeating that much audio.
//
// Should the input being left fail before the join, the recording goes on with the new one.
//
// To the recording it is one input: its audio, its losses and its clock come numbered as one
// stream, from the first input's first byte on, whichever stream they came from.
class InputSwitch final {
  public:
    // A switch that has not joined after this long is given up: the recording stays on the
    // input it had.
    static constexpr Clock::duration kJoinLimit = std::chrono::seconds(3);
    // Each side's clock is read after this many of its deliveries before its audio is placed.
    static constexpr int kClockReadings = 4;

    InputSwitch(const base::AudioFormat& format, CaptureInput::Owner& owner);
    ~InputSwitch();

    // Opens the first stream, from `source` (the default input where empty), on `context`, with
    // `options` (CaptureStream).
    bool open(pa_context* context, const QString& source, QString& reason,
              StreamOptions options = {});
    // While the recording takes a piece that no switch holds: when it was captured.
    double pieceCapturedAt() const { return input_->pieceCapturedAt(); }
    double capturedNow(Clock::time_point now) const { return input_->capturedNow(now); }
    // The clock of the stream recorded from now, by its server's timing reports.
    const StreamClock& serverClock() const { return input_->serverClock(); }
    // Goes over to `source` (the default input where empty), on a stream with `options`; a
    // switch under way is dropped for the new one.
    void switchTo(const QString& source, StreamOptions options = {});
    bool switching() const { return bool(next_); }
    void close();

    void holdForClock(Clock::time_point now) { input_->holdForClock(now); }
    void askClock() { input_->askClock(); }
    void updateFragment();
    void restartLevels() { input_->restartLevels(); }
    void afterTurn(Clock::time_point now);
    std::optional<QString> watchSilence(Clock::time_point now) { return input_->watchSilence(now); }
    Clock::time_point silenceDeadline() const { return input_->silenceDeadline(); }
    Clock::time_point clockDeadline() const;
    bool looksOnceMore() const { return input_->looksOnceMore(); }
    void planGathering(Clock::time_point now);
    Clock::time_point gatherUntil() const;
    double bytesPerSecond() const { return input_->bytesPerSecond(); }
    double estimatedFrame(Clock::time_point now) const;

  private:
    class Side;
    struct Piece {
        std::int64_t position;  // bytes of its stream's numbering
        std::vector<std::uint8_t> data;
        std::size_t bytes;
        bool silence;
    };

    std::unique_ptr<Side> makeSide();
    // What each side tells.
    void took(Side& side, const std::uint8_t* data, std::size_t bytes);
    void lost(Side& side, const Loss& loss, double seconds);
    void clocked(Side& side, double frame, Clock::time_point at);
    void sideFailed(Side& side, const QString& reason);
    void leftFailed(const QString& reason);
    void named(Side& side, const QString& name);

    // Into the splice, once both clocks can time it.
    void feed(Side& side, Piece piece);
    void flushPending();
    void pastJoin(Side& side, const Piece& piece);
    void passSpliced();
    void passOn(const std::uint8_t* data, std::size_t bytes);
    void joined();
    void abandon(const char* why);
    double capturedAt(const Side& side, std::int64_t position) const;

    base::AudioFormat format_;
    CaptureInput::Owner& owner_;
    pa_context* context_ = nullptr;
    std::int64_t passed_ = 0;       // bytes handed to the recording, in its one numbering
    std::int64_t spliceStart_ = 0;  // passed_ when the switch began
    double lostBefore_ = 0;         // seconds the inputs left behind lost
    std::optional<InputSplice> splice_;
    bool oldFailed_ = false;  // the input being left failed before the join
    QString oldFailure_;
    std::vector<std::uint8_t> spliced_;
    Clock::time_point switchedAt_;
    // Streams go before what they call into; the one left is closed after the turn it joined.
    std::unique_ptr<Side> current_, next_, retired_;
    CaptureInput* input_;  // current_'s
};

}  // namespace velmora::audio
