#pragma once

#include "storage/AudioFormat.h"

namespace velmora::recording {

// The three values the format combo boxes set: a format whose fields are each 0 until the user
// first changes a selection.
struct FormatChoice : storage::AudioFormat {
    constexpr FormatChoice(int channels = 0, int sampleRate = 0, int bitsPerSample = 0)
        : AudioFormat{channels, sampleRate, bitsPerSample} {}
};

// Recomputes the choice from the three selected indices. An index outside a list leaves the
// sample rate or sample size as it was.
FormatChoice chooseFormat(FormatChoice current, int channelsIndex, int rateIndex, int sizeIndex);

// The format a recording takes: the choice, with the combo boxes' initial selection (mono,
// 44100 Hz, 16 bit) standing in for a value that was never chosen.
storage::AudioFormat formatToRecord(FormatChoice choice);

}  // namespace velmora::recording
