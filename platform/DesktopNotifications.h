#pragma once

#include "Notifications.h"

namespace velmora::platform {

// org.freedesktop.Notifications on the session bus, asked without waiting: the answer comes
// back through the event loop.
class DesktopNotifications : public Notifications {
  public:
    // How long a call may take before the notice is shown otherwise.
    static constexpr int kAnswerMs = 2000;

    void notify(const QString& summary, const QString& body, int ms, QObject* context,
                std::function<void(bool shown)> done) override;
};

}  // namespace velmora::platform
