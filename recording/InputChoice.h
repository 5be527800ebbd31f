#pragma once

#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include "audio/devices/InputDevices.h"

namespace velmora::recording {

// What the user chose to record.
struct InputSelection {
    enum class Kind {
        DefaultInput,   // the server's default input, following it as it changes
        Input,          // one source
        DefaultOutput,  // what the computer plays: the default output's monitor
        Output,         // what one output plays
        Both,           // a microphone (`device`, or the default input) and the default output
    };
    Kind kind = Kind::DefaultInput;
    QString device;       // the source's or output's name; never the server's index
    QString description;  // how it was called when chosen, to say what is missing

    friend bool operator==(const InputSelection& a, const InputSelection& b) {
        return a.kind == b.kind && a.device == b.device;
    }
};

// The sources a selection records from the devices there are now. An empty first source is the
// server's default input.
struct RecordSources {
    QString first;
    QString second;         // mixed in; empty for none
    bool fellBack = false;  // the chosen device is not there: the default input instead
    friend bool operator==(const RecordSources&, const RecordSources&) = default;
};
RecordSources resolve(const InputSelection& selection, const audio::DeviceList& devices);

// One entry of the chooser's menu, in order.
struct MenuItem {
    QString text;
    InputSelection selection;
    bool checked = false;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};
// The menu's parts under their headings: 麦克风 (the default input and each input), 电脑播放的声音
// (the default output and each output, where there are several) and 两边一起 (the two mixed).
struct MenuSection {
    QString heading;
    std::vector<MenuItem> items;
    friend bool operator==(const MenuSection&, const MenuSection&) = default;
};
std::vector<MenuSection> menuSections(const InputSelection& selection,
                                      const audio::DeviceList& devices);

// What is recorded, for the chooser's tooltip and the meter's.
QString describe(const InputSelection& selection, const audio::DeviceList& devices);

// Where the choice is kept between runs.
class ChoiceStore {
  public:
    virtual ~ChoiceStore() = default;
    virtual std::optional<InputSelection> load() const = 0;
    virtual void save(const InputSelection& selection) = 0;
    // Whether both sides are recorded with the microphone's echo cancelled, as the user said;
    // unset where the user never said (then as the output plays).
    virtual std::optional<bool> loadCancelEcho() const = 0;
    virtual void saveCancelEcho(bool on) = 0;
};

// The choice in a settings file of the program's own under the standard config folder: the
// device's name and description, never its index.
class SettingsChoiceStore : public ChoiceStore {
  public:
    std::optional<InputSelection> load() const override;
    void save(const InputSelection& selection) override;
    std::optional<bool> loadCancelEcho() const override;
    void saveCancelEcho(bool on) override;
    static QString path();
};

// A choice kept for this run only.
class MemoryChoiceStore : public ChoiceStore {
  public:
    std::optional<InputSelection> load() const override { return kept_; }
    void save(const InputSelection& selection) override { kept_ = selection; }
    std::optional<bool> loadCancelEcho() const override { return cancelEcho_; }
    void saveCancelEcho(bool on) override { cancelEcho_ = on; }

  private:
    std::optional<InputSelection> kept_;
    std::optional<bool> cancelEcho_;
};

// The one place the choice lives: the chooser shows it, a recording takes its sources from it.
// It starts with what the store kept and keeps every change there.
class InputChoice : public QObject {
    Q_OBJECT
  public:
    explicit InputChoice(ChoiceStore& store, QObject* parent = nullptr);

    const InputSelection& selection() const { return selection_; }
    const audio::DeviceList& devices() const { return devices_; }
    RecordSources sources() const { return resolve(selection_, devices_); }
    QString description() const { return describe(selection_, devices_); }

    void choose(const InputSelection& selection);
    // The user's 消除回声 under both sides; unset until the user said.
    std::optional<bool> cancelEcho() const { return cancelEcho_; }
    void setCancelEcho(bool on);
    void setDevices(const audio::DeviceList& devices);

  signals:
    // The selection or the devices changed: what is recorded, or how it is called, may have.
    void changed();
    // The user chose another selection (before changed()).
    void chosen();

  private:
    ChoiceStore& store_;
    InputSelection selection_;
    std::optional<bool> cancelEcho_;
    audio::DeviceList devices_;
};

}  // namespace velmora::recording
