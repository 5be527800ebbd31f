#pragma once

#include <array>
#include <span>

#include "base/AudioFormat.h"

namespace velmora::recording {

// One item of a format combo box: the text it shows and the value it sets. These tables are what
// the combo boxes list, in their order, and what a selected index means.
struct FormatItem {
    const char* text;  // UTF-8
    int value;
};
inline constexpr std::array<FormatItem, 2> kChannelItems{{{"单声道", 1}, {"立体声", 2}}};
inline constexpr std::array<FormatItem, 4> kRateItems{
    {{"8000HZ", 8000}, {"11025HZ", 11025}, {"22050HZ", 22050}, {"44100HZ", 44100}}};
inline constexpr std::array<FormatItem, 2> kSizeItems{{{"8位", 8}, {"16位", 16}}};

// The index of the item that sets `value`, -1 when none does.
constexpr int indexOf(std::span<const FormatItem> items, int value) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].value == value) return int(i);
    return -1;
}

// What each combo box shows at start: the format a recording takes when nothing was chosen,
// base::AudioFormat's own (mono, 44100 Hz, 16 bit).
inline constexpr base::AudioFormat kInitialFormat{};
inline constexpr int kInitialChannelsIndex = indexOf(kChannelItems, kInitialFormat.channels);
inline constexpr int kInitialRateIndex = indexOf(kRateItems, kInitialFormat.sampleRate);
inline constexpr int kInitialSizeIndex = indexOf(kSizeItems, kInitialFormat.bitsPerSample);
static_assert(kInitialChannelsIndex >= 0 && kInitialRateIndex >= 0 && kInitialSizeIndex >= 0,
              "the format recorded when nothing was chosen is one the combo boxes list");

// The three values the format combo boxes set: a format whose fields are each 0 until the user
// first changes a selection.
struct FormatChoice : base::AudioFormat {
    constexpr FormatChoice(int channels = 0, int sampleRate = 0, int bitsPerSample = 0)
        : AudioFormat{channels, sampleRate, bitsPerSample} {}
};

// Recomputes the choice from the three selected indices: channels index 0 is mono and any other
// stereo; an index outside a list leaves the sample rate or sample size as it was.
FormatChoice chooseFormat(FormatChoice current, int channelsIndex, int rateIndex, int sizeIndex);

// The format a recording takes: the choice, with kInitialFormat, which the combo boxes show at
// start, standing in for a value that was never chosen.
base::AudioFormat formatToRecord(FormatChoice choice);

}  // namespace velmora::recording
