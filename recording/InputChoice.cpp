/*
 * Works out what to record from the user's selection and the devices present, words it for the
 * menu and the tooltips, and keeps the selection between runs. resolve() is the base:
 * menuSections() and describe() both go through it, so the ticked entry and the text follow the
 * same fallback as the sources recorded. InputChoice holds the current selection and device list,
 * takes its starting values from a ChoiceStore and writes each change back before it signals.
 * SettingsChoiceStore is the store backed by an INI file.
 */
#include "InputChoice.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include "base/Log.h"

namespace velmora::recording {

using audio::DeviceList;
using Kind = InputSelection::Kind;

namespace {

// The device is named only while the server is connected and reports a default; otherwise the bare
// label stands alone.
QString defaultInputText(const DeviceList& devices) {
    if (!devices.connected || devices.defaultInput.isEmpty()) return QStringLiteral("系统默认输入");
    return QStringLiteral("系统默认输入（%1）").arg(devices.describeSource(devices.defaultInput));
}

QString playedText(const QString& output) {
    return output.isEmpty() ? QStringLiteral("电脑播放的声音")
                            : QStringLiteral("电脑播放的声音（%1）").arg(output);
}

// Empty when the default output is not in the list, which makes playedText() leave out the
// brackets.
QString defaultOutputDescription(const DeviceList& devices) {
    const audio::SoundOutput* output = devices.output(devices.defaultOutput);
    return output ? devices.label(output->device) : QString();
}

}  // namespace

// Both sources start empty, and an empty first source means the default input. A missing device
// therefore needs only the fellBack flag, with no name filled in.
RecordSources resolve(const InputSelection& selection, const DeviceList& devices) {
    RecordSources sources;
    switch (selection.kind) {
        case Kind::DefaultInput:
            break;
        case Kind::Input:
            if (devices.input(selection.device))
                sources.first = selection.device;
            else
                sources.fellBack = true;
            break;
        case Kind::DefaultOutput:
        case Kind::Output: {
            // What gets recorded is the output's monitor, not the output itself, so the name is
            // first looked up among the outputs.
            const QString name =
                selection.kind == Kind::Output ? selection.device : devices.defaultOutput;
            if (const audio::SoundOutput* output = devices.output(name))
                sources.first = output->monitor;
            else
                sources.fellBack = true;
            break;
        }
        case Kind::Both: {
            // The microphone chosen, while it is there; the default input otherwise.
            if (!selection.device.isEmpty() && devices.input(selection.device))
                sources.first = selection.device;
            if (const audio::SoundOutput* output = devices.output(devices.defaultOutput))
                sources.second = output->monitor;
            // Here fellBack means that either side is missing, not that the mix is given up. With
            // a chosen microphone unplugged and a default output present, first stays empty,
            // second is the monitor and fellBack is true: the default input is mixed with the
            // output.
            sources.fellBack = (!selection.device.isEmpty() && sources.first.isEmpty()) ||
                               sources.second.isEmpty();
            break;
        }
    }
    return sources;
}

std::vector<MenuSection> menuSections(const InputSelection& selection, const DeviceList& devices) {
    const RecordSources sources = resolve(selection, devices);
    // A choice whose device is missing shows on the default input, which is what it records.
    const bool onDefault =
        selection.kind == Kind::DefaultInput || (sources.fellBack && selection.kind != Kind::Both);
    MenuSection microphones{QStringLiteral("麦克风"), {}};
    microphones.items.push_back(
        {defaultInputText(devices), {Kind::DefaultInput, {}, {}}, onDefault});
    for (const audio::SoundDevice& input : devices.inputs)
        microphones.items.push_back(
            {devices.label(input),
             {Kind::Input, input.name, devices.label(input)},
             selection.kind == Kind::Input && !onDefault && selection.device == input.name});
    MenuSection played{QStringLiteral("电脑播放的声音"), {}};
    played.items.push_back({playedText(defaultOutputDescription(devices)),
                            {Kind::DefaultOutput, {}, {}},
                            selection.kind == Kind::DefaultOutput && !onDefault});
    if (devices.outputs.size() > 1)
        for (const audio::SoundOutput& output : devices.outputs)
            played.items.push_back(
                {devices.label(output.device),
                 {Kind::Output, output.device.name, devices.label(output.device)},
                 selection.kind == Kind::Output && !onDefault &&
                     selection.device == output.device.name});
    // Both takes the microphone chosen last, if one was.
    InputSelection both{Kind::Both, {}, {}};
    // Only a microphone is carried over. resolve() looks the device of Both up among the inputs,
    // so an output's name must not get in here; coming from an output, device stays empty and the
    // default input is used.
    if (selection.kind == Kind::Input || selection.kind == Kind::Both) {
        both.device = selection.device;
        both.description = selection.description;
    }
    MenuSection together{QStringLiteral("两边一起"), {}};
    together.items.push_back(
        {QStringLiteral("麦克风和电脑播放的声音"), both, selection.kind == Kind::Both});
    return {std::move(microphones), std::move(played), std::move(together)};
}

QString describe(const InputSelection& selection, const DeviceList& devices) {
    const RecordSources sources = resolve(selection, devices);
    const QString fallback = defaultInputText(devices);
    // A device that is gone has no label in the list any more, so the description saved with the
    // selection names it, or its raw name where none was saved.
    const QString missing =
        selection.description.isEmpty() ? selection.device : selection.description;
    switch (selection.kind) {
        case Kind::DefaultInput:
            return fallback;
        case Kind::Input:
            if (sources.fellBack)
                return QStringLiteral("没有找到“%1”，改录%2").arg(missing, fallback);
            return devices.describeSource(sources.first);
        case Kind::DefaultOutput:
        case Kind::Output:
            // A missing default output has no name of its own in the selection, so a general word
            // stands in for it.
            if (sources.fellBack) {
                const QString what =
                    selection.kind == Kind::Output ? missing : QStringLiteral("播放设备");
                return QStringLiteral("没有找到“%1”，改录%2").arg(what, fallback);
            }
            return playedText(devices.describeSource(sources.first));
        case Kind::Both: {
            const QString microphone = sources.first.isEmpty()
                                           ? devices.describeSource(devices.defaultInput)
                                           : devices.describeSource(sources.first);
            // Tested before the missing microphone: without an output there is no mix to describe,
            // and this text wins when both are missing.
            if (sources.second.isEmpty())
                return QStringLiteral("麦克风（%1），没有找到播放设备").arg(microphone);
            // The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside a
            // device's name stays as it is. Chained calls could replace it.
            const QString both =
                QStringLiteral("麦克风（%1）和%2")
                    .arg(microphone, playedText(devices.describeSource(sources.second)));
            if (!selection.device.isEmpty() && sources.first.isEmpty())
                return QStringLiteral("没有找到“%1”，改录%2").arg(missing, both);
            return both;
        }
    }
    return fallback;
}

QString SettingsChoiceStore::path() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/velmora/input.conf");
}

namespace {

// Indexed by Kind, so the order must match the enum: "output" at index 3 is Kind::Output. A new
// kind needs its word at the same position, or save() reads the wrong entry or past the end.
constexpr const char* kKinds[] = {"default-input", "input", "default-output", "output", "both"};

}  // namespace

// Gives nothing when the file, the key or a known word is missing. The device is not checked here,
// as it may be plugged in later; resolve() deals with its absence.
std::optional<InputSelection> SettingsChoiceStore::load() const {
    const QSettings settings(path(), QSettings::IniFormat);
    const QString kind = settings.value(QStringLiteral("input/kind")).toString();
    for (int k = 0; k < int(std::size(kKinds)); ++k) {
        if (kind != QLatin1String(kKinds[k])) continue;
        return InputSelection{Kind(k), settings.value(QStringLiteral("input/device")).toString(),
                              settings.value(QStringLiteral("input/description")).toString()};
    }
    return std::nullopt;
}

void SettingsChoiceStore::save(const InputSelection& selection) {
    QSettings settings(path(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("input/kind"), QLatin1String(kKinds[int(selection.kind)]));
    settings.setValue(QStringLiteral("input/device"), selection.device);
    settings.setValue(QStringLiteral("input/description"), selection.description);
    // QSettings holds changes back; sync() writes them now, so that status() below tells whether
    // the write worked.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qCWarning(log::recording, "the input chosen could not be kept in %s",
                  qPrintable(QDir::toNativeSeparators(path())));
}

std::optional<bool> SettingsChoiceStore::loadCancelEcho() const {
    const QSettings settings(path(), QSettings::IniFormat);
    const QVariant on = settings.value(QStringLiteral("input/cancelEcho"));
    // A key never written must stay distinct from a stored false, which toBool() alone would not
    // show.
    if (!on.isValid()) return std::nullopt;
    return on.toBool();
}

void SettingsChoiceStore::saveCancelEcho(bool on) {
    QSettings settings(path(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("input/cancelEcho"), on);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qCWarning(log::recording, "the choice of 消除回声 could not be kept in %s",
                  qUtf8Printable(path()));
}

// The store is kept by reference and must outlive this object. The device list is empty until
// setDevices() is called.
InputChoice::InputChoice(ChoiceStore& store, QObject* parent)
    : QObject(parent),
      store_(store),
      selection_(store.load().value_or(InputSelection{})),
      cancelEcho_(store.loadCancelEcho()) {}

void InputChoice::choose(const InputSelection& selection) {
    // The same input again (its description may read otherwise now) changes nothing: what is
    // kept is what was saved.
    if (selection == selection_) return;
    // Set and saved before the signals, because slots read the selection back from this object.
    selection_ = selection;
    store_.save(selection_);
    emit chosen();
    emit changed();
}

void InputChoice::setCancelEcho(bool on) {
    // An unset value equals neither true nor false, so a first answer of false is saved too.
    if (cancelEcho_ == on) return;
    cancelEcho_ = on;
    store_.saveCancelEcho(on);
    emit changed();
}

// The selection stays untouched when its device disappears, so the same device is recorded again
// once it is back in the list.
void InputChoice::setDevices(const DeviceList& devices) {
    if (devices == devices_) return;
    devices_ = devices;
    emit changed();
}

}  // namespace velmora::recording
