#include <memory>
#include <optional>

#include <QApplication>
#include <QIcon>

#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "audio/devices/PulseDevices.h"
#include "audio/playback/PulsePlayer.h"
#include "audio/recorder/PulseRecorder.h"
#include "platform/BlockedWindowClose.h"
#include "platform/ChineseFont.h"
#include "platform/DesktopNotifications.h"
#include "platform/DesktopUrlOpener.h"
#include "platform/SignalWatcher.h"
#include "platform/Translations.h"
#include "platform/WindowSystem.h"
#include "storage/RecordingStore.h"
#include "update/ProcessHttpReader.h"
#include "update/UpdateCheck.h"

int main(int argc, char** argv) {
    if (const auto rc = velmora::app::answerCommandLine(argc, argv)) return *rc;
    using namespace velmora;
    // While the process has one thread, before any text is laid out.
    platform::useSimplifiedChineseShaping();
    // Where Wayland would leave the title bar to Qt, which has no room for the title, X11.
    platform::ToolkitArguments arguments(
        argc, argv,
        platform::keepsToX11(platform::DisplaySession::current(argc, argv),
                             platform::compositorDecoratesWindows));
    // Widgets reach an X server through its socket rather than shared memory: with shared memory
    // Qt waits for a round trip to the server before it paints again over what it last sent, a
    // round trip for each frame of the level meter, whose frames are a few kilobytes. Only for
    // this process: what it starts (a browser) keeps the default.
    const bool chosenByUser = qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (!chosenByUser) qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(arguments.argc(), arguments.argv());
    if (!chosenByUser) qunsetenv("QT_XCB_NO_MITSHM");
    // So that a task bar matches the window to its launcher.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(app::kDesktopFileName));
    platform::installChineseTranslation(app);
    // Before any widget: the window and every dialog take their font from the application's.
    platform::useSimplifiedChineseFonts();
    platform::SignalWatcher terminations;  // SIGTERM, SIGINT, SIGHUP: as if the window was closed

    storage::RecordingStore store;
    auto recorder = std::make_unique<audio::PulseRecorder>();
    auto player = std::make_unique<audio::PulsePlayer>();
    platform::DesktopUrlOpener browser;  // outlives the window and its announcement box
    audio::PulseDevices devices;         // what the input chooser offers, kept current
    recording::SettingsChoiceStore choices;
    app::WindowServices services{*recorder, *player, store};
    services.devices = &devices;
    services.choices = &choices;
    platform::DesktopNotifications notifications;
    services.notifications = &notifications;
    auto window = std::make_unique<app::MainWindow>(services);
    app::MainWindow* shown = window.get();
    QObject::connect(&terminations, &platform::SignalWatcher::received, shown, &QWidget::close);
    std::optional<update::UpdateCheck> updateCheck;  // joined before the window goes
    QObject::connect(shown, &app::MainWindow::creationCompleted, shown, [&] {
        updateCheck.emplace(std::make_unique<update::ProcessHttpReader>(
                                update::ProcessHttpReader::installedHelper()),
                            shown, [shown, &browser](const update::Announcement& announcement) {
                                update::present(announcement, shown->messages(), browser);
                            });
    });
    window->show();
    // Its close button works also while a box of its own is open.
    platform::BlockedWindowClose closeRequests(*shown);
    // Once the window is on its way: looking the icon up and decoding it added a tenth to the
    // time until the window was mapped.
    QApplication::setWindowIcon(app::programIcon());  // the dialogs too
    const int rc = QApplication::exec();

    // The update check first, cancelling a request still under way; then the window, the player
    // and the recorder, which finishes a recording still running into its file for the next
    // start to offer back.
    updateCheck.reset();
    window.reset();
    player.reset();
    recorder.reset();
    return rc;
}
