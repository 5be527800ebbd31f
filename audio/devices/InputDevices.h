#pragma once

#include <vector>

#include <QMetaType>
#include <QObject>
#include <QString>

namespace velmora::audio {

// A device as the sound server names it: `name` is what a stream is connected to and what a
// choice is kept by (never the server's index, which changes), `description` what a person reads.
// `port` and `profile` (the active port's and the card profile's descriptions, empty where the
// device has none) tell apart devices whose descriptions are the same.
struct SoundDevice {
    QString name;
    QString description;
    QString port;
    QString profile;
    friend bool operator==(const SoundDevice&, const SoundDevice&) = default;
};

// An output and the source that carries what it plays (its monitor).
struct SoundOutput {
    SoundDevice device;
    QString monitor;
    QString monitorDescription;  // how the server describes the monitor ("Monitor of …")
    // Whether it plays where a microphone hears it (not into headphones or a headset), as
    // heardByMicrophone() reads its active port and form factor.
    bool heardByMicrophone = true;
    friend bool operator==(const SoundOutput&, const SoundOutput&) = default;
};

// What the sound server offers to record from.
struct DeviceList {
    bool connected = false;           // false while there is no sound server to ask
    std::vector<SoundDevice> inputs;  // the sources, monitors apart
    std::vector<SoundOutput> outputs;
    QString defaultInput;   // source name, which may be a monitor
    QString defaultOutput;  // sink name

    const SoundDevice* input(const QString& name) const;
    const SoundOutput* output(const QString& name) const;
    // The description of the default input, of a monitor by its output's, or of the source itself.
    QString describeSource(const QString& name) const;
    // What a person reads for a device in the list: its description, or its name where the
    // description is empty; where another input or output reads the same, with the first of its
    // port, its card's profile or its name that tells them apart ("内置音频 · 麦克风").
    QString label(const SoundDevice& device) const;
    // The output whose monitor the server describes so, for a name the server gave a stream's
    // source; null where no monitor is described so.
    const SoundOutput* outputByMonitorDescription(const QString& description) const;

    friend bool operator==(const DeviceList&, const DeviceList&) = default;
};

// The sound server's devices, kept current: changed() comes whenever one comes, goes, is renamed
// or a default moves. Emitted from the watcher's own thread; a receiver in the UI thread gets it
// queued. Watching opens no capture stream.
class InputDevices : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    virtual DeviceList current() const = 0;

  signals:
    void changed(const velmora::audio::DeviceList& devices);
};

}  // namespace velmora::audio

Q_DECLARE_METATYPE(velmora::audio::DeviceList)
