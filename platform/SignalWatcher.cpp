#include "SignalWatcher.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace velmora::platform {

namespace {

constexpr std::array kWatched{SIGTERM, SIGINT, SIGHUP};

// The handler runs on whichever thread the signal hits: it reads only this lock-free atomic.
std::atomic<int> gWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

std::array<struct sigaction, kWatched.size()> gPrevious{};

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

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readEnd_.reset(fds[0]);
    writeEnd_.reset(fds[1]);
    int expected = -1;
    if (!gWriteEnd.compare_exchange_strong(expected, writeEnd_.get())) return;  // one at a time

    notifier_ = new QSocketNotifier(readEnd_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalWatcher::readPipe);

    struct sigaction action = {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    // Other threads' system calls carry on rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kWatched.size(); ++i)
        ::sigaction(kWatched[i], &action, &gPrevious[i]);
    watching_ = true;
}

SignalWatcher::~SignalWatcher() {
    delete notifier_;  // before the pipe it watches is closed
    if (!watching_) return;
    for (std::size_t i = 0; i < kWatched.size(); ++i)
        ::sigaction(kWatched[i], &gPrevious[i], nullptr);
    gWriteEnd.store(-1);
}

void SignalWatcher::readPipe() {
    unsigned char byte = 0;
    while (::read(readEnd_.get(), &byte, 1) == 1) emit received(byte);
}

}  // namespace velmora::platform
