#pragma once

#include <functional>

#include <QString>

class QObject;

namespace velmora::platform {

// The desktop's own notices: a bubble or a line in its notification list, which its screen
// reader reads out.
class Notifications {
  public:
    virtual ~Notifications() = default;
    // Asks the desktop to show `body` under `summary` for `ms`. `done` is called from the event
    // loop, while `context` lives, with whether the desktop took it: false where no notification
    // service runs or it did not answer in time.
    virtual void notify(const QString& summary, const QString& body, int ms, QObject* context,
                        std::function<void(bool shown)> done) = 0;
};

}  // namespace velmora::platform
