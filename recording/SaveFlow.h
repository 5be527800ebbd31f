#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include <QObject>
#include <QString>

#include "platform/Dialogs.h"
#include "storage/SaveRecording.h"

namespace velmora::recording {

// The save of a finished recording, from the save dialog to the file in place: the dialog
// proposes 1.wav in the base directory and offers WAV, MP3, FLAC and Opus; the recording is then
// renamed, copied or encoded there, as the chosen name's suffix says, on a thread of its own,
// behind a progress box, while the window goes on. A name that names nothing (".mp3"), or a
// suffix that names no format, is told (保存失败) and the dialog asked again; so is a failed
// save, with what to change (the place, the name or the type). A save cancelled from the progress
// box brings the dialog back with no word, proposing what was chosen, as after each refusal; a
// cancel that comes once the file is in place leaves it saved and says so. A recording is given
// up only when the user cancels the dialog. A saved recording that its folder keeps (a read-only
// one) is told too, as the next start offers it again. A program that ends while a dialog of the
// flow is open, or while the copy runs, keeps the recording where it is: a box closed by the
// program's end is no answer.
class SaveFlow : public QObject {
    Q_OBJECT

  public:
    SaveFlow(platform::FileDialog& saveDialog, platform::MessageBoxes& messages,
             platform::ProgressDialogs& progress, QString baseDirectory, QObject* parent = nullptr);
    // Cancels a copy under way, which leaves the recording where it was, and waits for its
    // thread.
    ~SaveFlow() override;

    // Starts saving the recording at `recording`: opens the save dialog and returns at once.
    // Returns false, doing nothing, while busy. `keep` is whatever holds the recording open (its
    // locked file): the flow lets it go on the copy's thread once the recording is saved, where
    // closing the last descriptor of a large removed file takes a while, or on the UI thread
    // after `cancelled`. With `discardOnCancel` the user's 取消 removes the recording.
    bool start(const QString& recording, std::shared_ptr<void> keep = {},
               bool discardOnCancel = false);
    // Removes the recording, off the UI thread: the space of a large file is freed when its last
    // descriptor closes, a tenth of a second or more per GiB. `keep` goes on that thread too.
    // discarded() follows. Returns false, doing nothing, while busy.
    bool discard(const QString& recording, std::shared_ptr<void> keep = {});
    // From start() or discard() until saved, cancelled or discarded.
    bool busy() const { return !recording_.isEmpty(); }

  signals:
    // The recording that was at `recording` is now the file at `path`.
    void saved(const QString& recording, const QString& path);
    // The user cancelled the save dialog; the recording is still at `recording`, unless it was
    // started with discardOnCancel, when discarded() follows instead.
    void cancelled(const QString& recording);
    // The recording that was at `recording` was given up: it is gone, or, where its folder does
    // not let it go, the user was told so and it stays for the next start.
    void discarded(const QString& recording);

  private:
    static QList<platform::FileType> fileTypes();
    void ask();
    void answered(const QString& chosen);
    void copy();
    void showProgress();
    void copied(const storage::SaveResult& result, std::shared_ptr<void> keep);
    void savedAt();
    // Tells why the save to target_ failed and what to change, then asks again.
    void failed(const storage::SaveResult& result);
    void warnThenAsk(const QString& text);
    void removeInBackground();
    void removed(int error);

    platform::FileDialog& saveDialog_;
    platform::MessageBoxes& messages_;
    platform::ProgressDialogs& progress_;
    QString baseDirectory_;

    QString recording_;  // empty when not busy
    QString target_;     // chosen in the dialog; proposed when it asks again
    const storage::SaveFileFormat* format_ = nullptr;  // of target_, a row of saveFileFormats()
    std::shared_ptr<void> keep_;                       // while not copying
    bool discardOnCancel_ = false;
    std::thread worker_;
    bool copying_ = false;
    std::atomic<bool> cancel_{false};
    bool cancelPressed_ = false;  // the progress box's 取消, since the copy began
    std::atomic<int> permille_{0};
    std::atomic<bool> progressPosted_{false};
};

}  // namespace velmora::recording
