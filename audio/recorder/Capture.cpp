#include "Capture.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "audio/common/Reasons.h"
#include "base/Log.h"

namespace velmora::audio {

Capture::Capture(CaptureReport& report, const base::AudioFormat& format, const Sources& sources,
                 std::uint64_t generation, std::unique_ptr<storage::WavWriter> writer)
    : report_(report),
      format_(format),
      sources_(sources),
      generation_(generation),
      startDeadline_(Clock::now() + kStartLimit),
      sink_(std::move(writer), format),
      timeline_(format.frameBytes()),
      connection_(*this),
      input_(format, *this) {}

void Capture::connect(pa_mainloop_api* api) {
    QString reason;
    if (!connection_.connect(api, reason)) fail(reason);
}

namespace {

// The first input of a mix: timed closely, as the mix places the second beside it by time, and
// fixed to its source. Were it moved when its microphone goes, the server could move it to the
// monitor the mix records already, and what the computer plays would be in the file twice.
constexpr StreamOptions kMixedFirst{true, true};

}  // namespace

void Capture::connectionReady() {
    QString reason;
    const bool mixing = !sources_.mixed.isEmpty();
    if (!input_.open(connection_.context(), sources_.first, reason,
                     mixing ? kMixedFirst : StreamOptions{}))
        return fail(reason);
    opened_ = true;
    if (mixing) openMix();
}

void Capture::openMix() {
    // One still leaving ends first, with what its second input delivered; that it went was told
    // when it was left.
    if (mix_) endMix();
    QString reason;
    mix_ = MixedInput::create(format_, *this);
    if (mix_) mix_->cancelEcho(sources_.echo);
    if (mix_ && mix_->open(connection_.context(), sources_.mixed, reason)) return;
    // The recording goes on with the first input alone.
    qCWarning(log::mix, "the input to mix in did not open: %s", qUtf8Printable(reason));
    mix_.reset();
    report_.mixedInputStopped(sources_.mixed);
}

// What the mix holds comes out first; the first input's audio then goes into the file as it is.
void Capture::closeMix() {
    mixWanted_ = false;
    if (!mix_) return;
    endMix();
    report_.mixedInputNamed({});
}

void Capture::endMix() {
    mix_->finish();
    mix_.reset();
}

// The mix is left at the choice: the second input's audio up to it, which the server may hand
// over up to a fragment later (a quarter of a second on PipeWire), is still mixed in, and the
// mix ends once it came, or after kLeaveLimit.
void Capture::leaveMix() {
    mixWanted_ = false;
    if (!mix_) return;
    // The choice's moment as the first input's clock reads it, which places the second beside it.
    const Clock::time_point now = Clock::now();
    mix_->finishAt(input_.capturedNow(now), now + kLeaveLimit);
    report_.mixedInputNamed({});
}

void Capture::cut(CutKind kind, Clock::time_point at) {
    const Clock::time_point now = Clock::now();
    if (firstGone_) {
        // No clock of the first input to wait for: where its last delivery puts it places the
        // click, on the timeline the mix keeps the second input on.
        cuts_.ask(kind, at, now);
        clocked(input_.estimatedFrame(now), now);
        mix_->updateFragment();
        return;
    }
    // Before the click is taken, which makes reading wait for the clock.
    input_.holdForClock(now);
    cuts_.ask(kind, at, now);
    input_.updateFragment();
    input_.askClock();
}

// Before audio is read: a click made meanwhile is taken first, or the audio past it, which a
// thread that was held up reads together with what came before, would be in the file already.
void Capture::takeClicks() {
    for (const Click& click : report_.takeClicks(generation_)) cut(click.kind, click.at);
}

void Capture::levelsWantedChanged() {
    input_.restartLevels();
    input_.updateFragment();
    if (mix_) mix_->updateFragment();
}

void Capture::switchTo(const QString& first, const QString& mixed) {
    const Sources was = sources_;
    if (first == was.first && mixed == was.mixed) return;
    // The echo cancelling chosen holds through the switch.
    sources_.first = first;
    sources_.mixed = mixed;
    // Streams not open yet open on these; open ones, even before their first audio, go over.
    if (!opened_ || cuts_.stopping()) return;
    if (firstGone_) {
        qCInfo(log::mix,
               "the recording goes on with the input it has left; the inputs chosen are taken "
               "from the next recording on");
        return;
    }
    if (mixed.isEmpty()) {
        // Out of a mix the first input goes back to a stream that follows its source.
        leaveMix();
        input_.switchTo(first);
        return;
    }
    if (was.mixed.isEmpty()) {
        // Into a mix: the first input goes over to a stream made for mixing, and the mix, which
        // times the first input's pieces, opens once that has joined.
        input_.switchTo(first, kMixedFirst);
        mixWanted_ = true;
        return;
    }
    if (first != was.first)
        qCInfo(log::mix,
               "the mix keeps its microphone; the one chosen records from the next "
               "recording on");
    if (mixed != was.mixed && !mixWanted_) {
        closeMix();
        openMix();
    }
}

void Capture::quit() {
    quit_ = true;
    if (running_ && !cuts_.stopping()) cut(CutKind::Stop, Clock::now());
}

void Capture::afterTurn(Clock::time_point now) {
    if (!fault_.isEmpty() || (quit_ && !running_)) return;
    if (std::exchange(closeFirst_, false)) input_.close();
    input_.afterTurn(now);
    if (mix_) mix_->afterTurn(now);
    if (mix_ && mix_->finished()) endMix();
    if (mixWanted_ && !input_.switching() && !cuts_.stopping()) {
        mixWanted_ = false;
        openMix();
    }
    if (!fault_.isEmpty() || !running_ || cuts_.stopping() || firstGone_) return;
    if (const auto silent = input_.watchSilence(now)) fail(*silent);
}

bool Capture::over(Clock::time_point now) const {
    if (!fault_.isEmpty() || (quit_ && !running_)) return true;
    if (!running_) return now >= startDeadline_;
    if (cuts_.stopping()) return timeline_.complete() || now >= cuts_.tailDeadline();
    return false;
}

int Capture::timeoutUsec(Clock::time_point now) const {
    Clock::time_point next = !running_          ? startDeadline_
                             : cuts_.stopping() ? cuts_.tailDeadline()
                             : firstGone_       ? Clock::time_point::max()
                                                : input_.silenceDeadline();
    next = std::min(next, input_.clockDeadline());
    if (mix_) next = std::min(next, mix_->clockDeadline());
    if (input_.looksOnceMore()) next = now;
    const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(next - now).count();
    return int(std::clamp<std::int64_t>(usec + 1, 0, INT_MAX));
}

void Capture::end() {
    if (mix_) mix_->close();
    input_.close();
    connection_.close();
    const CaptureEnd state = endState();
    if (state.running && state.stopping && !state.complete) logMissingTail();
    const Outcome outcome = outcomeOf(state);
    QString reason = fault_;
    if (outcome == Outcome::StartFailed && reason.isEmpty())
        reason = noFirstAudioReason(std::chrono::round<std::chrono::milliseconds>(kStartLimit));
    if (outcome == Outcome::Stopped) reason.clear();
    report_.ended(outcome, reason, running_ ? sink_.dataBytes() : 0);
}

// Finishes the file, and tells how the capture stands.
CaptureEnd Capture::endState() {
    const bool diskFailedBefore = sink_.failed();
    if (!sink_.finish() && !diskFailedBefore) fail(diskReason(sink_.reason()));
    // A stop that the server's clock did not place, as when the server went: where the last
    // delivery puts it.
    if (cuts_.waiting()) {
        const Clock::time_point now = Clock::now();
        cuts_.place(input_.estimatedFrame(now), now, format_.sampleRate, timeline_);
    }
    CaptureEnd state;
    state.quit = quit_;
    state.running = running_;
    state.stopping = cuts_.stopping();
    state.complete = timeline_.complete();
    state.diskFailed = sink_.failed();
    state.faulted = !fault_.isEmpty();
    return state;
}

// The tail did not come by its limit, or the input or the server went before it did: the file
// holds what arrived.
void Capture::logMissingTail() const {
    const double missing = double(timeline_.owedBytes()) / input_.bytesPerSecond();
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(Cuts::kTailLimit);
    if (fault_.isEmpty())
        qCWarning(log::capture,
                  "the recording stopped without the last %.3f s up to the stop, which the sound "
                  "server did not send within %lld ms",
                  missing, static_cast<long long>(limit.count()));
    else
        qCWarning(log::capture, "the recording stopped without the last %.3f s up to the stop: %s",
                  missing, qUtf8Printable(fault_));
}

// The first input went. In a mix whose second input still records, the recording goes on with
// that; otherwise it ends, as a lost input.
void Capture::failed(const QString& reason) {
    if (mix_ && mix_->secondRecords() && running_ && !firstGone_ && !input_.switching() &&
        fault_.isEmpty())
        return firstStopped(reason);
    fail(reason);
}

void Capture::firstStopped(const QString& reason) {
    qCWarning(log::capture,
              "the first input of the mix stopped (%s); the recording goes on with the second",
              qUtf8Printable(reason));
    firstGone_ = true;
    closeFirst_ = true;  // not inside its own call
    mix_->lead();
    // A click that waited for the first input's clock is placed by its last delivery.
    const Clock::time_point now = Clock::now();
    if (cuts_.waiting()) clocked(input_.estimatedFrame(now), now);
    report_.microphoneStopped(firstName_);
}

void Capture::secondStopped(const QString& name, const QString& reason) {
    if (firstGone_) return fail(reason);
    report_.mixedInputNamed({});
    report_.mixedInputStopped(name);
}

void Capture::mixedNamed(const QString& name) { report_.mixedInputNamed(name); }

void Capture::setEchoCancelling(EchoCancelling echo) {
    sources_.echo = echo;
    if (mix_) mix_->cancelEcho(echo);
}

void Capture::echoCancelFailed(const QString& reason) {
    if (std::exchange(echoFailureTold_, true)) return;
    report_.echoCancellingFailed(reason);
}

void Capture::inputNamed(const QString& name) {
    if (!firstGone_) firstName_ = name;
    report_.inputNamed(name);
}

void Capture::fail(const QString& reason) {
    if (fault_.isEmpty()) fault_ = reason;
}

bool Capture::owesAudio() const {
    return !running_ || cuts_.stopping() || cuts_.waiting() || timeline_.owesPause();
}

// A hole the server left is silence in the file, so the frames keep their numbers. While
// mixing, the first input's audio comes out of the mix frame for frame.
void Capture::take(const std::uint8_t* data, std::size_t bytes) {
    if (mix_) return mix_->addFirst(data, bytes, input_.pieceCapturedAt(), input_.serverClock());
    mixed(data, bytes);
}

void Capture::mixed(const std::uint8_t* data, std::size_t bytes) {
    timeline_.deliver(data, bytes, [this](const std::uint8_t* d, std::size_t n) { write(d, n); });
}

void Capture::lost(const Loss& loss, double seconds) {
    qCWarning(log::mix,
              "the recording fell behind and the sound server lost %lld bytes (%.3f s) of the "
              "input; silence takes their place",
              static_cast<long long>(loss.bytes()), double(loss.bytes()) / input_.bytesPerSecond());
    if (loss.skipped > 0 && mix_)
        mix_->addFirst(nullptr, std::size_t(loss.skipped),
                       input_.pieceCapturedAt() - double(loss.skipped) / input_.bytesPerSecond(),
                       input_.serverClock());
    else if (loss.skipped > 0)
        timeline_.skip(std::size_t(loss.skipped),
                       [this](const std::uint8_t* d, std::size_t n) { write(d, n); });
    if (loss.dropped > 0) timeline_.lose(loss.droppedBefore, loss.dropped);
    report_.audioLost(seconds);
}

void Capture::clocked(double frame, Clock::time_point at) {
    cuts_.place(frame, at, format_.sampleRate, timeline_);
    input_.updateFragment();
}

void Capture::delivered(Clock::time_point now) {
    report_.wrote(sink_.dataBytes());
    if (!fault_.isEmpty()) return;
    if (!running_) {
        running_ = true;
        checkpoint_.done(now);
        report_.began();
        return;
    }
    if (checkpoint_.due(now)) {
        checkpoint_.done(now);
        sink_.checkpoint();
        if (sink_.failed()) fail(diskReason(sink_.reason()));
    }
}

// Into the file: audio, or silence where data is null.
void Capture::write(const std::uint8_t* data, std::size_t bytes) {
    sink_.write(data, bytes);
    if (sink_.failed()) fail(diskReason(sink_.reason()));
}

}  // namespace velmora::audio
