/*
 * Finds devices in the list and words them for a person. The lookups return the first match as a
 * pointer into the list's own vectors, so it holds only until those change. describeSource()
 * settles which device a source belongs to and leaves the wording to label(), which weighs it
 * against inputs and outputs alike.
 */
#include "InputDevices.h"

#include <algorithm>

namespace velmora::audio {

namespace {

QString readable(const SoundDevice& device) {
    return device.description.isEmpty() ? device.name : device.description;
}

}  // namespace

const SoundDevice* DeviceList::input(const QString& name) const {
    const auto found = std::find_if(inputs.begin(), inputs.end(),
                                    [&](const SoundDevice& d) { return d.name == name; });
    return found == inputs.end() ? nullptr : &*found;
}

const SoundOutput* DeviceList::output(const QString& name) const {
    const auto found = std::find_if(outputs.begin(), outputs.end(),
                                    [&](const SoundOutput& o) { return o.device.name == name; });
    return found == outputs.end() ? nullptr : &*found;
}

QString DeviceList::describeSource(const QString& name) const {
    if (const SoundDevice* device = input(name)) return label(*device);
    for (const SoundOutput& output : outputs)
        if (output.monitor == name) return label(output.device);
    // Neither an input nor a monitor in the list: the name comes back as it was given.
    return name;
}

const SoundOutput* DeviceList::outputByMonitorDescription(const QString& description) const {
    // Without this, an empty description would match the first output whose monitor has none.
    if (description.isEmpty()) return nullptr;
    const auto found = std::find_if(outputs.begin(), outputs.end(), [&](const SoundOutput& o) {
        return o.monitorDescription == description;
    });
    return found == outputs.end() ? nullptr : &*found;
}

QString DeviceList::label(const SoundDevice& device) const {
    const QString text = readable(device);
    std::vector<const SoundDevice*> same;
    for (const SoundDevice& input : inputs)
        if (readable(input) == text) same.push_back(&input);
    for (const SoundOutput& output : outputs)
        if (readable(output.device) == text) same.push_back(&output.device);
    // A device from the list is counted in `same` itself, so two entries are needed before its
    // text is ambiguous.
    if (same.size() < 2) return text;
    // The first detail that differs among all of them, so that each reads otherwise.
    for (QString SoundDevice::*detail : {&SoundDevice::port, &SoundDevice::profile}) {
        QStringList seen;
        bool apart = true;
        for (const SoundDevice* other : same) {
            const QString value = other->*detail;
            // One empty or repeated value rules the detail out for the whole group. Two devices
            // reading "Audio", both with port "Mic" but with profiles "A" and "B", fail on the
            // port and become "Audio · A" and "Audio · B".
            if (value.isEmpty() || seen.contains(value)) {
                apart = false;
                break;
            }
            seen << value;
        }
        if (apart) return QStringLiteral("%1 · %2").arg(text, device.*detail);
    }
    // Neither detail told them apart, so the server's name does, unless the text already is that
    // name.
    return device.name == text ? text : QStringLiteral("%1 · %2").arg(text, device.name);
}

}  // namespace velmora::audio
