#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/UniqueFd.h"

namespace velmora::audio {

// An eventfd that a mainloop thread watches and other threads write to, to have it look at what
// they handed over.
class Wakeup {
  public:
    // Makes the eventfd; false, with the errno in `error`, when it could not be made.
    bool open(int& error) {
        fd_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        error = fd_ ? 0 : errno;
        return bool(fd_);
    }
    int fd() const { return fd_.get(); }
    explicit operator bool() const { return bool(fd_); }

    // Wakes the thread. Fails only when the counter is full, and then a wake-up is pending anyway.
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd_.get(), &one, sizeof one);
    }
    // Resets the counter, on the watching thread. Fails only when it is zero already.
    static void clear(int fd) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
    }

  private:
    base::UniqueFd fd_;
};

}  // namespace velmora::audio
