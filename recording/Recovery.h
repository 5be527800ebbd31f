#pragma once

#include <deque>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "platform/Dialogs.h"
#include "recording/SaveFlow.h"
#include "storage/RecordingStore.h"

namespace velmora::recording {

// "1 分 05 秒": the length of a recording in whole seconds, with hours when there are any.
QString lengthText(double seconds);
// The question about one left-over recording: its length and when it was made, and, when its
// folder `stuck` lets no file be removed, that 丢弃 cannot remove it and why (`stuckReason`).
QString leftoverQuestion(double seconds, const QDateTime& created, const QString& stuck = {},
                         const QString& stuckReason = {});

// Offers back the recordings an earlier run left without saving them, one question box each,
// one after the other: 保存… saves it through the save flow, 丢弃 removes it, and 以后再说 (or
// closing the box) keeps it for the next start, as does a program that ends before the answer.
// Each question waits while the flow saves anything, a new recording too.
class Recovery : public QObject {
    Q_OBJECT

  public:
    Recovery(SaveFlow& flow, platform::MessageBoxes& messages, QObject* parent = nullptr);

    // Asks about each in turn; done() comes after the last answer and its save.
    void offer(std::vector<storage::LeftoverRecording> leftovers);

  signals:
    void done();

  private:
    void next();
    void answered(int answer);
    void askLater();
    void flowEnded(const QString& recording);

    SaveFlow& flow_;
    platform::MessageBoxes& messages_;
    std::deque<storage::LeftoverRecording> waiting_;
    storage::LeftoverRecording asked_;  // the one whose question is open, if any
    QString saving_;                    // the recording the flow saves for us
    bool offering_ = false;             // from offer() until done()
};

}  // namespace velmora::recording
