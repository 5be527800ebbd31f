/*
 * Filters the events of a widget and of its native window, works out afresh on show, hide, state
 * and expose events whether it can be seen, and signals only when that answer flips.
 */
#include "WindowExposure.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace velmora::app {

WindowExposure::WindowExposure(QWidget* window) : QObject(window), window_(window) {
    window_->installEventFilter(this);
}

bool WindowExposure::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Show:
            // The native window exists from the first show on; its expose events tell mapping.
            if (watched == window_ && window_->windowHandle() != handle_) {
                // A widget can be given a new native window, so a show that finds a different
                // handle moves the watch to it.
                handle_ = window_->windowHandle();
                if (handle_) handle_->installEventFilter(this);
            }
            [[fallthrough]];
        case QEvent::Hide:
        case QEvent::WindowStateChange:
        case QEvent::Expose:
            check();
            break;
        default:
            break;
    }
    return false;
}

void WindowExposure::check() {
    const bool exposed =
        window_->isVisible() && !window_->isMinimized() && handle_ && handle_->isExposed();
    if (exposed == exposed_) return;
    // Stored before the signal, so a slot calling exposed() reads the new value.
    exposed_ = exposed;
    emit changed(exposed);
}

}  // namespace velmora::app
