/*
 * A test arms a hold with holdNextPoll(), and the replaced poll() uses it up on the first matching
 * call from another thread, then goes on to the C library's poll(). The two sides share a few
 * variables without a mutex, so the order of stores matters.
 */
#include "HeldThread.h"

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace velmora::test::held_thread {
namespace {

std::atomic<int> holdMs{0};
std::atomic<bool> holding{false};
std::thread::id armedBy;

bool watchesAnEventfd(const pollfd* fds, nfds_t count) {
    for (nfds_t i = 0; i < count; ++i) {
        char link[64], target[64] = {};
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fds[i].fd);
        const ssize_t length = ::readlink(link, target, sizeof target - 1);
        if (length > 0 && std::strcmp(target, "anon_inode:[eventfd]") == 0) return true;
    }
    return false;
}

}  // namespace

void holdNextPoll(int milliseconds) {
    // Stored before holdMs, which poll() reads first: a thread that sees the hold also sees who
    // armed it.
    armedBy = std::this_thread::get_id();
    holdMs = milliseconds;
}

bool held() { return holding.load(); }

}  // namespace velmora::test::held_thread

using namespace velmora::test::held_thread;

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
    static const auto real =
        reinterpret_cast<int (*)(pollfd*, nfds_t, int)>(::dlsym(RTLD_NEXT, "poll"));
    if (holdMs.load() > 0 && std::this_thread::get_id() != armedBy &&
        watchesAnEventfd(fds, count)) {
        // Several threads may get this far at once; exchange() gives the hold to one of them.
        if (const int ms = holdMs.exchange(0); ms > 0) {
            holding = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            holding = false;
        }
    }
    return real(fds, count, timeout);
}
