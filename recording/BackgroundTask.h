#pragma once

#include <memory>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include <QMetaObject>
#include <QObject>

namespace velmora::recording {

// File work off the UI thread: one piece of work at a time on a thread of its own, its result
// handed to `done` on the thread that made the task, from the event loop, never from inside
// run(). The thread is joined once its result is handed over. Destroying the task asks the work
// to stop, waits for the thread and drops a result not yet handed over, which then goes with it.
// Make, use and destroy it on one thread, which runs an event loop.
class BackgroundTask {
  public:
    BackgroundTask() = default;
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // From run() until `done` was called.
    bool busy() const { return busy_; }

    // Runs work(std::stop_token) on a thread, then done(result) here. Only while not busy.
    template <typename Work, typename Done>
    void run(Work work, Done done) {
        using Result = std::invoke_result_t<Work&, std::stop_token>;
        busy_ = true;
        thread_ = std::jthread(
            [this, work = std::move(work), done = std::move(done)](std::stop_token stop) mutable {
                auto result = std::make_shared<Result>(work(stop));
                QMetaObject::invokeMethod(
                    &receiver_,
                    [this, result, done = std::move(done)]() mutable {
                        // The thread has nothing left to do but end.
                        thread_.join();
                        busy_ = false;
                        done(std::move(*result));
                    },
                    Qt::QueuedConnection);
            });
    }

  private:
    QObject receiver_;  // where the result is queued; its queue goes with it
    bool busy_ = false;
    std::jthread thread_;  // declared last, so it is joined before anything else goes
};

}  // namespace velmora::recording
