/*
 * Linear searches by exact name through the list's own devices, and on them the wording for a
 * source.
 */
#include "InputDevices.h"

#include <algorithm>

namespace velmora::audio {

const SoundDevice* DeviceList::input(const QString& name) const {
    const auto found = std::find_if(inputs.begin(), inputs.end(),
                                    [&](const SoundDevice& d) { return d.name == name; });
    // Points into `inputs`, so it dangles once this list is destroyed or that vector changes.
    return found == inputs.end() ? nullptr : &*found;
}

const SoundOutput* DeviceList::output(const QString& name) const {
    const auto found = std::find_if(outputs.begin(), outputs.end(),
                                    [&](const SoundOutput& o) { return o.device.name == name; });
    return found == outputs.end() ? nullptr : &*found;
}

QString DeviceList::describeSource(const QString& name) const {
    if (const SoundDevice* device = input(name)) return device->description;
    // output() matches the sink's name, not its monitor's, hence a search of its own.
    for (const SoundOutput& output : outputs)
        if (output.monitor == name) return output.device.description;
    // A name found in neither list comes back unchanged, even an empty one.
    return name;
}

}  // namespace velmora::audio
