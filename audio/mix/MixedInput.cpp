#include "MixedInput.h"

#include <cstring>

#include "audio/common/OutputPlace.h"
#include "base/Log.h"

namespace velmora::audio {

std::unique_ptr<MixedInput> MixedInput::create(const base::AudioFormat& format, Owner& owner) {
    auto mix = TwoInputMix::create(format);
    if (!mix) return nullptr;
    return std::unique_ptr<MixedInput>(new MixedInput(format, std::move(mix), owner));
}

MixedInput::MixedInput(const base::AudioFormat& format, std::unique_ptr<TwoInputMix> mix,
                       Owner& owner)
    : OwnerRelay(owner), mix_(std::move(mix)), second_(format, *this) {}

bool MixedInput::open(pa_context* context, const QString& source, QString& reason) {
    // PipeWire hands every stream over on its graph's clock, so the two never drift apart, while
    // its timings of them wander by milliseconds: there the mix copies the second input as it is.
    server_.reset(pa_context_get_server_info(context, &MixedInput::onServer, this));
    if (!server_)
        qCWarning(log::mix, "the sound server cannot be asked what it is: %s",
                  pa_strerror(pa_context_errno(context)));
    // Where the output it monitors plays, for whether the microphone hears it.
    monitor_.reset(pa_context_get_source_info_by_name(context, source.toUtf8().constData(),
                                                      &MixedInput::onMonitor, this));
    if (!monitor_) {
        qCWarning(log::mix, "the sound server cannot be asked about %s: %s", qUtf8Printable(source),
                  pa_strerror(pa_context_errno(context)));
        outputHeard_ = true;
    }
    applyEcho();
    // Fixed to its source: were it moved when that goes, it would mix the microphone in twice.
    return second_.open(context, source, reason, {true, true});
}

void MixedInput::onMonitor(pa_context* context, const pa_source_info* info, int eol, void* self) {
    auto& input = *static_cast<MixedInput*>(self);
    if (eol != 0) {
        if (eol < 0)
            qCWarning(log::mix, "the server does not say what the mixed-in source is: %s",
                      pa_strerror(pa_context_errno(context)));
        pa_operation_unref(input.monitor_.release());
        // Not an output's monitor, or not told: where nothing says, the microphone hears it.
        if (!input.output_) input.outputKnown(true);
        return;
    }
    if (!info || info->monitor_of_sink == PA_INVALID_INDEX) return;
    input.output_.reset(pa_context_get_sink_info_by_index(context, info->monitor_of_sink,
                                                          &MixedInput::onOutput, self));
    if (!input.output_)
        qCWarning(log::mix, "the output the mixed-in source monitors cannot be asked about: %s",
                  pa_strerror(pa_context_errno(context)));
}

void MixedInput::onOutput(pa_context* context, const pa_sink_info* info, int eol, void* self) {
    auto& input = *static_cast<MixedInput*>(self);
    if (eol != 0) {
        if (eol < 0)
            qCWarning(log::mix, "the server does not say where the mixed-in output plays: %s",
                      pa_strerror(pa_context_errno(context)));
        pa_operation_unref(input.output_.release());
        input.outputKnown(true);
        return;
    }
    if (!info) return;
    const int port = info->active_port ? int(info->active_port->type) : PA_DEVICE_PORT_TYPE_UNKNOWN;
    const bool heard =
        heardByMicrophone(port, pa_proplist_gets(info->proplist, PA_PROP_DEVICE_FORM_FACTOR));
    qCInfo(log::mix, "what the computer plays goes to %s: its echo is %s by default", info->name,
           heard ? "cancelled" : "left alone");
    input.outputKnown(heard);
}

void MixedInput::outputKnown(bool heard) {
    if (outputHeard_) return;
    outputHeard_ = heard;
    applyEcho();
}

void MixedInput::cancelEcho(EchoCancelling echo) {
    echo_ = echo;
    applyEcho();
}

void MixedInput::applyEcho() {
    // On Auto, nothing until the server has said where the output plays.
    mix_->cancelEcho(echo_ == EchoCancelling::On ||
                     (echo_ == EchoCancelling::Auto && outputHeard_.value_or(false)));
    passOn();
}

void MixedInput::onServer(pa_context*, const pa_server_info* info, void* self) {
    auto& input = *static_cast<MixedInput*>(self);
    // The operation ends when this returns; only our reference goes.
    pa_operation_unref(input.server_.release());
    if (info && info->server_name && std::strstr(info->server_name, "PipeWire"))
        input.mix_->shareClock();
}

void MixedInput::addFirst(const std::uint8_t* data, std::size_t bytes, double capturedAt,
                          const StreamClock& clock) {
    mix_->measureClocks(clock, second_.serverClock());
    mix_->add(TwoInputMix::Input::First, data, bytes, capturedAt);
    passOn();
}

void MixedInput::take(const std::uint8_t* data, std::size_t bytes) {
    if (ended_) return;
    const std::int64_t position = second_.piecePosition();
    const std::size_t kept = bytesBeforeLeave(position, bytes);
    addSecond(data, kept, position);
    if (kept < bytes) endSecond();
    passOn();
}

std::size_t MixedInput::bytesBeforeLeave(std::int64_t position, std::size_t bytes) const {
    if (!leaveAt_) return bytes;
    const double before = (*leaveAt_ - second_.capturedAt(position)) * second_.bytesPerSecond();
    if (before >= double(bytes)) return bytes;
    if (before <= 0) return 0;
    const auto frame = std::size_t(second_.frameBytes());
    return std::size_t(before) / frame * frame;
}

void MixedInput::finishAt(double choice, Clock::time_point limit) {
    leaveAt_ = choice;
    leaveLimit_ = limit;
}

// The second input ends inside its own delivery: its stream closes after the turn.
void MixedInput::endSecond() {
    addHeld();
    ended_ = true;
    closeAfterTurn_ = true;
    mix_->end(TwoInputMix::Input::Second);
}

void MixedInput::addSecond(const std::uint8_t* data, std::size_t bytes, std::int64_t position) {
    if (clockSettled_) {
        mix_->add(TwoInputMix::Input::Second, data, bytes, second_.capturedAt(position));
        return;
    }
    held_.push_back(
        {data ? std::vector<std::uint8_t>(data, data + bytes) : std::vector<std::uint8_t>{}, bytes,
         position});
    heldBytes_ += bytes;
    if (second_.serverClock().reports() < kSettledReports &&
        double(heldBytes_) < kMostHeldSeconds * second_.bytesPerSecond())
        return;
    addHeld();
}

// The held pieces go into the mix, each placed by the stream's clock as it stands now.
void MixedInput::addHeld() {
    clockSettled_ = true;
    for (const Held& piece : held_)
        mix_->add(TwoInputMix::Input::Second, piece.audio.empty() ? nullptr : piece.audio.data(),
                  piece.bytes, second_.capturedAt(piece.position));
    held_.clear();
    heldBytes_ = 0;
}

// A hole the server left in the second input's audio is silence at its place, which the mix
// finds by its time; audio the server dropped unnumbered leaves the next delivery's time to say
// where it goes.
void MixedInput::lost(const Loss& loss, double) {
    if (loss.skipped > 0 && !ended_)
        addSecond(nullptr, std::size_t(loss.skipped), second_.piecePosition() - loss.skipped);
}

void MixedInput::failed(const QString& reason) {
    if (ended_) return;
    addHeld();
    ended_ = true;
    closeAfterTurn_ = true;  // not inside its own call
    if (!leading_)
        qCWarning(log::mix,
                  "the second input of the mix stopped (%s); the recording goes on with "
                  "the first",
                  qUtf8Printable(reason));
    mix_->end(TwoInputMix::Input::Second);
    passOn();
    up_.secondStopped(name_, reason);
}

void MixedInput::inputNamed(const QString& name) {
    name_ = name;
    if (leading_)
        up_.inputNamed(name);
    else
        up_.mixedNamed(name);
}

void MixedInput::finish() {
    if (!ended_) {
        addHeld();
        ended_ = true;
        mix_->end(TwoInputMix::Input::Second);
    }
    passOn();
    close();
}

void MixedInput::lead() {
    if (leading_ || ended_) return;
    leading_ = true;
    addHeld();
    mix_->end(TwoInputMix::Input::First);
    passOn();
    up_.mixedNamed({});
    if (!name_.isEmpty()) up_.inputNamed(name_);
    second_.restartLevels();
    second_.updateFragment();
}

void MixedInput::afterTurn(Clock::time_point now) {
    if (leaveAt_ && !ended_ && now >= leaveLimit_) {
        qCInfo(log::mix,
               "the second input did not deliver up to the end of the mix in time; it ends with "
               "what it delivered");
        endSecond();
        passOn();
    }
    if (closeAfterTurn_) {
        closeAfterTurn_ = false;
        second_.close();
    }
    if (!ended_) second_.afterTurn(now);
}

void MixedInput::passOn() {
    out_.clear();
    mix_->take(out_);
    if (!out_.empty()) up_.mixed(out_.data(), out_.size());
    if (const std::string why = mix_->takeEchoFailure(); !why.empty()) {
        qCWarning(log::mix, "the microphone's echo is not cancelled: %s", why.c_str());
        up_.echoCancelFailed(QString::fromStdString(why));
    }
}

}  // namespace velmora::audio
