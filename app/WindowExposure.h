#pragma once

#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

namespace velmora::app {

// Whether a top-level widget can be seen: shown, not minimized, and exposed by the window system
// (a window that anyone unmapped is not, the window manager when minimizing it among them).
class WindowExposure : public QObject {
    Q_OBJECT
  public:
    explicit WindowExposure(QWidget* window);

    bool exposed() const { return exposed_; }

  signals:
    void changed(bool exposed);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void check();

    QWidget* window_;
    QPointer<QWindow> handle_;
    bool exposed_ = false;
};

}  // namespace velmora::app
