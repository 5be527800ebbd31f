#pragma once

namespace velmora::base {

// PCM format of a recording: 8-bit samples are unsigned, 16-bit ones signed little-endian,
// as WAV stores them.
struct AudioFormat {
    int channels = 1;
    int sampleRate = 44100;
    int bitsPerSample = 16;

    // What this program records and reads back: mono or stereo, 8 or 16 bits, 1 to 192 kHz.
    bool supported() const {
        return (channels == 1 || channels == 2) && (bitsPerSample == 8 || bitsPerSample == 16) &&
               sampleRate >= 1000 && sampleRate <= 192000;
    }
    // Bytes of one frame: a sample of every channel.
    int frameBytes() const { return channels * bitsPerSample / 8; }

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

}  // namespace velmora::base
