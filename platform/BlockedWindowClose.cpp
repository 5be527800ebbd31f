/*
 * Watches the native X11 events for the window manager's request to close one window, and closes
 * that window itself while a modal box is up. The constructor looks up the two atoms that mark
 * such a request and installs the filter only when it has both. The filter compares each client
 * message with the atoms and the window's id, and queues the close for the event loop.
 */
#include "BlockedWindowClose.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <QtGui/qguiapplication_platform.h>
#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include "base/Log.h"

namespace velmora::platform {
namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    // The 0 asks the server to create the atom if it does not exist yet, so XCB_ATOM_NONE comes
    // back only when the request fails.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

BlockedWindowClose::BlockedWindowClose(QWidget& window) : window_(window) {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return;
    protocols_ = atom(x11->connection(), "WM_PROTOCOLS");
    deleteWindow_ = atom(x11->connection(), "WM_DELETE_WINDOW");
    if (protocols_ == XCB_ATOM_NONE || deleteWindow_ == XCB_ATOM_NONE) {
        qCWarning(log::platform,
                  "the X server named no atom for WM_DELETE_WINDOW: a window that "
                  "a box blocks does not close from its title bar");
        return;
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
}

BlockedWindowClose::~BlockedWindowClose() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool BlockedWindowClose::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client, as these requests are: 0xA1 becomes 0x21,
    // the code of a client message.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    // The format is checked before data32 is read. internalWinId() does not create a native window
    // as winId() would.
    if (client->format != 32 || client->type != protocols_ ||
        client->data.data32[0] != deleteWindow_ || client->window != window_.internalWinId())
        return false;
    // Not blocked, Qt closes it; blocked, it drops the request, and the window closes next turn.
    if (QApplication::activeModalWidget())
        QMetaObject::invokeMethod(&window_, &QWidget::close, Qt::QueuedConnection);
    return false;
}

}  // namespace velmora::platform
