// Records a source that carries a counter (+1 a frame, s16 mono, 48000 Hz) and checks that every
// frame comes once, in order, while something is done to the stream at a steady beat:
//   none    nothing;
//   attr    pa_stream_set_buffer_attr, its fragment going from 250 ms to 20 ms and back;
//   second  a second record stream on the same source (20 ms fragment) opened and closed;
//   both    attr and second together, as a switch of the recorder's input does.
// Prints each break of the count (frames skipped, or repeated where negative) with its time and
// what was done last, then a summary line. Plain libpulse, no other part of the program.
//   velmora_fragment_switch_bench SOURCE MODE [SECONDS] [BEAT_MS] [OTHER_SOURCE]
// OTHER_SOURCE: where the second stream records, as a switch's new input; SOURCE by default.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr pa_sample_spec kSpec{PA_SAMPLE_S16LE, 48000, 1};

struct Run {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_stream* second = nullptr;
    std::string source, mode, other;  // other: where the second stream records, if not source
    double seconds = 10;
    int beatMs = 200;
    bool small = false;
    int beats = 0;
    bool have = false;
    std::uint16_t last = 0;
    std::int64_t frames = 0;
    int breaks = 0, holes = 0;
    std::int64_t skipped = 0;
    pa_usec_t started = 0;
    std::string lastAction = "none yet";
    pa_usec_t lastActionAt = 0;
};

double since(const Run& run, pa_usec_t at) { return double(at - run.started) / 1e6; }

pa_buffer_attr attributes(int ms) {
    pa_buffer_attr a;
    a.maxlength = a.tlength = a.prebuf = a.minreq = std::uint32_t(-1);
    a.fragsize = std::uint32_t(pa_usec_to_bytes(pa_usec_t(ms) * 1000, &kSpec));
    return a;
}

pa_stream* record(Run& run, int ms, bool reader);

void onRead(pa_stream* stream, std::size_t, void* self) {
    Run& run = *static_cast<Run*>(self);
    for (;;) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        if (!data) {
            ++run.holes;
            std::printf("%.3f s: a hole of %zu bytes\n", since(run, pa_rtclock_now()), bytes);
        } else {
            const auto* samples = static_cast<const std::int16_t*>(data);
            for (std::size_t i = 0; i < bytes / 2; ++i) {
                const auto value = std::uint16_t(samples[i]);
                // Silence before the source's first audio.
                if (!run.have && value == 0) continue;
                if (run.have && std::uint16_t(value - run.last) != 1) {
                    const auto step = std::int16_t(std::uint16_t(value - run.last - 1));
                    ++run.breaks;
                    run.skipped += step;
                    std::printf(
                        "%.3f s (frame %lld): count goes %u -> %u, %d frames %s; last "
                        "done: %s at %.3f s, fragment now %u bytes\n",
                        since(run, pa_rtclock_now()), static_cast<long long>(run.frames), run.last,
                        value, step < 0 ? -step : step, step < 0 ? "repeated" : "skipped",
                        run.lastAction.c_str(), since(run, run.lastActionAt),
                        pa_stream_get_buffer_attr(stream)->fragsize);
                }
                run.have = true;
                run.last = value;
                ++run.frames;
            }
        }
        pa_stream_drop(stream);
    }
}

void onSecondRead(pa_stream* stream, std::size_t, void*) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) pa_stream_drop(stream);
}

pa_stream* record(Run& run, int ms, bool reader) {
    pa_stream* stream =
        pa_stream_new(run.context, reader ? "fragment-switch" : "second", &kSpec, nullptr);
    pa_stream_set_read_callback(stream, reader ? onRead : onSecondRead, &run);
    const pa_buffer_attr wanted = attributes(ms);
    const std::string& device = reader || run.other.empty() ? run.source : run.other;
    pa_stream_connect_record(stream, device.c_str(), &wanted, PA_STREAM_ADJUST_LATENCY);
    return stream;
}

void beat(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void* self) {
    Run& run = *static_cast<Run*>(self);
    const pa_usec_t now = pa_rtclock_now();
    if (since(run, now) >= run.seconds) {
        api->quit(api, 0);
        return;
    }
    // The first second untouched: the stream settles.
    if (since(run, now) >= 1 && pa_stream_get_state(run.stream) == PA_STREAM_READY) {
        ++run.beats;
        run.lastAction.clear();
        if (run.mode == "attr" || run.mode == "both") {
            run.small = !run.small;
            const pa_buffer_attr wanted = attributes(run.small ? 20 : 250);
            if (pa_operation* op = pa_stream_set_buffer_attr(run.stream, &wanted, nullptr, nullptr))
                pa_operation_unref(op);
            run.lastAction = run.small ? "fragment 250 -> 20 ms" : "fragment 20 -> 250 ms";
        }
        if (run.mode == "second" || run.mode == "both") {
            if (run.second) {
                pa_stream_disconnect(run.second);
                pa_stream_unref(run.second);
                run.second = nullptr;
                run.lastAction += run.lastAction.empty() ? "second closed" : ", second closed";
            } else {
                run.second = record(run, 20, false);
                run.lastAction += run.lastAction.empty() ? "second opened" : ", second opened";
            }
        }
        if (run.mode == "none") run.lastAction = "nothing";
        run.lastActionAt = now;
    }
    pa_context_rttime_restart(run.context, event, now + pa_usec_t(run.beatMs) * 1000);
}

void onContext(pa_context* context, void* self) {
    Run& run = *static_cast<Run*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        run.stream = record(run, 250, true);
        run.started = pa_rtclock_now();
        pa_context_rttime_new(context, run.started + pa_usec_t(run.beatMs) * 1000, beat, &run);
    } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        std::fprintf(stderr, "context: %s\n", pa_strerror(pa_context_errno(context)));
        pa_mainloop_quit(run.loop, 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s SOURCE none|attr|second|both [SECONDS] [BEAT_MS] [OTHER_SOURCE]\n",
                     argv[0]);
        return 2;
    }
    Run run;
    run.source = argv[1];
    run.mode = argv[2];
    if (argc > 3) run.seconds = std::atof(argv[3]);
    if (argc > 4) run.beatMs = std::atoi(argv[4]);
    if (argc > 5) run.other = argv[5];
    run.loop = pa_mainloop_new();
    run.context = pa_context_new(pa_mainloop_get_api(run.loop), "fragment-switch");
    pa_context_set_state_callback(run.context, onContext, &run);
    pa_context_connect(run.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
    int rc = 0;
    pa_mainloop_run(run.loop, &rc);
    std::printf(
        "%s %s: %lld frames, %d beats, %d breaks, %lld frames skipped in all (repeated "
        "where negative), %d holes\n",
        run.source.c_str(), run.mode.c_str(), static_cast<long long>(run.frames), run.beats,
        run.breaks, static_cast<long long>(run.skipped), run.holes);
    if (run.second) pa_stream_unref(run.second);
    if (run.stream) pa_stream_unref(run.stream);
    pa_context_disconnect(run.context);
    pa_context_unref(run.context);
    pa_mainloop_free(run.loop);
    return rc;
}
