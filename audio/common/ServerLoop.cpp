#include "ServerLoop.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/Log.h"

namespace velmora::audio {

std::optional<ServerLoop::Failure> ServerLoop::open() {
    int error = 0;
    if (!wake_.open(error)) return Failure{LaunchStep::Wakeup, error};
    errno = 0;
    loop_.reset(pa_mainloop_new());
    if (!loop_) return Failure{LaunchStep::Mainloop, errno};
    errno = 0;
    if (!api()->io_new(api(), wake_.fd(), PA_IO_EVENT_INPUT, &ServerLoop::onWake, nullptr)) {
        const int watchError = errno;
        loop_.reset();
        return Failure{LaunchStep::Watch, watchError};
    }
    return std::nullopt;
}

std::optional<ServerLoop::Failure> ServerLoop::start(Owner& owner, const char* name) {
    if (!loop_) return Failure{LaunchStep::Mainloop, 0};
    stopping_ = false;
    try {
        thread_ = std::thread([this, &owner] { run(owner); });
    } catch (const std::system_error& failure) {
        return Failure{LaunchStep::Thread, failure.code().value()};
    }
    // Only a name the tools show: a thread that keeps the program's own is no fault.
    if (const int error = pthread_setname_np(thread_.native_handle(), name))
        qCDebug(log::audio, "the thread %s keeps the program's name: %s", name,
                std::strerror(error));
    return std::nullopt;
}

void ServerLoop::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    wake_.wake();
    thread_.join();
}

void ServerLoop::onWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void*) {
    Wakeup::clear(fd);
}

void ServerLoop::run(Owner& owner) {
    pa_mainloop* loop = loop_.get();
    while (const std::optional<int> timeout = owner.turn(stopping_.load())) {
        // Nothing here asks the loop to quit, so preparing it cannot fail; a failed poll (a
        // signal) is only tried again.
        if (pa_mainloop_prepare(loop, *timeout) >= 0 && pa_mainloop_poll(loop) >= 0)
            pa_mainloop_dispatch(loop);
    }
}

}  // namespace velmora::audio
