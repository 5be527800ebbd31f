#pragma once

#include <csignal>
#include <vector>

#include <QObject>

#include "base/UniqueFd.h"

class QSocketNotifier;

namespace velmora::platform {

// The signals that end the program as closing its window does.
inline std::vector<int> terminationSignals() { return {SIGTERM, SIGINT, SIGHUP}; }

// Turns signals (SIGTERM, SIGINT and SIGHUP unless told others) into a Qt signal on the thread
// that made the watcher, so the program can end as if its window were closed. Their handler only
// writes the signal's number into a pipe that a QSocketNotifier reads (the self-pipe trick). No
// signal mask changes, so programs started from here (the browser) get the usual one. One watcher
// at a time; it puts the previous handlers back when it goes.
class SignalWatcher : public QObject {
    Q_OBJECT
  public:
    explicit SignalWatcher(std::vector<int> watched = terminationSignals(),
                           QObject* parent = nullptr);
    ~SignalWatcher() override;

    // False, with a line in the log, when the pipe or a handler could not be set up; then every
    // signal keeps its previous handling.
    bool isWatching() const { return watching_; }

  signals:
    void received(int signal);

  private:
    void restoreHandlers(std::size_t count);
    void readPipe();

    std::vector<int> signals_;
    std::vector<struct sigaction> previous_;
    base::UniqueFd readEnd_, writeEnd_;
    QSocketNotifier* notifier_ = nullptr;
    bool watching_ = false;
};

}  // namespace velmora::platform
