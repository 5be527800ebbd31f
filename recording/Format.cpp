#include "Format.h"

namespace velmora::recording {

namespace {

// The value of the item at `index`, or `held` where the index is outside the list.
int valueAt(std::span<const FormatItem> items, int index, int held) {
    return index >= 0 && index < int(items.size()) ? items[std::size_t(index)].value : held;
}

}  // namespace

FormatChoice chooseFormat(FormatChoice current, int channelsIndex, int rateIndex, int sizeIndex) {
    current.channels = kChannelItems[channelsIndex == 0 ? 0 : 1].value;
    current.sampleRate = valueAt(kRateItems, rateIndex, current.sampleRate);
    current.bitsPerSample = valueAt(kSizeItems, sizeIndex, current.bitsPerSample);
    return current;
}

base::AudioFormat formatToRecord(FormatChoice choice) {
    return {
        choice.channels != 0 ? choice.channels : kInitialFormat.channels,
        choice.sampleRate != 0 ? choice.sampleRate : kInitialFormat.sampleRate,
        choice.bitsPerSample != 0 ? choice.bitsPerSample : kInitialFormat.bitsPerSample,
    };
}

}  // namespace velmora::recording
