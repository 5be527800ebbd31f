#include "SignalWatcher.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "base/Log.h"

namespace velmora::platform {

namespace {

// The handler runs on whichever thread the signal hits: it reads only this lock-free atomic.
std::atomic<int> gWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int signal) {
    const int saved = errno;
    const int fd = gWriteEnd.load(std::memory_order_relaxed);
    const auto byte = static_cast<unsigned char>(signal);
    // Non-blocking: with the pipe full, enough is already waiting to be read.
    if (fd >= 0) {
        const ssize_t written = ::write(fd, &byte, 1);
        static_cast<void>(written);
    }
    errno = saved;
}

}  // namespace

SignalWatcher::SignalWatcher(std::vector<int> watched, QObject* parent)
    : QObject(parent), signals_(std::move(watched)), previous_(signals_.size()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Taken before the log line: the first use of a logging category can change errno.
        const int error = errno;
        qCWarning(log::platform, "signals not watched, for want of a pipe: %s",
                  std::strerror(error));
        return;
    }
    readEnd_.reset(fds[0]);
    writeEnd_.reset(fds[1]);
    int expected = -1;
    if (!gWriteEnd.compare_exchange_strong(expected, writeEnd_.get())) {
        qCWarning(log::platform, "signals not watched: another watcher has them");
        return;
    }

    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    // Other threads' system calls carry on rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        if (::sigaction(signals_[i], &action, &previous_[i]) == 0) continue;
        const int error = errno;
        qCWarning(log::platform, "signals not watched: signal %d takes no handler: %s", signals_[i],
                  std::strerror(error));
        restoreHandlers(i);
        gWriteEnd.store(-1);
        return;
    }
    notifier_ = new QSocketNotifier(readEnd_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalWatcher::readPipe);
    watching_ = true;
}

SignalWatcher::~SignalWatcher() {
    delete notifier_;  // before the pipe it watches is closed
    if (!watching_) return;
    restoreHandlers(signals_.size());
    gWriteEnd.store(-1);
}

// Puts back the handlers of the first `count` signals, which this watcher replaced.
void SignalWatcher::restoreHandlers(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (::sigaction(signals_[i], &previous_[i], nullptr) == 0) continue;
        const int error = errno;
        qCWarning(log::platform, "signal %d keeps this program's handler: %s", signals_[i],
                  std::strerror(error));
    }
}

void SignalWatcher::readPipe() {
    unsigned char byte = 0;
    while (::read(readEnd_.get(), &byte, 1) == 1) emit received(byte);
}

}  // namespace velmora::platform
