#pragma once

#include <atomic>
#include <optional>
#include <thread>

#include <pulse/pulseaudio.h>

#include "PulseHandles.h"
#include "Reasons.h"
#include "Wakeup.h"

namespace velmora::audio {

// The sound server's mainloop on a thread of its own, and the one way other threads hand it work:
// they leave it where the owner keeps it and call wake(); at each turn, before the loop polls,
// the thread calls its owner's turn(), which takes what was left and does it. The recorder, the
// player and the device list each run one.
//
// open() sets the loop up and start() starts its thread; neither takes a lock. Until start(), and
// after stop() has returned, the loop and every handle on it are the caller's; in between they
// are the thread's, and only wake() and stop() may be called from elsewhere.
class ServerLoop {
  public:
    class Owner {
      public:
        // On the thread, at each turn of the loop before it polls, and at once after a wake().
        // `stopping`: stop() was called. Returns how long the poll may wait, in microseconds
        // (-1: until something comes), or nothing to end the thread.
        virtual std::optional<int> turn(bool stopping) = 0;

      protected:
        ~Owner() = default;
    };

    ServerLoop() = default;
    // Stops the thread where it runs.
    ~ServerLoop() { stop(); }
    ServerLoop(const ServerLoop&) = delete;
    ServerLoop& operator=(const ServerLoop&) = delete;

    // What could not be set up, and the errno it failed with (0 when none was told).
    struct Failure {
        LaunchStep step;
        int error;
    };

    // Makes the wake-up, the mainloop and the loop's watch on the wake-up; what could not be
    // made, nothing when all were.
    std::optional<Failure> open();
    pa_mainloop_api* api() const { return pa_mainloop_get_api(loop_.get()); }
    // Polls through `poll` instead of poll(2) (before start()).
    void setPoll(pa_poll_func poll, void* data) {
        pa_mainloop_set_poll_func(loop_.get(), poll, data);
    }
    // What wake() writes to, for a poll of the owner's that must see it.
    int wakeFd() const { return wake_.fd(); }

    // Starts the thread, named `name`, which runs until `owner`'s turn ends it; the failure when
    // it could not be started (a LaunchStep::Thread), nothing when it was.
    std::optional<Failure> start(Owner& owner, const char* name);
    bool running() const { return thread_.joinable(); }
    // Has the thread turn at once.
    void wake() const { wake_.wake(); }
    // Tells the owner's turn to end, wakes the thread and joins it; at once where none runs.
    void stop();

  private:
    static void onWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void*);
    void run(Owner& owner);

    Wakeup wake_;
    MainloopPtr loop_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace velmora::audio
