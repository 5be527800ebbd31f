#pragma once

#include <QObject>

#include "base/UniqueFd.h"

class QSocketNotifier;

namespace velmora::platform {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the thread that made the watcher, so the
// program can end as if its window were closed. Their handler only writes the signal's number
// into a pipe that a QSocketNotifier reads (the self-pipe trick). No signal mask changes, so
// programs started from here (the browser) get the usual one. One watcher at a time; it puts the
// previous handlers back when it goes.
class SignalWatcher : public QObject {
    Q_OBJECT
  public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

    // False when the pipe or the handlers could not be set up; then the signals keep their
    // previous handling.
    bool isWatching() const { return watching_; }

  signals:
    void received(int signal);

  private:
    void readPipe();

    base::UniqueFd readEnd_, writeEnd_;
    QSocketNotifier* notifier_ = nullptr;
    bool watching_ = false;
};

}  // namespace velmora::platform
