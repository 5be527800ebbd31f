#include "RecordingSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <QPointer>

#include "base/Log.h"
#include "recording/SaveFlow.h"

namespace velmora::recording {

namespace {

const QString kStart = QStringLiteral("开始录制");
const QString kStop = QStringLiteral("停止录制");
const QString kPause = QStringLiteral("暂停录制");
const QString kResume = QStringLiteral("继续录制");

// Reasons for a start that did not happen go to the log only: the window stays as it was.
void logStartFailure(const QString& reason) {
    qCWarning(log::recording, "recording did not start: %s", qUtf8Printable(reason));
}

}  // namespace

Captions captionsFor(RecordingSession::State state) {
    using State = RecordingSession::State;
    switch (state) {
        case State::Recording:
            return {kStop, kPause, true};
        case State::Paused:
            return {kStop, kResume, true};
        case State::Idle:
        case State::Preparing:
        case State::Starting:
        case State::Holding:
        case State::Faulted:
            break;
    }
    return {kStart, kPause, false};
}

// To a tenth of a second: PulseAudio's losses are told from its clock, to no less than 0.1 s,
// while PipeWire counts them exactly. A shorter loss still reads as 0.1, never as none.
QString lostAudioNotice(double seconds) {
    const double tenths = std::max(1.0, std::round(seconds * 10));
    return QStringLiteral("录音中有 %1 秒没有收到声音，已用静音补齐")
        .arg(QString::number(tenths / 10, 'f', 1));
}

RecordingSession::RecordingSession(audio::Recorder& recorder, storage::RecordingStore& store,
                                   SaveFlow& saveFlow, platform::MessageBoxes& messages,
                                   QObject* parent)
    : QObject(parent),
      recorder_(recorder),
      store_(store),
      saveFlow_(saveFlow),
      messages_(messages) {
    connect(&recorder_, &audio::Recorder::started, this, &RecordingSession::onStarted);
    connect(&recorder_, &audio::Recorder::startFailed, this, &RecordingSession::onStartFailed);
    connect(&recorder_, &audio::Recorder::stopped, this, &RecordingSession::onStopped);
    connect(&recorder_, &audio::Recorder::faulted, this, &RecordingSession::onFaulted);
    connect(&recorder_, &audio::Recorder::audioLost, this, &RecordingSession::onAudioLost);
    connect(&saveFlow_, &SaveFlow::saved, this, &RecordingSession::onSaved);
    connect(&saveFlow_, &SaveFlow::discarded, this, &RecordingSession::onDiscarded);
    // Whatever save ends, a recording waiting for the flow takes its turn, from the event loop.
    const auto turn = [this] { handWaitingToSaveFlow(); };
    connect(&saveFlow_, &SaveFlow::saved, this, turn, Qt::QueuedConnection);
    connect(&saveFlow_, &SaveFlow::cancelled, this, turn, Qt::QueuedConnection);
    connect(&saveFlow_, &SaveFlow::discarded, this, turn, Qt::QueuedConnection);
}

// A recording still running or unsaved keeps its file: the next start offers it back.
RecordingSession::~RecordingSession() = default;

void RecordingSession::setState(State state) {
    if (state_ == state) return;
    state_ = state;
    emit stateChanged(state);
}

// The recording's file, made and duplicated for the recorder off the UI thread. One that is not
// taken (the session went first, or the duplicate failed) is removed: it holds no audio.
struct RecordingSession::Prepared {
    std::unique_ptr<storage::RecordingFile> file;
    base::UniqueFd forRecorder;
    QString reason;  // why there is no file

    Prepared() = default;
    Prepared(Prepared&&) = default;
    Prepared& operator=(Prepared&&) = default;
    ~Prepared() {
        if (file) file->remove();
    }

    static Prepared make(storage::RecordingStore& store) {
        Prepared made;
        storage::RecordingStore::Created created = store.create();
        if (!created.file) {
            made.reason = created.reason;
            return made;
        }
        made.forRecorder.reset(::fcntl(created.file->fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!made.forRecorder) {
            created.file->remove();
            made.reason = QStringLiteral("无法打开录音文件");
            return made;
        }
        made.file = std::move(created.file);
        return made;
    }
};

void RecordingSession::recordClicked(const base::AudioFormat& format) {
    if (state_ == State::Recording || state_ == State::Paused) {
        if (!recorder_.stop()) return;
        setState(State::Holding);
        return;
    }
    // A second click while the file is made or the recorder starts, or a click while the last
    // recording is being saved or waits for it, does nothing.
    if (state_ != State::Idle || saveFlow_.busy() || waiting_) return;
    setState(State::Preparing);
    preparing_.run([&store = store_](std::stop_token) { return Prepared::make(store); },
                   [this, format](Prepared made) { prepared(std::move(made), format); });
}

void RecordingSession::prepared(Prepared made, const base::AudioFormat& format) {
    if (state_ != State::Preparing) return;
    if (!made.file) {
        logStartFailure(made.reason);
        setState(State::Idle);
        return;
    }
    file_ = std::move(made.file);
    setState(State::Starting);
    recorder_.start(format, std::move(made.forRecorder));
}

void RecordingSession::pauseClicked() {
    if (state_ == State::Recording) {
        if (recorder_.pause()) setState(State::Paused);
    } else if (state_ == State::Paused) {
        if (recorder_.resume()) setState(State::Recording);
    }
}

void RecordingSession::onStarted() {
    if (state_ != State::Starting) return;
    lossNoticed_ = false;
    setState(State::Recording);
}

void RecordingSession::onStartFailed(const QString& reason) {
    if (state_ != State::Starting) return;
    logStartFailure(reason);
    if (file_) file_->remove();
    file_.reset();
    setState(State::Idle);
}

void RecordingSession::onStopped() {
    if (state_ != State::Holding || !file_) return;
    // The window is idle while the save dialog is open.
    setState(State::Idle);
    handToSaveFlow();
}

// The flow holds the file (and its lock) from here on, and lets it go once the recording is
// saved or given up; a program that ends first leaves it in the folder for the next start. While
// the flow still saves another recording (a left-over), this one waits for its turn.
void RecordingSession::handToSaveFlow() {
    waiting_ = std::move(file_);
    handWaitingToSaveFlow();
}

void RecordingSession::handWaitingToSaveFlow() {
    if (!waiting_) return;
    if (saveFlow_.busy()) {
        qCInfo(log::recording, "%s waits for the save before it", qUtf8Printable(waiting_->path));
        return;
    }
    saving_ = waiting_->path;
    // A stopped recording that the user chose not to save is written nowhere.
    saveFlow_.start(saving_, std::move(waiting_), true);
}

// A fault after the stop click too (the file could not be finished) is told before the save:
// what reached the disk is kept either way.
void RecordingSession::onFaulted(const QString& reason) {
    if (state_ != State::Recording && state_ != State::Paused && state_ != State::Holding) return;
    if (!file_) return;
    setState(State::Faulted);
    messages_.warn(QStringLiteral("录音中断"),
                   QStringLiteral("录音意外中断：%1。\n已经录下的声音都保留着，请选择保存的位置。")
                       .arg(reason),
                   [self = QPointer(this)] {
                       if (self) self->faultTold();
                   });
}

// Told at once, and the recording goes on: the state stays as it is, and a stop or a fault that
// follows takes its course. A later loss in the same recording is in the log only.
void RecordingSession::onAudioLost(double seconds) {
    const bool made = state_ == State::Recording || state_ == State::Paused ||
                      state_ == State::Holding || state_ == State::Faulted;
    if (!made || !file_ || lossNoticed_) return;
    lossNoticed_ = true;
    emit audioLostNoticed(lostAudioNotice(seconds));
}

void RecordingSession::faultTold() {
    if (state_ != State::Faulted || !file_) return;
    setState(State::Idle);
    handToSaveFlow();
}

void RecordingSession::onSaved(const QString& recording, const QString& path) {
    if (recording != saving_) return;
    saving_.clear();
    emit saved(path);
}

void RecordingSession::onDiscarded(const QString& recording) {
    if (recording == saving_) saving_.clear();
}

}  // namespace velmora::recording
