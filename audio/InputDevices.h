#pragma once

#include <vector>

#include <QMetaType>
#include <QObject>
#include <QString>

namespace velmora::audio {

// A device as the sound server names it: `name` is what a stream is connected to and what a
// choice is kept by (never the server's index, which changes), `description` what a person reads.
struct SoundDevice {
    QString name;
    QString description;
    friend bool operator==(const SoundDevice&, const SoundDevice&) = default;
};

// An output and the source that carries what it plays (its monitor).
struct SoundOutput {
    SoundDevice device;
    QString monitor;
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
