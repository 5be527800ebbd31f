#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "audio/common/Recorder.h"
#include "base/AudioFormat.h"
#include "platform/Dialogs.h"
#include "recording/BackgroundTask.h"
#include "storage/RecordingStore.h"

namespace velmora::recording {

class SaveFlow;

// The one place that knows whether a recording runs: the record and pause buttons' clicks go
// here, the captions follow state(), and the recorder's outcomes come back as its signals.
class RecordingSession : public QObject {
    Q_OBJECT
  public:
    enum class State {
        Idle,       // nothing recording; also while the save dialog is open after a stop
        Preparing,  // the recording's file is being made, off the UI thread
        Starting,   // asked the recorder to start; the captions still say 开始录制
        Recording,
        Paused,
        Holding,  // stopped: waiting for the file to be complete, then saving it
        Faulted,  // capture ended by itself, or the file could not be finished; being told
    };
    Q_ENUM(State)

    RecordingSession(audio::Recorder& recorder, storage::RecordingStore& store, SaveFlow& saveFlow,
                     platform::MessageBoxes& messages, QObject* parent = nullptr);
    ~RecordingSession() override;

    State state() const { return state_; }

    // The click on 按钮_录制: starts when idle, stops when recording or paused. The recording's
    // file is made on a thread of its own; the recorder starts once it is there.
    void recordClicked(const base::AudioFormat& format);
    // The click on 按钮_暂停录制: pauses or resumes.
    void pauseClicked();

  signals:
    void stateChanged(velmora::recording::RecordingSession::State state);
    // A recording was saved at path.
    void saved(const QString& path);
    // The sound server dropped audio of the recording that runs, and silence took its place:
    // `notice` says how much, for the user. Once a recording; the recording goes on.
    void audioLostNoticed(const QString& notice);

  private:
    struct Prepared;
    void setState(State state);
    void prepared(Prepared made, const base::AudioFormat& format);
    void onStarted();
    void onStartFailed(const QString& reason);
    void onStopped();
    void onFaulted(const QString& reason);
    void onAudioLost(double seconds);
    void faultTold();
    void handToSaveFlow();
    void handWaitingToSaveFlow();
    void onSaved(const QString& recording, const QString& path);
    void onDiscarded(const QString& recording);

    audio::Recorder& recorder_;
    storage::RecordingStore& store_;
    SaveFlow& saveFlow_;
    platform::MessageBoxes& messages_;
    State state_ = State::Idle;
    std::unique_ptr<storage::RecordingFile> file_;  // the recording being made
    QString saving_;                                // the recording handed to the save flow
    bool lossNoticed_ = false;                      // told for the recording being made
    // A stopped recording that waits for the save flow to finish the save before it.
    std::shared_ptr<storage::RecordingFile> waiting_;
    BackgroundTask preparing_;  // declared last: joined before the rest goes
};

// What the two buttons show in each state.
struct Captions {
    QString record;
    QString pause;
    bool pauseEnabled = false;

    friend bool operator==(const Captions&, const Captions&) = default;
};
Captions captionsFor(RecordingSession::State state);

// What the user is told of `seconds` of audio that the server dropped from a recording.
QString lostAudioNotice(double seconds);

}  // namespace velmora::recording
