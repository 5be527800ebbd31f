#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace velmora::dsp {

// Takes the echo of what the computer plays out of what a microphone hears: WebRTC's echo
// canceller, which finds the delay of the echo path itself (delay-agnostic, over the extended
// 128 ms filter), and its suppressor of the echo the filter leaves. Nothing else of its
// processing runs (no gain control, noise suppression or high-pass filter), so a microphone
// comes out as it went in while nothing is played; while something is, the suppressor takes a
// voice some 4 dB down even where no echo of it reaches the microphone, which hearsEcho() tells.
//
// It works in frames of 10 ms, at 8, 16, 32 or 48 kHz, on interleaved float samples on a scale
// of ±1; the played side has the microphone's channels. A frame comes out for each frame that
// went in, the microphone's sound latencyFrames() later: whoever aligns it with the played side
// makes up for that.
class EchoCanceller {
  public:
    static bool supportsRate(int rate);

    // Null when the rate or channels are not supported or the library cannot be made, with the
    // reason in `reason`.
    static std::unique_ptr<EchoCanceller> create(int rate, int channels, std::string& reason);
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    int rate() const { return rate_; }
    int channels() const { return channels_; }
    // Frames in one 10 ms frame.
    std::size_t frameFrames() const { return std::size_t(rate_ / 100); }
    // How many frames late the microphone's sound comes out of process().
    std::size_t latencyFrames() const;

    // One frame: `played` what the computer played, `heard` what the microphone heard at the same
    // time, `out` (which may be `heard`) the microphone without the echo. False, and `out` left
    // as `heard`, when the library refused it, with the reason in `reason`.
    bool process(const float* played, const float* heard, float* out, std::string& reason);

    // Whether what the microphone hears has an echo of what was played in it, as the canceller's
    // estimates of the echo's delay say: after its first second, and then each time it gives new
    // ones (every 5 s), where their median puts the echo before the sound it would echo, no echo
    // reaches the microphone (a headset); where there were none (nothing played), as before.
    // True until it has said.
    bool hearsEcho() const { return hearsEcho_; }

  private:
    struct Processing;
    EchoCanceller(std::unique_ptr<Processing> processing, int rate, int channels);

    std::unique_ptr<Processing> processing_;
    int rate_;
    int channels_;
    std::vector<float> planar_;  // a frame, one channel after the other
    std::size_t processed_ = 0;  // frames
    bool hearsEcho_ = true;
};

}  // namespace velmora::dsp
