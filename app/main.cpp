#include <memory>
#include <optional>

#include <QApplication>

#include "app/MainWindow.h"
#include "platform/CurlHttpReader.h"
#include "platform/DesktopUrlOpener.h"
#include "platform/SdlPlayer.h"
#include "platform/SdlRecorder.h"
#include "platform/SignalWatcher.h"
#include "platform/Toolkit.h"
#include "update/UpdateCheck.h"

int main(int argc, char** argv) {
    using namespace velmora;
    QApplication app(argc, argv);
    platform::installChineseTranslation(app);
    platform::SignalWatcher terminations;  // SIGTERM, SIGINT, SIGHUP: as if the window was closed

    auto recorder = std::make_unique<platform::SdlRecorder>();
    auto player = std::make_unique<platform::SdlPlayer>();
    platform::DesktopUrlOpener browser;  // outlives the window and its announcement box
    auto window = std::make_unique<app::MainWindow>(app::WindowServices{*recorder, *player});
    app::MainWindow* shown = window.get();
    QObject::connect(&terminations, &platform::SignalWatcher::received, shown, &QWidget::close);
    std::optional<update::UpdateCheck> updateCheck;  // joined before the window goes
    QObject::connect(shown, &app::MainWindow::creationCompleted, shown, [&] {
        updateCheck.emplace(std::make_unique<platform::CurlHttpReader>(), shown,
                            [shown, &browser](const update::Announcement& announcement) {
                                update::present(announcement, shown->messages(), browser);
                            });
    });
    window->show();
    const int rc = QApplication::exec();

    // The update check first, cancelling a request still under way; then the window, and the
    // recorder after it, so its temporary file goes with it.
    updateCheck.reset();
    window.reset();
    player.reset();
    recorder.reset();
    return rc;
}
