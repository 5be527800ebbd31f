#include "CaptureInput.h"

#include <algorithm>
#include <utility>

#include "audio/common/Reasons.h"
#include "base/Log.h"

namespace velmora::audio {

CaptureInput::CaptureInput(const base::AudioFormat& format, Owner& owner)
    : format_(format),
      owner_(owner),
      stream_(format, *this),
      loss_(format.frameBytes(), format.sampleRate),
      levels_(format) {}

bool CaptureInput::open(pa_context* context, const QString& source, QString& reason,
                        StreamOptions options) {
    return stream_.open(context, source, kOwedFragment, reason, options);
}

double CaptureInput::capturedAt(std::int64_t position) const {
    if (const auto at = stream_.capturedAt(position)) return *at;
    const Clock::time_point now = Clock::now();
    const double late =
        (estimatedFrame(now) - double(position / format_.frameBytes())) / format_.sampleRate;
    return std::chrono::duration<double>(now.time_since_epoch()).count() - late;
}

void CaptureInput::updateFragment() {
    stream_.setFragment(fragmentFor(owner_.owesAudio(), owner_.levelsWanted()));
}

void CaptureInput::afterTurn(Clock::time_point now) {
    if (holdingForClock() && now >= holdSince_ + kClockLimit) clockUnknown();
}

std::optional<QString> CaptureInput::watchSilence(Clock::time_point now) {
    switch (watchdog_.verdict(now, pace_.interval())) {
        case SilenceWatchdog::Verdict::Fed:
            break;
        case SilenceWatchdog::Verdict::LookOnceMore:
            watchdog_.lookOnceMore();
            break;
        case SilenceWatchdog::Verdict::Silent:
            return silentInputReason(std::chrono::round<std::chrono::milliseconds>(
                SilenceWatchdog::limit(pace_.interval())));
    }
    return std::nullopt;
}

Clock::time_point CaptureInput::clockDeadline() const {
    return holdingForClock() ? holdSince_ + kClockLimit : Clock::time_point::max();
}

void CaptureInput::planGathering(Clock::time_point now) {
    const bool allowed = !owner_.owesAudio() && !owner_.hasFailed() && !loss_.isChecking();
    // The fragment both asked for and chosen by the server: a change asked for is not carried
    // out yet, and a server that chose smaller pieces has buffers to match.
    const Usec fragment = std::min(stream_.askedFragment(), stream_.reportedFragment());
    gathering_.turn(now, fragment, allowed, stream_.bytesPerSecond());
}

// The clock is waited for while a click is not placed yet, or while a loss is being measured.
bool CaptureInput::holdingForClock() const { return owner_.clickWaiting() || loss_.isChecking(); }

void CaptureInput::holdForClock(Clock::time_point now) {
    if (!holdingForClock()) holdSince_ = now;
}

void CaptureInput::askClock() {
    if (!stream_.askClock()) clockUnknown();
}

// Where the server's clock stands by the last delivery stands in for it.
void CaptureInput::clockUnknown() {
    const Clock::time_point now = Clock::now();
    owner_.clocked(estimatedFrame(now), now);
    loss_.checked();
    drain();
}

void CaptureInput::clockRead(const std::optional<ServerTiming>& timing) {
    if (!timing) return clockUnknown();
    // Audio the server lost while this thread was behind goes into the file as silence.
    const Loss loss = loss_.account(*timing, position_, pace_.interval());
    if (loss.bytes() > 0) {
        position_ += loss.skipped;
        owner_.lost(loss, loss_.lostSeconds());
    }
    owner_.clocked(timing->frame, timing->at);
    loss_.checked();
    drain();
}

// A delivery much later than the source's interval explains, or the server's word: audio may
// have been lost while this thread was held up. The server's clock will tell.
void CaptureInput::checkForLoss(bool told) {
    const Clock::time_point now = Clock::now();
    if (!flowing_ || !loss_.mayCheck(now, told)) return;
    if (!told) {
        const Usec interval =
            std::max({pace_.interval(), stream_.askedFragment(), gathering_.window()});
        // What has come but not been taken yet counts too; asked only when it could matter.
        if (!loss_.looksLate(now, position_, 0, interval) ||
            !loss_.looksLate(now, position_, std::int64_t(stream_.readable()), interval))
            return;
    }
    holdForClock(now);
    loss_.checking(now);
    askClock();
}

void CaptureInput::overrunTold() {
    qCWarning(log::capture, "the sound server reports an overrun of the recording");
    checkForLoss(true);
}

void CaptureInput::audioCame() {
    watchdog_.fed(Clock::now());
    checkForLoss(false);
    drain();
}

// Takes everything that has come, unless reading waits: for a click's place, or for the
// server's clock while a loss is measured.
void CaptureInput::drain() {
    if (stream_.isOpen()) owner_.takeClicks();
    if (!stream_.isOpen() || owner_.hasFailed() || owner_.clickWaiting() ||
        (loss_.isChecking() && stream_.readable() < kLossHoldBytes))
        return;
    // Levels only while something shows them: measuring every sample is a sixth of what
    // recording costs this thread otherwise.
    const bool measuring = owner_.levelsWanted();
    dsp::BlockLevels heard;
    std::size_t burst = 0, largest = 0, pieces = 0;
    const bool read = stream_.takeAll([&](const std::uint8_t* audio, std::size_t bytes) {
        // All that comes counts for the levels, paused or not.
        if (measuring) dsp::addLevels(heard, dsp::measurePiece(audio, bytes, position_, format_));
        largest = std::max(largest, bytes);
        ++pieces;
        owner_.take(audio, bytes);
        position_ += std::int64_t(bytes);
        burst += bytes;
    });
    if (!read) return owner_.failed(inputLostReason());
    if (burst == 0) return;
    gathering_.took(burst, pieces);
    if (measuring) {
        dsp::addLevels(heard_, heard);
        if (heard_.frames * 1'000'000 >= std::int64_t(format_.sampleRate) * kLeastHeard.count())
            owner_.heard(levels_.next(std::exchange(heard_, {})));
    }
    delivered(burst, largest);
}

// `burst` bytes came, the largest piece of them `largest`.
void CaptureInput::delivered(std::size_t burst, std::size_t largest) {
    const Clock::time_point now = Clock::now();
    const auto frame = double(position_ / format_.frameBytes());
    pace_.delivered(now, stream_.duration(burst), frame, stream_.reportedFragment());
    gathering_.delivered(stream_.duration(largest));
    const bool first = !flowing_;
    if (first) {
        flowing_ = true;
        loss_.started(now);
    }
    owner_.delivered(now);
    updateFragment();
    if (first) askClock();  // where the server's clock stands, to tell lost audio by later
}

}  // namespace velmora::audio
