/*
 * Decides whether a Wayland session should run through X11 instead, from the environment, the
 * arguments and what the compositor offers, and builds the argument list that makes Qt do so.
 */
#include "WindowSystem.h"

#include <cstring>
#include <memory>

#include <wayland-client.h>

#include <QtGlobal>

#include "base/Log.h"

namespace velmora::platform {

namespace {

struct DisplayDeleter {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
struct RegistryDeleter {
    void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};

void announced(void* found, wl_registry*, uint32_t, const char* interface, uint32_t) {
    if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0)
        *static_cast<bool*>(found) = true;
}
// libwayland aborts on an event whose listener entry is null, so removals need this empty handler.
void withdrawn(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kListener = {announced, withdrawn};

// Writable arrays with static lifetime, since argv entries are plain char pointers.
char platformOption[] = "-platform";
char x11Platform[] = "xcb";

}  // namespace

DisplaySession DisplaySession::current(int argc, char** argv) {
    DisplaySession session;
    session.platformChosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            session.platformChosen = true;
    }
    session.sessionType = qgetenv("XDG_SESSION_TYPE");
    session.x11Display = !qEnvironmentVariableIsEmpty("DISPLAY");
    return session;
}

bool keepsToX11(const DisplaySession& session, const std::function<bool()>& compositorDecorates) {
    if (session.platformChosen || session.sessionType != "wayland" || !session.x11Display)
        return false;
    // Asked last, so the compositor is contacted only when the answer matters.
    return !compositorDecorates();
}

bool compositorDecoratesWindows() {
    const std::unique_ptr<wl_display, DisplayDeleter> display(wl_display_connect(nullptr));
    if (!display) return false;
    // Declared after the display, so it is destroyed before the connection closes.
    const std::unique_ptr<wl_registry, RegistryDeleter> registry(
        wl_display_get_registry(display.get()));
    bool found = false;
    if (!registry || wl_registry_add_listener(registry.get(), &kListener, &found) != 0)
        return false;
    // The registry's initial announcements are dispatched during this round trip, so found is
    // settled once it returns.
    if (wl_display_roundtrip(display.get()) < 0) {
        qCWarning(log::platform, "the Wayland compositor did not list what it offers");
        return false;
    }
    return found;
}

ToolkitArguments::ToolkitArguments(int argc, char** argv, bool keepToX11)
    : arguments_(argv, argv + argc) {
    if (keepToX11 && !arguments_.empty()) {
        // Goes right after the program name: {app, file} becomes {app, -platform, xcb, file}.
        arguments_.insert(arguments_.begin() + 1, {platformOption, x11Platform});
        qCDebug(log::platform,
                "on X11: the Wayland compositor leaves the title bar to the program");
    }
    // Counted before the closing null is added, as argv[argc] must be null.
    argc_ = int(arguments_.size());
    arguments_.push_back(nullptr);
}

}  // namespace velmora::platform
