#pragma once

namespace velmora::platform {

// PCM format of a recording: 8-bit samples are unsigned, 16-bit ones signed little-endian,
// as WAV stores them.
struct AudioFormat {
    int channels = 1;
    int sampleRate = 44100;
    int bitsPerSample = 16;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

}  // namespace velmora::platform
