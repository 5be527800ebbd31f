#pragma once

#include <QObject>

class QWidget;

namespace velmora::app {

// Enter (Return, or the keypad's Enter) presses the focused push button of a window, as Space
// does: users of other desktops expect it, and Qt's buttons outside dialogs take Space only. A
// key held down presses once, so a held Enter does not start and stop a recording over and over.
class ButtonKeys : public QObject {
    Q_OBJECT
  public:
    // Watches every push button under `window` (made before the call), for as long as it lives.
    static void installOn(QWidget* window);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    using QObject::QObject;
};

}  // namespace velmora::app
