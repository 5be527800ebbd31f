#pragma once

#include <QByteArray>
#include <functional>
#include <vector>

namespace velmora::platform {

// What decides the window system the program runs on: Qt takes Wayland in a Wayland session
// unless told otherwise.
struct DisplaySession {
    bool platformChosen = false;  // QT_QPA_PLATFORM, or -platform among the arguments
    QByteArray sessionType;       // XDG_SESSION_TYPE
    bool x11Display = false;      // DISPLAY names an X server (XWayland in a Wayland session)

    static DisplaySession current(int argc, char** argv);
};

// Whether the program keeps to X11 rather than Wayland: in a Wayland session whose compositor
// leaves the window's title bar to the program, while an X server is there, whose window manager
// draws it. Qt's own title bar leaves the title no room at the window's width: it shows
// "Velmorav" of "Velmorav1.0". A choice of the user's (QT_QPA_PLATFORM, -platform) stands.
// `compositorDecorates` is asked only when it matters.
bool keepsToX11(const DisplaySession& session, const std::function<bool()>& compositorDecorates);

// Whether the Wayland compositor (WAYLAND_DISPLAY, else wayland-0) draws the title bars of the
// windows that ask it to (it offers xdg-decoration). False when none answers.
bool compositorDecoratesWindows();

// The arguments to give QApplication: the program's, with "-platform xcb" after the program's
// name where it keeps to X11. Lives as long as the application, which keeps a hold on them.
class ToolkitArguments {
  public:
    ToolkitArguments(int argc, char** argv, bool keepToX11);
    ToolkitArguments(const ToolkitArguments&) = delete;
    ToolkitArguments& operator=(const ToolkitArguments&) = delete;

    int& argc() { return argc_; }
    char** argv() { return arguments_.data(); }

  private:
    std::vector<char*> arguments_;
    int argc_;
};

}  // namespace velmora::platform
