#include "Monitor.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/StatusBar.h"

namespace velmora::app {

QString recordedSizeText(std::int64_t bytes) {
    // Integer division: a double would round lengths beyond 2^53 bytes.
    return QString::number(bytes / 1024) + QStringLiteral("KB");
}

void monitorTick(const MonitorControls& controls, const audio::Recorder& recorder) {
    controls.status->setPartText(
        1, recorder.isRecording() ? QStringLiteral("录制中……") : QStringLiteral("就绪"));
    controls.size->setText(recordedSizeText(recorder.recordedLength()));
    controls.play->setEnabled(controls.savedPath->text() != QStringLiteral("尚未保存"));
}

void playSaved(const QLineEdit& savedPath, audio::SoundPlayer& player) {
    player.play(savedPath.text());
}

}  // namespace velmora::app
