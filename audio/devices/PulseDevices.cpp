/*
 * Keeps a current list of sound devices by asking the server for everything again at each change.
 * A ready connection subscribes to changes and starts a reading; its three questions are answered
 * in callbacks on the mainloop thread, and the last answer publishes the result. Publishing stores
 * the list under a mutex, for current() on other threads, and emits changed() when it differs from
 * the one before. A failed or ended connection publishes an empty list and sets a timer that
 * connects again. The constructor makes the first connection before the thread starts, and the
 * destructor stops the thread before it drops the handles.
 */
#include "PulseDevices.h"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <optional>

#include "audio/common/OutputPlace.h"
#include "audio/common/PulseHandles.h"
#include "audio/common/ServerLoop.h"
#include "base/Log.h"

namespace velmora::audio {

namespace {

// libpulse gives null for a property that is not set; it becomes an empty string here.
QString text(const char* value) { return QString::fromUtf8(value ? value : ""); }

// A source's or sink's name, description, active port and card profile.
template <typename Info>
SoundDevice deviceOf(const Info& info) {
    return {text(info.name), text(info.description),
            info.active_port ? text(info.active_port->description) : QString(),
            text(pa_proplist_gets(info.proplist, PA_PROP_DEVICE_PROFILE_DESCRIPTION))};
}

}  // namespace

// What runs on the mainloop thread: the connection, the subscription and the list being read.
struct PulseDevices::Watch final : ServerLoop::Owner {
    PulseDevices& owner;
    ServerLoop loop;
    ContextPtr context;
    // The three questions of one reading; it is complete when none is open.
    OperationPtr server, sources, sinks;
    DeviceList reading;
    std::vector<SoundDevice> monitors;  // of this reading, given to their outputs at its end
    bool again = false;                 // a change came while reading
    // Set while a reconnection is due, null otherwise; scheduleRetry() relies on it.
    pa_time_event* retry = nullptr;

    explicit Watch(PulseDevices& owner) : owner(owner) {}

    pa_mainloop_api* api() { return loop.api(); }

    // Nothing is handed over: the thread only answers the server until the watch goes.
    std::optional<int> turn(bool stopping) override {
        if (stopping) return std::nullopt;
        return -1;
    }

    void connect() {
        ProplistPtr properties(pa_proplist_new());
        pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "Velmora");
        context.reset(pa_context_new_with_proplist(api(), "Velmora", properties.get()));
        if (!context) return scheduleRetry();
        // Both callbacks are in place before the connection starts, so no change of state is
        // missed.
        pa_context_set_state_callback(context.get(), &Watch::onState, this);
        pa_context_set_subscribe_callback(context.get(), &Watch::onEvent, this);
        if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lost();
    }

    static void onState(pa_context* context, void* self) {
        auto& watch = *static_cast<Watch*>(self);
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY: {
                // The server's own events are wanted too, as a change of the default source or
                // sink comes as one.
                const auto mask =
                    pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                                           PA_SUBSCRIPTION_MASK_SERVER);
                // The answer is not waited for: giving up our reference does not cancel the
                // request. Where it fails, the devices are still read once below.
                if (pa_operation* done = pa_context_subscribe(context, mask, nullptr, nullptr))
                    pa_operation_unref(done);
                else
                    qCWarning(log::devices, "the sound server does not tell of new devices: %s",
                              pa_strerror(pa_context_errno(context)));
                // Asked after the subscription, so that a change made during this first reading is
                // announced and leads to another.
                watch.read();
                break;
            }
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                // Not here: the context is in its own callback. The loop drops it next.
                watch.api()->defer_new(
                    watch.api(),
                    [](pa_mainloop_api* api, pa_defer_event* event, void* self) {
                        // A deferred event would run again at each turn of the loop; freed first,
                        // it runs once.
                        api->defer_free(event);
                        static_cast<Watch*>(self)->lost();
                    },
                    &watch);
                break;
            default:
                break;
        }
    }

    // The questions and the connection, on the thread or where none runs.
    void dropHandles() {
        server.reset();
        sources.reset();
        sinks.reset();
        context.reset();
    }

    void lost() {
        dropHandles();
        // Asked before the empty list is published, which would hide that there was a connection.
        // Attempts that fail one after another thus give no further warning.
        if (owner.current().connected)
            qCWarning(log::devices, "the sound server went away; its devices are asked again");
        owner.publish({});
        scheduleRetry();
    }

    void scheduleRetry() {
        if (retry) return;
        timeval when{};
        // 2000 ms times 1000 is 2,000,000 µs from now; the cast makes the product 64 bits wide.
        pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(kReconnectMs) * PA_USEC_PER_MSEC);
        retry = api()->time_new(
            api(), &when,
            [](pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
                auto& watch = *static_cast<Watch*>(self);
                api->time_free(event);
                // Cleared before connecting: if that fails at once it schedules the next attempt,
                // which a timer still noted here would prevent.
                watch.retry = nullptr;
                watch.connect();
            },
            this);
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
        static_cast<Watch*>(self)->read();
    }

    bool busy() const { return server || sources || sinks; }

    void read() {
        // However many changes come during one reading, they add up to a single further one.
        if (busy()) {
            again = true;
            return;
        }
        again = false;
        reading = {};
        reading.connected = true;
        monitors.clear();
        // The answers come later, from the loop, never within these calls. All three operations
        // are therefore noted before the first answer checks busy().
        server.reset(pa_context_get_server_info(context.get(), &Watch::onServer, this));
        sources.reset(pa_context_get_source_info_list(context.get(), &Watch::onSource, this));
        sinks.reset(pa_context_get_sink_info_list(context.get(), &Watch::onSink, this));
        // Nothing is published from a reading that could not be asked in full: the last list
        // stands until another event or a lost connection.
        if (!server || !sources || !sinks) {
            qCWarning(log::devices, "the sound server's devices cannot be asked: %s",
                      pa_strerror(pa_context_errno(context.get())));
            server.reset();
            sources.reset();
            sinks.reset();
        }
    }

    // One question answered: its operation ends when the callback returns, only our
    // reference goes. The reading is published once all three are in.
    void answered(OperationPtr& operation) {
        pa_operation_unref(operation.release());
        if (busy()) return;
        // Matched only now because sinks may be listed before their monitors are known. An output
        // without a match keeps an empty description.
        for (SoundOutput& output : reading.outputs)
            for (const SoundDevice& monitor : monitors)
                if (monitor.name == output.monitor) output.monitorDescription = monitor.description;
        owner.publish(reading);
        if (again) read();
    }

    static void onServer(pa_context*, const pa_server_info* info, void* self) {
        auto& watch = *static_cast<Watch*>(self);
        // Null when the question failed: the default names stay empty, but it still counts as
        // answered, or the reading would never end.
        if (info) {
            watch.reading.defaultInput = text(info->default_source_name);
            watch.reading.defaultOutput = text(info->default_sink_name);
        }
        watch.answered(watch.server);
    }

    static void onSource(pa_context*, const pa_source_info* info, int last, void* self) {
        auto& watch = *static_cast<Watch*>(self);
        // Called once for each source, then once more with `last` set and no info, at the end of
        // the list or on an error.
        if (last) return watch.answered(watch.sources);
        // A source with a valid sink index records what that sink plays, so it is not offered as
        // an input.
        if (info->monitor_of_sink != PA_INVALID_INDEX)
            watch.monitors.push_back(deviceOf(*info));
        else
            watch.reading.inputs.push_back(deviceOf(*info));
    }

    static void onSink(pa_context*, const pa_sink_info* info, int last, void* self) {
        auto& watch = *static_cast<Watch*>(self);
        if (last) return watch.answered(watch.sinks);
        // A sink may have no active port.
        const int port =
            info->active_port ? int(info->active_port->type) : PA_DEVICE_PORT_TYPE_UNKNOWN;
        watch.reading.outputs.push_back(
            {deviceOf(*info),
             text(info->monitor_source_name),
             {},
             heardByMicrophone(port,
                               pa_proplist_gets(info->proplist, PA_PROP_DEVICE_FORM_FACTOR))});
    }
};

PulseDevices::PulseDevices(QObject* parent)
    : InputDevices(parent), watch_(std::make_unique<Watch>(*this)) {
    // changed() is emitted on the mainloop thread, and a queued connection can carry only a
    // registered type.
    qRegisterMetaType<DeviceList>();
    if (const auto failure = watch_->loop.open()) {
        qCWarning(log::devices, "no mainloop for the sound server's devices: %s",
                  failure->step == LaunchStep::Mainloop ? "out of memory"
                                                        : std::strerror(failure->error));
        return;
    }
    // The thread does not run yet, so the loop is ours to set up.
    watch_->connect();
    // A true result means that no thread was started, so the handles can be dropped from here.
    if (watch_->loop.start(*watch_, "velmora-devices")) {
        qCWarning(log::devices, "no thread for the sound server's devices");
        watch_->dropHandles();
    }
}

PulseDevices::~PulseDevices() {
    // Once the loop has stopped nothing runs on it: its handles go here, then the loop.
    watch_->loop.stop();
    watch_->dropHandles();
}

DeviceList PulseDevices::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void PulseDevices::publish(const DeviceList& devices) {
    {
        std::lock_guard lock(mutex_);
        if (devices == current_) return;
        current_ = devices;
    }
    // Emitted with the mutex released: a slot called directly may ask current(), which locks it
    // again.
    emit changed(devices);
}

}  // namespace velmora::audio
