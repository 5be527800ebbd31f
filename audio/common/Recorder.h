#pragma once

#include <cstdint>

#include <QObject>
#include <QString>

#include "base/AudioFormat.h"
#include "base/UniqueFd.h"
#include "dsp/Levels.h"

namespace velmora::audio {

// Whether a recording that mixes the microphone with what the computer plays takes the echo of
// the one out of the other: as the output plays (on, unless into headphones or a headset), or
// as the user said.
enum class EchoCancelling { Auto, On, Off };

// The audio recorder: captures an input (the default one unless another is set) into a WAV file.
// Every call returns at once; what takes time (connecting to the sound server, waiting for the
// first audio, writing out the tail) happens on the recorder's own threads, and the outcome comes
// back as a signal, emitted from those threads (connect to it from the UI thread, and Qt queues it
// there). A start refused at once is told from the event loop of the thread the recorder lives in,
// once start() has returned: no outcome comes within a call, so a caller may set its own state
// before or after.
class Recorder : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Begins a new recording in `format`, written into `file` (open for reading and writing,
    // empty; the recorder owns it from now on). started() or startFailed() follows.
    virtual void start(const base::AudioFormat& format, base::UniqueFd file) = 0;
    // Leaves out what comes in from now on until resume(); false unless recording.
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    // Ends capture once the audio up to this moment has come in; stopped() follows when the
    // file is complete. False unless recording or paused.
    virtual bool stop() = 0;
    // True while capturing and not paused.
    virtual bool isRecording() const = 0;
    // Bytes of audio in the file (header excluded); goes on reporting the last recording after
    // it ended, until the next start.
    virtual std::int64_t recordedLength() const = 0;

    // The input's levels while a recording runs, paused or not, and they are wanted (below); empty
    // (no channels) otherwise. Each call takes the peaks gathered so far, so one reader (the meter)
    // calls it, when levelsCame() tells it to and when its own marks fall back.
    virtual dsp::InputLevels levels() const = 0;
    // Whether something shows the levels live. While it does, the levels follow the input within
    // about a tenth of a second; while nothing does (the default), capture takes its cheapest data
    // flow. Holds until changed, across recordings.
    virtual void setLevelsWanted(bool wanted) = 0;
    // The sound server's description of the input being recorded; empty while none is known.
    virtual QString inputName() const = 0;
    // The source the recordings take from now on, by the server's name for it (a microphone, or
    // an output's monitor); empty for the server's default input, followed as it changes. Holds
    // until changed, across recordings.
    // `mixed`, where given (what the computer plays), is mixed in with it. A recording that runs
    // goes over at once: to another input, into a mix or out of one, or to another side mixed
    // in; a mix keeps its microphone until the next recording.
    virtual void setSources(const QString& source, const QString& mixed) = 0;
    // Whether recordings that mix two cancel the microphone's echo (Auto until set); a recording
    // that runs follows at once, with no gap. Holds until changed, across recordings.
    virtual void setEchoCancelling(EchoCancelling choice) = 0;

  signals:
    // While the levels are wanted: levels() holds what a meter that took the last ones would show
    // otherwise (dsp::showsOtherwise). Told once until levels() is called; not while the input
    // holds steady.
    void levelsCame();
    // The first audio has come in: the recording runs.
    void started();
    // No recording: no sound server, no input, no audio within a few seconds, the file refused.
    void startFailed(const QString& reason);
    // The recording asked to stop is complete in its file: all the audio up to the click, or,
    // where the server did not send the last of it within half a second, what came (the log says
    // how much is missing).
    void stopped();
    // Capture ended by itself (the input went away or went silent, the disk is full or cannot be
    // written), or, after a stop, the input or the server went before the audio up to the click
    // came, or the file could not be completed: everything that reached the disk is kept, and the
    // reason says what happened.
    void faulted(const QString& reason);
    // The sound server dropped audio of the recording that runs, because the program fell behind
    // (a stopped process, a disk that stalled); silence took its place, so the recording keeps
    // its length, and it goes on. `seconds` counts all the audio lost in this recording so far.
    void audioLost(double seconds);
    // The input being recorded is now `name`: a recording began on it, or the server moved the
    // recording to another input. Empty when the recording ended.
    void inputChanged(const QString& name);
    // The input mixed in (what the computer plays) stopped, `name` as the server described it:
    // the recording goes on with the other.
    void mixedInputStopped(const QString& name);
    // The input mixed in is now `name`, as the server describes it: the mix began on it, or the
    // server moved its stream. Empty when nothing is mixed in any more.
    void mixedInputChanged(const QString& name);
    // The microphone of a recording that mixes two stopped (unplugged), `name` as the server
    // described it: the recording goes on with what the computer plays.
    void microphoneSideStopped(const QString& name);
    // The echo canceller of a recording that mixes two could not be made or stopped working:
    // the recording goes on without it. Once a recording.
    void echoCancellingFailed(const QString& reason);
};

}  // namespace velmora::audio
