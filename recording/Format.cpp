#include "Format.h"

#include <array>

namespace velmora::recording {

FormatChoice chooseFormat(FormatChoice current, int channelsIndex, int rateIndex, int sizeIndex) {
    static constexpr std::array rates{8000, 11025, 22050, 44100};
    static constexpr std::array sizes{8, 16};
    current.channels = channelsIndex == 0 ? 1 : 2;
    if (rateIndex >= 0 && rateIndex < int(rates.size())) current.sampleRate = rates[rateIndex];
    if (sizeIndex >= 0 && sizeIndex < int(sizes.size())) current.bitsPerSample = sizes[sizeIndex];
    return current;
}

storage::AudioFormat formatToRecord(FormatChoice choice) {
    const storage::AudioFormat initial;
    return {
        choice.channels != 0 ? choice.channels : initial.channels,
        choice.sampleRate != 0 ? choice.sampleRate : initial.sampleRate,
        choice.bitsPerSample != 0 ? choice.bitsPerSample : initial.bitsPerSample,
    };
}

}  // namespace velmora::recording
