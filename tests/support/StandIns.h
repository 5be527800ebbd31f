#pragma once

// Scripted stand-ins for the platform, audio and storage interfaces, for tests of the handlers and
// the window.

#include <deque>
#include <functional>
#include <utility>

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "audio/common/Recorder.h"
#include "audio/common/SoundPlayer.h"
#include "platform/Dialogs.h"
#include "storage/RecordingStore.h"
#include "support/TemporaryDir.h"

namespace velmora::test {

// A recorder whose every answer is set by the test; calls are logged by name. Its signals are
// emitted by the test, as the real recorder's thread would.
class ScriptedRecorder : public audio::Recorder {
  public:
    bool pauseResult = true, resumeResult = true, stopResult = true;
    bool recording = false;
    std::int64_t length = 0;
    QStringList calls;
    base::AudioFormat lastFormat;
    base::UniqueFd file;  // what the last start was given to write into
    dsp::InputLevels inputLevels;
    bool levelsWanted = false;
    QString input;
    QString source, mixed;  // as last set
    audio::EchoCancelling echo = audio::EchoCancelling::Auto;

    void start(const base::AudioFormat& format, base::UniqueFd into) override {
        calls << QStringLiteral("start");
        lastFormat = format;
        file = std::move(into);
    }
    bool pause() override { return log(QStringLiteral("pause"), pauseResult); }
    bool resume() override { return log(QStringLiteral("resume"), resumeResult); }
    bool stop() override { return log(QStringLiteral("stop"), stopResult); }
    bool isRecording() const override { return recording; }
    std::int64_t recordedLength() const override { return length; }
    mutable int looks = 0;  // calls of levels()
    dsp::InputLevels levels() const override {
        ++looks;
        return inputLevels;
    }
    // New levels, told as the recorder's thread tells them.
    void hand(const dsp::InputLevels& levels) {
        inputLevels = levels;
        emit levelsCame();
    }
    void setLevelsWanted(bool wanted) override { levelsWanted = wanted; }
    QString inputName() const override { return input; }
    void setEchoCancelling(audio::EchoCancelling choice) override { echo = choice; }
    void setSources(const QString& chosen, const QString& mixedIn) override {
        source = chosen;
        mixed = mixedIn;
    }

  private:
    bool log(const QString& name, bool result) {
        calls << name;
        return result;
    }
};

// How many answers answerLater() posted that have not run yet.
inline int answersOnTheirWay = 0;

// Runs `answer` from the event loop, as a box answers once the user has chosen.
inline void answerLater(std::function<void()> answer) {
    if (!answer) return;
    ++answersOnTheirWay;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [answer = std::move(answer)] {
            answer();
            --answersOnTheirWay;
        },
        Qt::QueuedConnection);
}

// Whether every box answered so far has had its answer, and every box that answer opened too:
// what a test waits for where the boxes' answers come from the event loop.
inline bool answersDelivered() { return answersOnTheirWay == 0; }

// A save dialog answered by the test: each open() takes the next answer (a path to confirm, or a
// null string to cancel) and records the name it was opened with and the types it offered. With no
// answer left it stays open, unanswered, as when the program ends first; answer() answers it then.
class ScriptedFileDialog : public platform::FileDialog {
  public:
    std::deque<QString> answers;
    QStringList proposed;
    QList<platform::FileType> types;  // of the last open()

    void open(const QString& name, const QList<platform::FileType>& offered,
              std::function<void(const QString&)> answered) override {
        proposed << name;
        types = offered;
        if (answers.empty()) {
            pending_ = std::move(answered);
            return;
        }
        QString answer = answers.front();
        answers.pop_front();
        answerLater([answered = std::move(answered), answer] { answered(answer); });
    }
    bool isOpen() const { return bool(pending_); }
    void answer(const QString& chosen) {
        if (auto answered = std::exchange(pending_, nullptr)) answered(chosen);
    }

  private:
    std::function<void(const QString&)> pending_;
};

// Message boxes that log what they show and are answered from the event loop: a warning closed,
// a question answered from `answers`. While `unanswered` is set, boxes stay open with nobody
// answering them, as when the program ends first.
class RecordingMessageBoxes : public platform::MessageBoxes {
  public:
    QList<std::pair<QString, QString>> warnings;
    QList<std::pair<QString, QString>> informations;
    std::function<void()> lastConfirmed;  // what pressing OK on the last information box does
    struct Question {
        QString title, text;
        QStringList buttons;
    };
    QList<Question> questions;
    std::deque<int> answers;       // to the questions, in order; the last button when empty
    std::function<void()> onAsk;   // runs as each question is asked, before it is answered
    std::function<void()> onWarn;  // runs as each warning is shown, before it is closed
    bool unanswered = false;

    void warn(const QString& title, const QString& text,
              std::function<void()> closed = {}) override {
        warnings.append({title, text});
        if (onWarn) onWarn();
        if (!unanswered) answerLater(std::move(closed));
    }
    void inform(const QString& title, const QString& text,
                std::function<void()> confirmed) override {
        informations.append({title, text});
        lastConfirmed = std::move(confirmed);
    }
    void ask(const QString& title, const QString& text, const QStringList& buttons,
             std::function<void(int)> answered) override {
        questions.append({title, text, buttons});
        if (onAsk) onAsk();
        if (unanswered) return;
        int answer = int(buttons.size()) - 1;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        answerLater([answered = std::move(answered), answer] { answered(answer); });
    }
};

// A progress box that logs what it was told; cancel() presses its cancel button.
class RecordingProgressDialogs : public platform::ProgressDialogs {
  public:
    QStringList labels;  // of each open()
    QList<int> values;
    int closes = 0;
    bool isOpen = false;
    std::function<void()> onOpen;      // runs as each box opens
    std::function<void(int)> onValue;  // runs after each value is taken

    void open(const QString& label, std::function<void()> cancelled) override {
        labels << label;
        cancelled_ = std::move(cancelled);
        isOpen = true;
        if (onOpen) onOpen();
    }
    void setValue(int permille) override {
        values << permille;
        if (onValue) onValue(permille);
    }
    void close() override {
        ++closes;
        isOpen = false;
        cancelled_ = nullptr;
    }
    void cancel() {
        if (cancelled_) cancelled_();
    }

  private:
    std::function<void()> cancelled_;
};

// A recordings folder of the test's own, removed with it.
struct ScratchStore {
    TemporaryDir dir;
    storage::RecordingStore store{dir.filePath(QStringLiteral("recordings"))};
};

class RecordingPlayer : public audio::SoundPlayer {
  public:
    QStringList played;
    void play(const QString& path) override { played << path; }
};

}  // namespace velmora::test
