#pragma once

#include <cstdint>

#include <QAbstractNativeEventFilter>

class QWidget;

namespace velmora::platform {

// Lets the window manager close a window that a box of its own blocks. Qt drops a close request
// (the title bar's close button: WM_DELETE_WINDOW) for a window that a window-modal box (the save
// dialog, a question) blocks, so the program went on running with no way to end it but the box.
// On X11, where the program runs in X11 and Wayland sessions alike, such a request closes the
// window as a signal does: the box is closed by the program, not answered. Elsewhere it does
// nothing.
class BlockedWindowClose final : public QAbstractNativeEventFilter {
  public:
    // Watches the requests for `window`, which outlives the watcher.
    explicit BlockedWindowClose(QWidget& window);
    ~BlockedWindowClose() override;
    BlockedWindowClose(const BlockedWindowClose&) = delete;
    BlockedWindowClose& operator=(const BlockedWindowClose&) = delete;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    QWidget& window_;
    std::uint32_t protocols_ = 0;  // the atoms WM_PROTOCOLS and WM_DELETE_WINDOW; 0 off X11
    std::uint32_t deleteWindow_ = 0;
};

}  // namespace velmora::platform
