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
    // Each control is touched only when its value changes, so an idle tick draws nothing and a
    // recording tick redraws the size label alone.
    controls.status->setPartText(
        1, recorder.isRecording() ? QStringLiteral("录制中……") : QStringLiteral("就绪"));
    const QString size = recordedSizeText(recorder.recordedLength());
    if (controls.size->text() != size) controls.size->setText(size);
    const bool playable = controls.savedPath->text() != QStringLiteral("尚未保存");
    if (controls.play->isEnabled() != playable) controls.play->setEnabled(playable);
}

void playSaved(const QLineEdit& savedPath, audio::SoundPlayer& player) {
    player.play(savedPath.text());
}

}  // namespace velmora::app
