#pragma once

#include <QObject>

#include "platform/Notifications.h"
#include "recording/InputNotices.h"

namespace velmora::app {

class StatusBar;

// How long a notice stands: long enough to read it slowly, never less than 8 s.
int readingMs(const QString& text);

// Shows each notice whole: through the desktop's notification service where one runs, and in
// the status bar otherwise (its brief text there, the whole in its tooltip and for a screen
// reader), so that the level meter and the input chooser stay in view either way.
class Notices : public QObject {
    Q_OBJECT
  public:
    Notices(platform::Notifications* desktop, StatusBar& bar, QObject* parent = nullptr);

    void show(const recording::Notice& notice);

  private:
    void showInWindow(const recording::Notice& notice);

    platform::Notifications* desktop_;
    StatusBar& bar_;
};

}  // namespace velmora::app
