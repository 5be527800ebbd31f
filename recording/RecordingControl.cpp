#include "RecordingControl.h"

#include <QLineEdit>
#include <QPushButton>

namespace velmora::recording {

RecordingControl::RecordingControl(RecordingControls controls, platform::Recorder& recorder,
                                   platform::FileDialog& saveDialog,
                                   platform::MessageBoxes& messages, QString baseDirectory)
    : controls_(controls),
      recorder_(recorder),
      saveDialog_(saveDialog),
      messages_(messages),
      baseDirectory_(std::move(baseDirectory)) {}

void RecordingControl::recordToggle(const platform::AudioFormat&) {}

void RecordingControl::pauseToggle() {}

}  // namespace velmora::recording
