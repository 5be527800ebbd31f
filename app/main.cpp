#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>

#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "platform/CurlHttpReader.h"
#include "platform/DesktopUrlOpener.h"
#include "platform/PulsePlayer.h"
#include "platform/PulseRecorder.h"
#include "platform/RecordingStore.h"
#include "platform/Toolkit.h"
#include "update/UpdateCheck.h"

int main(int argc, char** argv) {
    if (const auto rc = velmora::app::answerCommandLine(argc, argv)) return *rc;
    using namespace velmora;
    // Before QApplication, which may start threads of its own.
    platform::initHttp();
    QApplication app(argc, argv);
    platform::installChineseTranslation(app);

    QCoreApplication::setApplicationName(QStringLiteral("velmora"));
    platform::RecordingStore store;
    auto recorder = std::make_unique<platform::PulseRecorder>();
    auto player = std::make_unique<platform::PulsePlayer>();
    platform::DesktopUrlOpener browser;  // outlives the window and its announcement box
    auto window = std::make_unique<app::MainWindow>(app::WindowServices{*recorder, *player, store});
    app::MainWindow* shown = window.get();
    QObject::connect(shown, &app::MainWindow::creationCompleted, shown, [shown, &browser] {
        update::startInBackground(std::make_unique<platform::CurlHttpReader>(), shown,
                                  [shown, &browser](const update::Announcement& announcement) {
                                      update::present(announcement, shown->messages(), browser);
                                  });
    });
    window->show();
    const int rc = QApplication::exec();

    // The recorder goes first, so its temporary file goes with it; then the process ends at once,
    // without waiting for playback or a background check still under way.
    window.reset();
    recorder.reset();
    std::fflush(nullptr);
    std::_Exit(rc);
}
