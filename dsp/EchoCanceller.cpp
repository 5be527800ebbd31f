#include "EchoCanceller.h"

#include <optional>

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace velmora::dsp {

struct EchoCanceller::Processing {
    std::unique_ptr<webrtc::AudioProcessing> apm;
};

namespace {

std::string failure(const char* what, int code) {
    return std::string(what) + " (error " + std::to_string(code) + ")";
}

// What the canceller's delay estimates say: true where their median puts the echo at or after the
// sound it echoes, false where before it (no echo reaches the microphone), nothing where there
// were none (`spreadMs` negative: nothing was played).
std::optional<bool> echoHeard(int medianMs, int spreadMs) {
    if (spreadMs < 0) return std::nullopt;
    return medianMs >= 0;
}

}  // namespace

bool EchoCanceller::supportsRate(int rate) {
    return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000;
}

// Measured on noise with no echo: the frames of its blocks and overlaps, and at 32 and 48 kHz
// those of the filters that split the band, come out this late.
std::size_t EchoCanceller::latencyFrames() const {
    switch (rate_) {
        case 32000:
            return 228;
        case 48000:
            return 383;
        default:
            return 112;
    }
}

std::unique_ptr<EchoCanceller> EchoCanceller::create(int rate, int channels, std::string& reason) {
    if (!supportsRate(rate)) {
        reason = "the echo canceller does not run at " + std::to_string(rate) + " Hz";
        return nullptr;
    }
    if (channels < 1 || channels > 2) {
        reason = "the echo canceller takes one or two channels, not " + std::to_string(channels);
        return nullptr;
    }
    webrtc::Config config;
    // The echo comes some 20 to 150 ms late and rings on: the longer filter, and the delay found
    // from the sound itself, since no device says how late the microphone hears the speakers.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    auto processing = std::make_unique<Processing>();
    processing->apm.reset(webrtc::AudioProcessing::Create(config));
    if (!processing->apm) {
        reason = "the echo canceller could not be made";
        return nullptr;
    }
    webrtc::AudioProcessing& apm = *processing->apm;
    const webrtc::StreamConfig stream(rate, std::size_t(channels));
    const webrtc::ProcessingConfig streams = {{stream, stream, stream, stream}};
    if (const int error = apm.Initialize(streams); error != webrtc::AudioProcessing::kNoError) {
        reason = failure("the echo canceller could not be set up", error);
        return nullptr;
    }
    webrtc::EchoCancellation& aec = *apm.echo_cancellation();
    if (const int error = aec.enable_drift_compensation(false); error != 0) {
        reason = failure("the echo canceller's drift compensation could not be left off", error);
        return nullptr;
    }
    if (const int error = aec.set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
        error != 0) {
        reason = failure("the echo canceller's suppressor could not be set", error);
        return nullptr;
    }
    // Its delay estimates tell a microphone that hears no echo at all.
    if (const int error = aec.enable_delay_logging(true); error != 0) {
        reason = failure("the echo canceller's delay estimates could not be turned on", error);
        return nullptr;
    }
    if (const int error = aec.Enable(true); error != 0) {
        reason = failure("the echo canceller could not be turned on", error);
        return nullptr;
    }
    return std::unique_ptr<EchoCanceller>(new EchoCanceller(std::move(processing), rate, channels));
}

EchoCanceller::EchoCanceller(std::unique_ptr<Processing> processing, int rate, int channels)
    : processing_(std::move(processing)),
      rate_(rate),
      channels_(channels),
      planar_(frameFrames() * std::size_t(channels)) {}

EchoCanceller::~EchoCanceller() = default;

bool EchoCanceller::process(const float* played, const float* heard, float* out,
                            std::string& reason) {
    const std::size_t frames = frameFrames();
    const auto channels = std::size_t(channels_);
    float* planes[2] = {planar_.data(), planar_.data() + frames};
    const auto split = [&](const float* from) {
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t c = 0; c < channels; ++c) planes[c][f] = from[f * channels + c];
    };
    webrtc::AudioProcessing& apm = *processing_->apm;
    const webrtc::StreamConfig stream(rate_, channels);
    split(played);
    if (const int error = apm.ProcessReverseStream(planes, stream, stream, planes);
        error != webrtc::AudioProcessing::kNoError) {
        reason = failure("the echo canceller refused what the computer played", error);
        if (out != heard) std::copy(heard, heard + frames * channels, out);
        return false;
    }
    split(heard);
    // Required while the canceller runs; the delay it finds itself goes on top.
    apm.set_stream_delay_ms(0);
    if (const int error = apm.ProcessStream(planes, stream, stream, planes);
        error != webrtc::AudioProcessing::kNoError) {
        reason = failure("the echo canceller refused what the microphone heard", error);
        if (out != heard) std::copy(heard, heard + frames * channels, out);
        return false;
    }
    for (std::size_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < channels; ++c) out[f * channels + c] = planes[c][f];
    processed_ += frames;
    // Asked once a second from the first second on (the first call gathers what came so far,
    // later ones give what it gathered each 5 s): not on every block.
    const auto second = std::size_t(rate_);
    if (processed_ >= second && processed_ / second != (processed_ - frames) / second) {
        int median = 0, spread = 0;
        float poor = 0;
        if (apm.echo_cancellation()->GetDelayMetrics(&median, &spread, &poor) ==
            webrtc::AudioProcessing::kNoError)
            hearsEcho_ = echoHeard(median, spread).value_or(hearsEcho_);
        // Otherwise as it was.
    }
    return true;
}

}  // namespace velmora::dsp
