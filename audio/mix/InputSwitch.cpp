#include "InputSwitch.h"

#include <algorithm>

#include "audio/capture/OwnerRelay.h"
#include "base/Log.h"

namespace velmora::audio {

namespace {

double seconds(Clock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

}  // namespace

// One stream of the switch, as its input's owner: what it tells goes to the switch, which
// speaks for it to the recording.
class InputSwitch::Side final : public OwnerRelay<CaptureInput::Owner> {
  public:
    Side(InputSwitch& owner, const base::AudioFormat& format)
        : OwnerRelay(owner.owner_), input(format, *this), owner_(owner) {}

    CaptureInput input;
    std::int64_t offset = 0;  // bytes: where its byte 0 is in the recording's numbering
    // When its frame 0 was captured, by its server's clock as read since the switch began: the
    // earliest of the readings, as each is late by however long the answer took, and a source
    // that does not count the block it is filling reads as if its last push were now.
    std::optional<double> origin;
    int readings = 0;
    std::vector<Piece> pending;  // its audio until both clocks are known
    bool timed() const { return readings >= kClockReadings; }
    std::int64_t position = 0;  // bytes it took, by its stream's numbering
    QString name;
    double lostSeconds = 0;

  private:
    // Its deliveries and levels are the recording's while it is the current side.
    bool speaks() const override { return this == owner_.current_.get(); }
    // While a switch runs, both streams deliver in small pieces, so the join is not waited for.
    bool owesAudio() const override { return owner_.switching() || OwnerRelay::owesAudio(); }
    bool clickWaiting() const override { return up_.clickWaiting(); }
    void take(const std::uint8_t* data, std::size_t bytes) override {
        owner_.took(*this, data, bytes);
    }
    void lost(const Loss& loss, double seconds) override { owner_.lost(*this, loss, seconds); }
    void clocked(double frame, Clock::time_point at) override { owner_.clocked(*this, frame, at); }
    void delivered(Clock::time_point now) override {
        // Read right after a delivery, the clock is nearest to where the source pushed it.
        if (owner_.splice_ && !timed()) input.askClock();
        OwnerRelay::delivered(now);
    }
    void inputNamed(const QString& name) override { owner_.named(*this, name); }
    void failed(const QString& reason) override { owner_.sideFailed(*this, reason); }

    InputSwitch& owner_;
};

InputSwitch::InputSwitch(const base::AudioFormat& format, CaptureInput::Owner& owner)
    : format_(format), owner_(owner), current_(makeSide()), input_(&current_->input) {}

InputSwitch::~InputSwitch() = default;

std::unique_ptr<InputSwitch::Side> InputSwitch::makeSide() {
    return std::make_unique<Side>(*this, format_);
}

bool InputSwitch::open(pa_context* context, const QString& source, QString& reason,
                       StreamOptions options) {
    context_ = context;
    return current_->input.open(context, source, reason, options);
}

void InputSwitch::switchTo(const QString& source, StreamOptions options) {
    if (!context_) return;
    if (next_) abandon("another input was chosen");
    next_ = makeSide();
    QString reason;
    if (!next_->input.open(context_, source, reason, options)) {
        next_.reset();
        qCWarning(log::capture, "the recording stays on its input: %s", qUtf8Printable(reason));
        return;
    }
    switchedAt_ = Clock::now();
    spliceStart_ = passed_;
    current_->origin.reset();
    current_->readings = 0;
    current_->input.updateFragment();
    splice_.emplace(format_.frameBytes(), format_.sampleRate);
}

void InputSwitch::close() {
    if (next_) next_->input.close();
    current_->input.close();
    if (retired_) retired_->input.close();
}

void InputSwitch::updateFragment() {
    current_->input.updateFragment();
    if (next_) next_->input.updateFragment();
}

void InputSwitch::afterTurn(Clock::time_point now) {
    retired_.reset();  // closed after the turn in which it was left, never inside its own call
    current_->input.afterTurn(now);
    if (!next_) return;
    next_->input.afterTurn(now);
    if (now >= switchedAt_ + kJoinLimit) abandon("the new input sent nothing in time");
}

Clock::time_point InputSwitch::clockDeadline() const {
    const Clock::time_point own = current_->input.clockDeadline();
    return next_ ? std::min(own, next_->input.clockDeadline()) : own;
}

void InputSwitch::planGathering(Clock::time_point now) {
    if (!next_) current_->input.planGathering(now);
}

Clock::time_point InputSwitch::gatherUntil() const {
    return next_ ? Clock::time_point{} : current_->input.gatherUntil();
}

double InputSwitch::estimatedFrame(Clock::time_point now) const {
    return current_->input.estimatedFrame(now) + double(current_->offset / format_.frameBytes());
}

void InputSwitch::took(Side& side, const std::uint8_t* data, std::size_t bytes) {
    const std::int64_t position = side.position;
    side.position += std::int64_t(bytes);
    if (!splice_) {
        if (&side == current_.get()) passOn(data, bytes);
        return;
    }
    Piece piece{position, {}, bytes, data == nullptr};
    if (data) piece.data.assign(data, data + bytes);
    feed(side, std::move(piece));
}

void InputSwitch::lost(Side& side, const Loss& loss, double seconds) {
    side.lostSeconds = seconds;
    if (!splice_ && &side == current_.get()) {
        Loss moved = loss;
        moved.droppedBefore += side.offset;
        owner_.lost(moved, lostBefore_ + seconds);
        return;
    }
    // While the two are joined, what one side skipped is silence in its place; what a server
    // dropped unnumbered is only told.
    if (loss.skipped > 0) took(side, nullptr, std::size_t(loss.skipped));
    if (loss.dropped > 0)
        qCWarning(log::capture,
                  "the sound server lost %lld bytes of an input while it was switched",
                  static_cast<long long>(loss.dropped));
}

void InputSwitch::clocked(Side& side, double frame, Clock::time_point at) {
    if (splice_ && !side.timed()) {
        const double origin = seconds(at) - frame / format_.sampleRate;
        side.origin = std::min(side.origin.value_or(origin), origin);
        ++side.readings;
        flushPending();
    }
    if (&side == current_.get())
        owner_.clocked(frame + double(side.offset / format_.frameBytes()), at);
}

void InputSwitch::sideFailed(Side& side, const QString& reason) {
    if (&side == current_.get() && next_ && splice_ && !oldFailed_) return leftFailed(reason);
    if (&side == current_.get()) return owner_.failed(reason);
    if (&side == next_.get()) {
        qCWarning(log::capture, "the input switched to failed: %s", qUtf8Printable(reason));
        abandon("the new input failed");
    }
}

void InputSwitch::named(Side& side, const QString& name) {
    side.name = name;
    if (&side == current_.get()) owner_.inputNamed(name);
}

// The input being left failed before the new one joined: the recording goes over to the new one
// as soon as its audio comes, with silence for the time between. The old one's audio that waited
// goes in first, placed by the readings of its clock so far, or as captured up to now.
void InputSwitch::leftFailed(const QString& reason) {
    qCWarning(log::capture,
              "the input being left failed (%s); the recording goes on with the new one",
              qUtf8Printable(reason));
    oldFailed_ = true;
    oldFailure_ = reason;
    // It captured up to now; what it had not delivered is lost, and silence takes its place.
    const double now = seconds(Clock::now());
    if (!current_->origin)
        current_->origin =
            now - double(current_->position / format_.frameBytes()) / format_.sampleRate;
    current_->readings = kClockReadings;
    flushPending();
    if (!splice_ || splice_->joined()) return;
    splice_->endOld(now);
    passSpliced();
    if (splice_->joined()) joined();
    flushPending();
}

// The old side's audio waits for its clock, and the new side's for both: the splice places each
// piece by when it was captured.
void InputSwitch::feed(Side& side, Piece piece) {
    if (splice_->joined()) return pastJoin(side, piece);
    side.pending.push_back(std::move(piece));
    flushPending();
}

void InputSwitch::flushPending() {
    for (const bool isNew : {false, true}) {
        while (splice_ && !splice_->joined() && current_->timed()) {
            Side& side = isNew ? *next_ : *current_;
            if (!side.timed() || side.pending.empty()) break;
            const Piece piece = std::move(side.pending.front());
            side.pending.erase(side.pending.begin());
            const std::uint8_t* data = piece.silence ? nullptr : piece.data.data();
            const double at = capturedAt(side, piece.position);
            if (isNew)
                splice_->addNew(data, piece.bytes, at);
            else
                splice_->addOld(data, piece.bytes, at);
            passSpliced();
            if (splice_->joined()) joined();
        }
    }
}

// Past the join only the new side counts, and of it only what does not overlap the old one's.
void InputSwitch::pastJoin(Side& side, const Piece& piece) {
    if (&side != current_.get()) return;
    splice_->addNew(piece.silence ? nullptr : piece.data.data(), piece.bytes, 0);
    passSpliced();
    if (splice_->stillToSkip() == 0) splice_.reset();
}

void InputSwitch::passSpliced() {
    spliced_.clear();
    splice_->take(spliced_);
    if (!spliced_.empty()) passOn(spliced_.data(), spliced_.size());
}

void InputSwitch::passOn(const std::uint8_t* data, std::size_t bytes) {
    owner_.take(data, bytes);
    passed_ += std::int64_t(bytes);
}

// The new side's frame k is at the splice's frame joinedAt + k.
void InputSwitch::joined() {
    oldFailed_ = false;
    next_->offset = spliceStart_ + splice_->joinedAt() * format_.frameBytes();
    qCInfo(log::capture,
           "the recording went over to another input: %lld frames of silence, %lld left out "
           "where both overlapped",
           static_cast<long long>(splice_->silence()), static_cast<long long>(splice_->overlap()));
    lostBefore_ += current_->lostSeconds;
    retired_ = std::move(current_);
    current_ = std::move(next_);
    input_ = &current_->input;
    // Named now where the server has told its name; else when it does (named()).
    if (!current_->name.isEmpty()) owner_.inputNamed(current_->name);
    current_->input.updateFragment();
    // What the new side delivered while its clock was awaited, past the join.
    std::vector<Piece> rest = std::move(current_->pending);
    current_->pending.clear();
    for (const Piece& piece : rest) {
        if (splice_)
            pastJoin(*current_, piece);
        else
            passOn(piece.silence ? nullptr : piece.data.data(), piece.bytes);
    }
}

// The recording stays on the side it had; what waited goes into the file as it came.
void InputSwitch::abandon(const char* why) {
    if (oldFailed_) {
        // Neither input records any more.
        oldFailed_ = false;
        retired_ = std::move(next_);
        splice_.reset();
        return owner_.failed(oldFailure_);
    }
    qCWarning(log::capture, "the recording stays on its input: %s", why);
    std::vector<Piece> rest = std::move(current_->pending);
    current_->pending.clear();
    retired_ = std::move(next_);
    splice_.reset();
    for (const Piece& piece : rest)
        passOn(piece.silence ? nullptr : piece.data.data(), piece.bytes);
    current_->input.updateFragment();
}

double InputSwitch::capturedAt(const Side& side, std::int64_t position) const {
    const double frame = double(position / format_.frameBytes());
    return *side.origin + frame / format_.sampleRate;
}

}  // namespace velmora::audio
