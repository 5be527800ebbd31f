#pragma once

#include <QString>

#include "platform/AudioFormat.h"
#include "platform/Dialogs.h"
#include "platform/Recorder.h"

class QLineEdit;
class QPushButton;

namespace velmora::recording {

// The controls the record and pause buttons work on; the recording state lives in the captions.
struct RecordingControls {
    QPushButton* record;   // 按钮_录制
    QPushButton* pause;    // 按钮_暂停录制
    QLineEdit* savedPath;  // 编辑框1
};

// The click handlers of the record and pause buttons.
class RecordingControl {
  public:
    RecordingControl(RecordingControls controls, platform::Recorder& recorder,
                     platform::FileDialog& saveDialog, platform::MessageBoxes& messages,
                     QString baseDirectory);

    void recordToggle(const platform::AudioFormat& format);
    void pauseToggle();

  private:
    RecordingControls controls_;
    platform::Recorder& recorder_;
    platform::FileDialog& saveDialog_;
    platform::MessageBoxes& messages_;
    QString baseDirectory_;
};

}  // namespace velmora::recording
