#pragma once

#include <cstdint>

#include <QString>

#include "audio/common/Recorder.h"
#include "audio/common/SoundPlayer.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora::app {
class StatusBar;
}

namespace velmora::app {

struct MonitorControls {
    StatusBar* status;     // 状态条
    QLabel* size;          // 标签_录制大小
    QLineEdit* savedPath;  // 编辑框1
    QPushButton* play;     // 按钮1
};

// The size label's text: the recorded length in whole kilobytes (rounded down), then "KB".
QString recordedSizeText(std::int64_t bytes);

// The 500 ms tick: recording state, recorded size and whether the saved file can be played.
void monitorTick(const MonitorControls& controls, const audio::Recorder& recorder);

// The click on the play button: plays whatever path the edit box holds.
void playSaved(const QLineEdit& savedPath, audio::SoundPlayer& player);

}  // namespace velmora::app
