/*
 * Both functions have empty bodies: calling them changes no control and plays nothing.
 */
#include "Monitor.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/StatusBar.h"

namespace velmora::recording {

void monitorTick(const MonitorControls&, const platform::Recorder&) {}

void playSaved(const QLineEdit&, platform::SoundPlayer&) {}

}  // namespace velmora::recording
