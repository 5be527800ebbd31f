#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/AudioFormat.h"
#include "dsp/EchoCanceller.h"
#include "dsp/Resampler.h"

namespace velmora::audio {

// The microphone's side of a both-sides recording without the echo of what the computer plays:
// the pairs of frames the mix sums (the microphone's, what was played at the same time) go in,
// and come out in the same pairs, the microphone's through the echo canceller. At a rate the
// canceller does not run at, both are resampled to the next one up (44100 Hz to 48000) and the
// microphone's back. What comes out of the canceller late (its blocks, the resamplers) is held
// back with the played side's frames, so that the two stay frame for frame as they went in:
// the stage delays its output, never one side against the other.
//
// Turned off, the microphone's frames pass as they are and the canceller does not run; turned on
// or off while it runs, the one fades into the other over kFadeFrames, with no frame lost or
// repeated. While the canceller hears no echo in the microphone at all (dsp::EchoCanceller::
// hearsEcho(): a headset), its frames pass as they are too, the canceller running on to notice
// an echo that comes. Should the canceller fail, the frames pass as they are from there on, and
// failure() says why.
class EchoStage {
  public:
    static constexpr double kFadeSeconds = 0.01;
    // The resamplers' qualities (0 to 10): the microphone's, there and back, keeps its band to
    // about 19 kHz at 44100 Hz; what was played only guides the canceller, whose filter works
    // below 8 kHz, and the cheapest does.
    static constexpr int kHeardQuality = 3;
    static constexpr int kPlayedQuality = 1;

    // Null when no canceller can be made for the format, with the reason in `reason`.
    static std::unique_ptr<EchoStage> create(const base::AudioFormat& format, bool on,
                                             std::string& reason);

    // `frames` of both sides, interleaved floats; `played` null for silence.
    void push(const float* heard, const float* played, std::size_t frames);
    // Nothing more comes: all that went in is ready, the frames the canceller still holds as
    // they went in.
    void flush();
    // Frames ready to be taken, and their taking: the microphone's into `heard`, what was
    // played beside them into `played`.
    std::size_t ready() const;
    void take(std::size_t frames, float* heard, float* played);

    void setOn(bool on);
    bool on() const { return wanted_; }
    // Why the canceller stopped; empty while it works.
    const std::string& failure() const { return failure_; }
    // Off (turned off and faded out, or failed) with every frame pushed taken: the stage holds
    // nothing and does nothing, and whoever runs it can take it out of the path.
    bool idle() const { return mode_ == Mode::Off && pushed_ == taken_; }

  private:
    enum class Mode { Off, Joining, On, Leaving };

    EchoStage(const base::AudioFormat& format, std::unique_ptr<dsp::EchoCanceller> canceller,
              std::unique_ptr<dsp::Resampler> heardIn, std::unique_ptr<dsp::Resampler> playedIn,
              std::unique_ptr<dsp::Resampler> heardOut);

    bool resampling() const { return heardIn_ != nullptr; }
    // (Re)starts the canceller's path for the frames from `from` on.
    bool start();
    void cancel(const float* heard, const float* played, std::size_t frames);
    void keepCancelled(const float* samples, std::size_t frames);
    void fail(const std::string& reason);
    std::size_t cancelledUpTo() const { return cancelledFrom_ + cancelled_.size() / channels_; }

    std::size_t channels_;
    std::size_t fadeFrames_;
    std::unique_ptr<dsp::EchoCanceller> canceller_;
    std::unique_ptr<dsp::Resampler> heardIn_, playedIn_, heardOut_;
    bool cancellerUsed_ = false;  // canceller_ (and the resamplers) had frames
    bool wanted_ = false;
    bool flushed_ = false;
    Mode mode_ = Mode::Off;
    std::string failure_;
    // Frames pushed and taken so far; what was pushed and not taken yet, as it went in.
    std::int64_t pushed_ = 0, taken_ = 0;
    std::vector<float> heard_, played_;
    // The canceller's output at the recording's rate, from frame cancelledFrom_ (of those
    // pushed) on; where the fade between it and the frames as they went in starts.
    std::vector<float> cancelled_;
    // For each of those frames, how much of it is the canceller's (1) against the microphone as
    // it went in (0), by whether the canceller hears an echo; where it last got to.
    std::vector<float> echoWeights_;
    float echoWeight_ = 1;
    std::size_t cancelledFrom_ = 0;
    std::int64_t fadeFrom_ = 0;
    // At the canceller's rate: what waits for a whole 10 ms frame, and how many of its first
    // frames out are still the canceller's latency, left out.
    std::vector<float> heardBlock_, playedBlock_, outBlock_;
    std::size_t latencyOwed_ = 0;
    std::vector<float> scratchA_, scratchB_;
};

}  // namespace velmora::audio
