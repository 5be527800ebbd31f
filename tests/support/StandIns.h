#pragma once

// Scripted stand-ins for the platform interfaces, for tests of the handlers and the window.

#include <deque>
#include <functional>
#include <utility>

#include <QString>
#include <QStringList>

#include "platform/Dialogs.h"
#include "platform/Recorder.h"
#include "platform/SoundPlayer.h"

namespace velmora::test {

// A recorder whose every answer is set by the test; calls are logged by name.
class ScriptedRecorder : public platform::Recorder {
  public:
    bool startResult = true, pauseResult = true, resumeResult = true, stopResult = true;
    bool recording = false;
    std::int64_t length = 0;
    std::deque<platform::SaveResult> saveResults;  // answered in order; success when empty
    QStringList calls;
    QStringList savedPaths;
    platform::AudioFormat lastFormat;

    bool start(const platform::AudioFormat& format) override {
        calls << QStringLiteral("start");
        lastFormat = format;
        return startResult;
    }
    bool pause() override { return log(QStringLiteral("pause"), pauseResult); }
    bool resume() override { return log(QStringLiteral("resume"), resumeResult); }
    bool stop() override { return log(QStringLiteral("stop"), stopResult); }
    bool isRecording() const override { return recording; }
    std::int64_t recordedLength() const override { return length; }
    platform::SaveResult save(const QString& path, bool) override {
        calls << QStringLiteral("save");
        savedPaths << path;
        if (saveResults.empty()) return {true, {}};
        auto result = saveResults.front();
        saveResults.pop_front();
        return result;
    }

  private:
    bool log(const QString& name, bool result) {
        calls << name;
        return result;
    }
};

// A save dialog answered by the test: each show() takes the next answer (a path to confirm, or
// a null string to cancel) and records the name it was opened with.
class ScriptedFileDialog : public platform::FileDialog {
  public:
    std::deque<QString> answers;
    QStringList proposed;

    void setFileName(const QString& name) override { name_ = name; }
    QString fileName() const override { return name_; }
    bool show() override {
        proposed << name_;
        if (answers.empty()) return false;
        QString answer = answers.front();
        answers.pop_front();
        if (answer.isNull()) return false;
        name_ = answer;
        return true;
    }

  private:
    QString name_;
};

class RecordingMessageBoxes : public platform::MessageBoxes {
  public:
    QList<std::pair<QString, QString>> warnings;
    QList<std::pair<QString, QString>> informations;
    std::function<void()> lastConfirmed;  // what pressing OK on the last information box does

    void warn(const QString& title, const QString& text) override {
        warnings.append({title, text});
    }
    void inform(const QString& title, const QString& text,
                std::function<void()> confirmed) override {
        informations.append({title, text});
        lastConfirmed = std::move(confirmed);
    }
};

class RecordingPlayer : public platform::SoundPlayer {
  public:
    QStringList played;
    void play(const QString& path) override { played << path; }
};

}  // namespace velmora::test
