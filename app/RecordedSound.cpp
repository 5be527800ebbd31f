/*
 * Tells the kind of a recording by looking its first source up among the outputs' monitors.
 */
#include "RecordedSound.h"

#include <algorithm>

namespace velmora::app {

RecordedSound recordedSound(const recording::RecordSources& sources,
                            const audio::DeviceList& devices) {
    if (!sources.second.isEmpty()) return RecordedSound::Both;
    const QString& source = sources.first.isEmpty() ? devices.defaultInput : sources.first;
    // Without a default input the name is empty, and must not match an output whose monitor is
    // empty too.
    const bool monitor =
        !source.isEmpty() &&
        std::any_of(devices.outputs.begin(), devices.outputs.end(),
                    [&](const audio::SoundOutput& output) { return output.monitor == source; });
    return monitor ? RecordedSound::ComputerSound : RecordedSound::Microphone;
}

}  // namespace velmora::app
