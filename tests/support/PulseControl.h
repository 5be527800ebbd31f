/*
 * Drives a libpulse main loop by hand on the calling thread, with no thread of its own. The
 * constructor turns the loop until the context is ready or has failed; each later request turns it
 * again until its callback has filled a local variable of the method that asked. Callbacks run
 * only inside these calls, so no locking is needed.
 */
#pragma once

// What a test asks of the sound server directly, through libpulse, where pactl has no command
// for it: this process's record streams, and killing one as the server does when it drops a
// client's stream.

#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include <QList>

namespace velmora::test {

class PulseControl {
  public:
    PulseControl() : loop_(pa_mainloop_new()) {
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "velmora-test-control");
        // The null server name leaves the choice to libpulse's defaults, PULSE_SERVER included;
        // NOAUTOSPAWN makes a missing server an error instead of starting one.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready_ = true;
                return;
            }
            // Blocks until there is an event; a failed or terminated context ends the wait with
            // ready_ still false.
            if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop_, 1, nullptr) < 0) return;
        }
    }
    ~PulseControl() {
        // The context works through the loop's API, so the loop is freed last.
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_mainloop_free(loop_);
    }
    PulseControl(const PulseControl&) = delete;
    PulseControl& operator=(const PulseControl&) = delete;

    bool ready() const { return ready_; }

    // The indices of the record streams that this process has open.
    QList<std::uint32_t> ownSourceOutputs() {
        QList<std::uint32_t> found;
        // The property list holds the process ID as text, hence the string comparison.
        const std::string pid = std::to_string(::getpid());
        auto each = [&](const pa_source_output_info* info) {
            const char* owner = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
            if (owner && pid == owner) found << info->index;
        };
        run(pa_context_get_source_output_info_list(
            context_,
            [](pa_context*, const pa_source_output_info* info, int eol, void* userdata) {
                // The list ends with one more call, eol nonzero and no info.
                if (eol == 0 && info) (*static_cast<decltype(each)*>(userdata))(info);
            },
            &each));
        return found;
    }

    bool killSourceOutput(std::uint32_t index) {
        bool ok = false;
        run(pa_context_kill_source_output(
            context_, index,
            [](pa_context*, int success, void* userdata) {
                *static_cast<bool*>(userdata) = success;
            },
            &ok));
        return ok;
    }

  private:
    void run(pa_operation* operation) {
        // libpulse gives null when it cannot issue the request, as on an unconnected context; the
        // caller's result then keeps its initial value.
        if (!operation) return;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
        pa_operation_unref(operation);
    }

    pa_mainloop* loop_;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

}  // namespace velmora::test
