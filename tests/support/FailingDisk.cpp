/*
 * Each wrapper at the end asks shouldFail() about its descriptor, then either returns -1 or passes
 * the call on to the next definition that dlsym() finds. fail() and stall() set one shared rule
 * (path, kind of call, delay), so a new rule replaces the last. The mutex guards that rule, while
 * the atomics let the disarmed check and the counters be read without it.
 */
#include "FailingDisk.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::test::failing_disk {
namespace {

std::mutex mutex;
std::string target;  // the file's path; empty while healed
Call failing = Call::Write;
std::atomic<bool> armed{false};
std::atomic<int> failed{0};
int stallMs = 0;  // the call stalls this long and then succeeds, rather than fail
std::atomic<int> stalling{0};

// Whether `call` on fd is to fail now; it may stall first. Only the armed case looks at the
// descriptor's path.
bool shouldFail(int fd, Call call) {
    if (!armed.load()) return false;
    char link[64];
    char path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length < 0) return false;
    // readlink() does not terminate the path, so its length bounds the string.
    const std::string named(path, std::size_t(length));
    std::unique_lock lock(mutex);
    // The file, or any file in the folder.
    if (failing != call || (named != target && named.rfind(target + '/', 0) != 0)) return false;
    if (stallMs > 0) {
        // The delay is copied and the lock released before sleeping; otherwise heal() and other
        // matching calls would wait out the stall.
        const auto stall = std::chrono::milliseconds(stallMs);
        lock.unlock();
        ++stalling;
        std::this_thread::sleep_for(stall);
        --stalling;
        return false;
    }
    ++failed;
    errno = EIO;
    return true;
}

template <typename Function>
Function real(const char* name) {
    // RTLD_NEXT skips this program's own definition, which would otherwise call itself without
    // end.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// A delay of 0 selects the failing branch in shouldFail().
void fail(const QByteArray& path, Call call) { stall(path, call, 0); }

void stall(const QByteArray& path, Call call, int milliseconds) {
    std::lock_guard lock(mutex);
    target = path.toStdString();
    failing = call;
    failed = 0;
    stallMs = milliseconds;
    armed = true;
}

// The failure count survives, so failures() can still be read afterwards; a call already stalling
// sleeps out its copied delay.
void heal() {
    std::lock_guard lock(mutex);
    armed = false;
    target.clear();
}

int failures() { return failed.load(); }

int stalled() { return stalling.load(); }

}  // namespace velmora::test::failing_disk

using velmora::test::failing_disk::Call;

extern "C" ssize_t pwrite(int fd, const void* data, size_t bytes, off_t offset) {
    // Looked up once, on the first call.
    static const auto next =
        velmora::test::failing_disk::real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (velmora::test::failing_disk::shouldFail(fd, Call::Write)) return -1;
    return next(fd, data, bytes, offset);
}

extern "C" int fdatasync(int fd) {
    static const auto next = velmora::test::failing_disk::real<int (*)(int)>("fdatasync");
    if (velmora::test::failing_disk::shouldFail(fd, Call::Sync)) return -1;
    return next(fd);
}

extern "C" int fsync(int fd) {
    static const auto next = velmora::test::failing_disk::real<int (*)(int)>("fsync");
    if (velmora::test::failing_disk::shouldFail(fd, Call::FullSync)) return -1;
    return next(fd);
}

extern "C" int fchmod(int fd, mode_t mode) {
    static const auto next = velmora::test::failing_disk::real<int (*)(int, mode_t)>("fchmod");
    // Returning before the real call leaves the file's mode unchanged.
    if (velmora::test::failing_disk::shouldFail(fd, Call::Chmod)) return -1;
    return next(fd, mode);
}
