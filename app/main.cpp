#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>

#include "app/MainWindow.h"
#include "platform/SdlPlayer.h"
#include "platform/SdlRecorder.h"
#include "platform/Toolkit.h"

int main(int argc, char** argv) {
    using namespace velmora;
    QApplication app(argc, argv);
    platform::installChineseTranslation(app);

    auto recorder = std::make_unique<platform::SdlRecorder>();
    auto player = std::make_unique<platform::SdlPlayer>();
    auto window = std::make_unique<app::MainWindow>(app::WindowServices{*recorder, *player});
    window->show();
    const int rc = QApplication::exec();

    // The recorder goes first, so its temporary file goes with it; then the process ends at once,
    // without waiting for playback or a background check still under way.
    window.reset();
    recorder.reset();
    std::fflush(nullptr);
    std::_Exit(rc);
}
