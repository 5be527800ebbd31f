/*
 * Drives the recorder from two buttons whose captions are the only record of the state. A click
 * reads the caption, asks the recorder to act, and changes the caption only if that succeeded, so
 * a refused action can be clicked again. Stopping leads straight into the save dialog.
 */
#include "RecordingControl.h"

#include <QLineEdit>
#include <QPushButton>

#include "platform/Toolkit.h"

namespace velmora::recording {

namespace {
// These texts are compared as well as shown, so the buttons must start with exactly kStart and
// kPause.
const QString kStart = QStringLiteral("开始录制");
const QString kStop = QStringLiteral("停止录制");
const QString kPause = QStringLiteral("暂停录制");
const QString kResume = QStringLiteral("继续录制");
}  // namespace

RecordingControl::RecordingControl(RecordingControls controls, platform::Recorder& recorder,
                                   platform::FileDialog& saveDialog,
                                   platform::MessageBoxes& messages, QString baseDirectory)
    : controls_(controls),
      recorder_(recorder),
      saveDialog_(saveDialog),
      messages_(messages),
      baseDirectory_(std::move(baseDirectory)) {}

void RecordingControl::recordToggle(const platform::AudioFormat& format) {
    if (controls_.record->text() == kStart) {
        if (!recorder_.start(format)) return;
        controls_.record->setText(kStop);
        controls_.pause->setEnabled(true);
        return;
    }
    if (!recorder_.stop()) return;
    controls_.record->setText(kStart);
    controls_.pause->setEnabled(false);
    // A recording stopped while paused would otherwise leave kResume showing, and the first pause
    // click of the next one would call resume().
    controls_.pause->setText(kPause);
    // A failed save is shown and the dialog asked again, so a recording is never lost silently;
    // only cancelling gives it up.
    const QString proposed = platform::fileInDirectory(baseDirectory_, QStringLiteral("1.wav"));
    for (;;) {
        // Set again on each round, so after a failed save the dialog starts from the default name,
        // not the path that failed.
        saveDialog_.setFileName(proposed);
        if (!saveDialog_.show()) return;
        const QString path = saveDialog_.fileName();
        const platform::SaveResult saved = recorder_.save(path, true);
        if (saved.ok) {
            controls_.savedPath->setText(path);
            return;
        }
        messages_.warn(
            QStringLiteral("保存失败"),
            QStringLiteral("录音没能保存到“%1”：%2。\n请另选一个位置。").arg(path, saved.reason));
    }
}

void RecordingControl::pauseToggle() {
    if (controls_.pause->text() == kPause) {
        if (recorder_.pause()) controls_.pause->setText(kResume);
    } else {
        if (recorder_.resume()) controls_.pause->setText(kPause);
    }
}

}  // namespace velmora::recording
