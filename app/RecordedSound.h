#pragma once

#include "audio/devices/InputDevices.h"
#include "recording/InputChoice.h"

namespace velmora::app {

// What a recording takes in, as a person tells it apart: a microphone (any input but a monitor),
// what the computer plays (an output's monitor), or the two mixed.
enum class RecordedSound { Microphone, ComputerSound, Both };

// What `sources` record on `devices`: a monitor is what the computer plays, also where it is the
// server's default input, and a second source is always what the computer plays.
RecordedSound recordedSound(const recording::RecordSources& sources,
                            const audio::DeviceList& devices);

}  // namespace velmora::app
