#include "InputNotices.h"

namespace velmora::recording {

namespace {

const QString kBrief = QStringLiteral("输入已变");
// What the server puts before an output's name to name its monitor.
const QString kMonitorPrefix = QStringLiteral("Monitor of ");

}  // namespace

void SourceNames::learn(const audio::DeviceList& devices) {
    // By the monitor's description, as a stream's source is named, and by its name, as a mix
    // that did not open names it.
    for (const audio::SoundOutput& output : devices.outputs) {
        if (!output.monitorDescription.isEmpty())
            monitors_[output.monitorDescription] = devices.label(output.device);
        if (!output.monitor.isEmpty()) monitors_[output.monitor] = devices.label(output.device);
    }
    for (const audio::SoundDevice& input : devices.inputs)
        if (!input.description.isEmpty()) inputs_[input.description] = devices.label(input);
}

QString SourceNames::plain(const QString& description) const {
    if (const auto monitor = monitors_.find(description); monitor != monitors_.end())
        return monitor->second;
    if (const auto input = inputs_.find(description); input != inputs_.end()) return input->second;
    // A monitor not listed yet: what the server prefixes stays out of the text.
    if (description.startsWith(kMonitorPrefix)) return description.mid(kMonitorPrefix.size());
    return description;
}

bool SourceNames::isMonitor(const QString& description) const {
    return monitors_.contains(description) || description.startsWith(kMonitorPrefix);
}

QString recordedText(const StreamSources& sources, const SourceNames& names) {
    const QString played = QStringLiteral("电脑播放的声音（%1）");
    const QString microphone = QStringLiteral("麦克风（%1）");
    if (!sources.mixed.isEmpty())
        return QStringLiteral("麦克风（%1）和电脑播放的声音（%2）")
            .arg(names.plain(sources.first), names.plain(sources.mixed));
    return (names.isMonitor(sources.first) ? played : microphone).arg(names.plain(sources.first));
}

Notice changeNotice(const StreamSources& before, const StreamSources& now, const QString& gone,
                    const SourceNames& names) {
    const QString recorded = recordedText(now, names);
    QString went = gone;
    if (went.isEmpty() && !before.mixed.isEmpty() && now.mixed != before.mixed) went = before.mixed;
    if (!went.isEmpty())
        return {kBrief,
                QStringLiteral("“%1”停止了，录音继续录%2").arg(names.plain(went), recorded)};
    // Moved by the server, with the device still there or gone.
    if (now.first != before.first && !before.first.isEmpty())
        return {kBrief,
                QStringLiteral("录音从“%1”改录%2").arg(names.plain(before.first), recorded)};
    return {kBrief, QStringLiteral("录音改录%1").arg(recorded)};
}

InputNotices::InputNotices(audio::Recorder& recorder, InputChoice& choice, int settleMs,
                           QObject* parent)
    : QObject(parent), recorder_(recorder), choice_(choice) {
    qRegisterMetaType<Notice>();
    settle_.setSingleShot(true);
    settle_.setInterval(settleMs);
    connect(&settle_, &QTimer::timeout, this, &InputNotices::settled);
    names_.learn(choice_.devices());
    connect(&choice_, &InputChoice::changed, this, [this] { names_.learn(choice_.devices()); });
    connect(&choice_, &InputChoice::chosen, this, [this] {
        asked_ = true;
        if (recording_) settle_.start();
    });
    connect(&recorder_, &audio::Recorder::started, this, [this] {
        recording_ = true;
        starting_ = true;
        asked_ = false;
        gone_.clear();
        settle_.start();
    });
    connect(&recorder_, &audio::Recorder::stopped, this, &InputNotices::ended);
    connect(&recorder_, &audio::Recorder::faulted, this, &InputNotices::ended);
    connect(&recorder_, &audio::Recorder::startFailed, this, &InputNotices::ended);
    connect(&recorder_, &audio::Recorder::inputChanged, this, [this](const QString& name) {
        if (name.isEmpty()) return;
        now_.first = name;
        changed();
    });
    connect(&recorder_, &audio::Recorder::mixedInputChanged, this, [this](const QString& name) {
        now_.mixed = name;
        changed();
    });
    const auto stopped = [this](const QString& name) {
        if (gone_.isEmpty()) gone_ = name;
        changed();
    };
    connect(&recorder_, &audio::Recorder::mixedInputStopped, this, stopped);
    connect(&recorder_, &audio::Recorder::microphoneSideStopped, this, stopped);
}

void InputNotices::changed() {
    if (recording_) settle_.start();
}

void InputNotices::ended() {
    recording_ = false;
    settle_.stop();
    now_ = told_ = {};
    gone_.clear();
}

void InputNotices::settled() {
    if (!recording_) return;
    QString gone = std::exchange(gone_, QString());
    if (std::exchange(starting_, false)) {
        told_ = now_;
        asked_ = false;
        // The chosen device was missing: the take began on the default input instead; or what
        // the computer plays did not open beside the microphone.
        if (choice_.sources().fellBack)
            emit noticed({kBrief, choice_.description()});
        else if (!gone.isEmpty())
            emit noticed(changeNotice(now_, now_, gone, names_));
        return;
    }
    if (std::exchange(asked_, false) || now_.first.isEmpty()) {
        told_ = now_;
        return;
    }
    if (now_ == told_ && gone.isEmpty()) return;
    // An input that is not there any more stopped; one that is, the server moved away from.
    const audio::DeviceList& devices = choice_.devices();
    const auto present = [&](const QString& description) {
        for (const audio::SoundDevice& input : devices.inputs)
            if (input.description == description) return true;
        return devices.outputByMonitorDescription(description) != nullptr;
    };
    if (gone.isEmpty() && now_.first != told_.first && !present(told_.first)) gone = told_.first;
    // A side that stopped and came back on the same source is still told: it held a gap.
    emit noticed(changeNotice(told_, now_, gone, names_));
    told_ = now_;
}

}  // namespace velmora::recording
