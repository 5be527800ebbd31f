#pragma once

#include <map>

#include <QObject>
#include <QString>
#include <QTimer>

#include "audio/common/Recorder.h"
#include "recording/InputChoice.h"

namespace velmora::recording {

// A notice for the user: `brief` where there is little room, `whole` to be read.
struct Notice {
    QString brief;
    QString whole;
    friend bool operator==(const Notice&, const Notice&) = default;
};

// What the streams of a recording are on, by the server's descriptions of their sources.
struct StreamSources {
    QString first;  // the recording's own input
    QString mixed;  // mixed in with it; empty for none
    friend bool operator==(const StreamSources&, const StreamSources&) = default;
};

// Names of sources for a person: a monitor by what its output is called, never by the server's
// "Monitor of …" nor its name, also once the output is gone.
class SourceNames {
  public:
    // Learns the names of `devices`, keeping those of devices that went.
    void learn(const audio::DeviceList& devices);
    // What the server calls `description`, for a person.
    QString plain(const QString& description) const;
    // Whether `description` is an output's monitor.
    bool isMonitor(const QString& description) const;

  private:
    std::map<QString, QString> monitors_;  // a monitor's description: its output's label
    std::map<QString, QString> inputs_;    // an input's description: its label
};

// What the file gets from `sources`: 麦克风（…）, 电脑播放的声音（…）, or the two.
QString recordedText(const StreamSources& sources, const SourceNames& names);

// The notice of a recording that went over from `before` to `now` without the user asking:
// `gone`, where given, is the source that stopped.
Notice changeNotice(const StreamSources& before, const StreamSources& now, const QString& gone,
                    const SourceNames& names);

// Tells each change of what a recording takes from that the user did not ask for: a chosen input
// unplugged, an output that went, a side of a mix that stopped, a stream the server moved, and a
// start on the default input because the chosen device is missing. Each is told once, when the
// streams have settled, from the sources the recorder says its streams are on.
class InputNotices : public QObject {
    Q_OBJECT
  public:
    // How long the streams may take to settle after a change: a switch that follows a device
    // going, and the server's naming of the new source, come within it.
    static constexpr int kSettleMs = 1500;

    InputNotices(audio::Recorder& recorder, InputChoice& choice, int settleMs = kSettleMs,
                 QObject* parent = nullptr);

    StreamSources sources() const { return now_; }

  signals:
    void noticed(const velmora::recording::Notice& notice);

  private:
    void changed();
    void settled();
    void ended();

    audio::Recorder& recorder_;
    InputChoice& choice_;
    SourceNames names_;
    QTimer settle_;
    bool recording_ = false;
    bool starting_ = false;  // the first settle of a take: what it began with
    bool asked_ = false;     // the user chose since the last settle
    StreamSources now_;
    StreamSources told_;
    QString gone_;
};

}  // namespace velmora::recording

Q_DECLARE_METATYPE(velmora::recording::Notice)
