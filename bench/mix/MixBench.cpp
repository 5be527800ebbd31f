// Records two sources into one raw file (stereo, 16-bit, 44100 Hz) through the two-input mix, as a
// both-sides recording does: each delivery stamped with when the server captured its first frame,
// by the stream's timing reports (StreamClock, asked for every 100 ms as the program's capture
// asks), the second followed for drift by the two clocks' slopes and its offset. Prints the
// second's offset and trim once a second (whether it is resampled, and how far apart the two
// clocks run by their reports), then
// what the alignment did and the CPU time the process took. With "-" for the second source it
// records the first alone, written as it comes, as a one-input recording is. VELMORA_MIX_ECHO=1
// cancels the first's echo of the second.
//   velmora_mix_bench FIRST_SOURCE SECOND_SOURCE SECONDS OUT.raw

#include <pulse/pulseaudio.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "audio/capture/StreamClock.h"
#include "audio/common/PulseHandles.h"
#include "audio/mix/TwoInputMix.h"

using namespace velmora::audio;

namespace {

constexpr pa_sample_spec kSpec{PA_SAMPLE_S16LE, 44100, 2};

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Side {
    TwoInputMix::Input input;
    const char* source;
    StreamPtr stream;
    std::uint64_t read = 0;  // bytes taken so far
    std::uint64_t deliveries = 0, untimed = 0;
    double nextReport = 0;  // when the next timing report is asked for
    // As the program's capture: the stream's clock by its server's timing reports.
    StreamClock clock{double(pa_bytes_per_second(&kSpec))};
};

struct Bench {
    pa_mainloop* loop;
    ContextPtr context;
    // VELMORA_MIX_QUALITY: the second input's resampler quality, for measuring its cost.
    std::unique_ptr<TwoInputMix> mix =
        TwoInputMix::create({2, 44100, 16}, std::getenv("VELMORA_MIX_QUALITY")
                                                ? std::atoi(std::getenv("VELMORA_MIX_QUALITY"))
                                                : TwoInputMix::kResamplerQuality);
    Side sides[2] = {{TwoInputMix::Input::First, nullptr, {}},
                     {TwoInputMix::Input::Second, nullptr, {}}};
    std::FILE* out = nullptr;
    std::vector<std::uint8_t> bytes;
    bool failed = false;
    bool mixing = true;  // two inputs; false: the first alone

    void open(Side& side) {
        side.stream.reset(pa_stream_new(context.get(), "录音", &kSpec, nullptr));
        pa_stream_set_read_callback(side.stream.get(), &Bench::onRead, &side);
        pa_stream_set_latency_update_callback(
            side.stream.get(),
            [](pa_stream* stream, void* self) {
                const pa_timing_info* info = pa_stream_get_timing_info(stream);
                if (!info || info->write_index_corrupt) return;
                static_cast<Side*>(self)->clock.toldByServer(
                    double(info->timestamp.tv_sec) + double(info->timestamp.tv_usec) / 1e6,
                    double(info->write_index), double(info->source_usec) / 1e6,
                    double(info->sink_usec) / 1e6);
            },
            &side);
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(pa_usec_to_bytes(20000, &kSpec));
        const auto flags = pa_stream_flags_t(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_record(side.stream.get(), side.source, &attributes, flags) < 0)
            failed = true;
    }

    static void onRead(pa_stream* stream, std::size_t, void* self);
};

Bench* bench = nullptr;

void Bench::onRead(pa_stream* stream, std::size_t, void* self) {
    auto& side = *static_cast<Side*>(self);
    // As the program's capture: a timing report asked for every 100 ms.
    if (const double now = steadySeconds(); now >= side.nextReport) {
        side.nextReport = now + 0.1;
        if (pa_operation* asked = pa_stream_update_timing_info(stream, nullptr, nullptr))
            pa_operation_unref(asked);
    }
    for (;;) {
        const void* data = nullptr;
        std::size_t n = 0;
        if (pa_stream_peek(stream, &data, &n) < 0 || n == 0) break;
        // Where the stream's clock puts the delivery's first frame; before its first timing
        // report, where the reading stood.
        double capturedAt = steadySeconds() - double(pa_bytes_to_usec(n, &kSpec)) / 1e6;
        if (const auto at = side.clock.capturedAt(double(side.read)))
            capturedAt = *at;
        else
            ++side.untimed;
        ++side.deliveries;
        if (!bench->mixing) {
            if (data) std::fwrite(data, 1, n, bench->out);
            side.read += n;
            pa_stream_drop(stream);
            continue;
        }
        bench->mix->measureClocks(bench->sides[0].clock, bench->sides[1].clock);
        bench->mix->add(side.input, static_cast<const std::uint8_t*>(data), n, capturedAt);
        side.read += n;
        pa_stream_drop(stream);
    }
    bench->bytes.clear();
    bench->mix->take(bench->bytes);
    if (!bench->bytes.empty()) std::fwrite(bench->bytes.data(), 1, bench->bytes.size(), bench->out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FIRST_SOURCE SECOND_SOURCE SECONDS OUT.raw\n", argv[0]);
        return 2;
    }
    MainloopPtr loop(pa_mainloop_new());
    Bench state;
    bench = &state;
    state.loop = loop.get();
    state.sides[0].source = argv[1];
    state.sides[1].source = argv[2];
    state.mixing = std::string_view(argv[2]) != "-";
    // VELMORA_MIX_ECHO=1: the first input's echo of the second cancelled, as a both-sides
    // recording on speakers does.
    if (const char* echo = std::getenv("VELMORA_MIX_ECHO"); echo && std::string_view(echo) == "1")
        state.mix->cancelEcho(true);
    const double seconds = std::atof(argv[3]);
    state.out = std::fopen(argv[4], "wb");
    if (!state.out) return 1;
    state.context.reset(pa_context_new(pa_mainloop_get_api(loop.get()), "Velmora mix bench"));
    pa_context_connect(state.context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    bool opened = false;
    const double start = steadySeconds();
    double nextReport = start + 1;
    while (steadySeconds() - start < seconds && !state.failed) {
        if (pa_mainloop_iterate(loop.get(), 1, nullptr) < 0) break;
        const pa_context_state_t s = pa_context_get_state(state.context.get());
        if (s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED) state.failed = true;
        if (s == PA_CONTEXT_READY && !opened) {
            opened = true;
            // As the program's mix: on PipeWire, one clock for both, the second copied.
            pa_operation_unref(pa_context_get_server_info(
                state.context.get(),
                [](pa_context*, const pa_server_info* info, void* self) {
                    if (info && info->server_name && std::strstr(info->server_name, "PipeWire"))
                        static_cast<Bench*>(self)->mix->shareClock();
                },
                &state));
            for (Side& side : state.sides)
                if (state.mixing || side.input == TwoInputMix::Input::First) state.open(side);
        }
        if (steadySeconds() >= nextReport) {
            nextReport += 1;
            // The second's rate against the first's, as the servers' timing reports show them.
            const double measured =
                state.mixing ? (state.sides[1].clock.rate() / state.sides[0].clock.rate() - 1) * 1e6
                             : 0;
            std::printf("t %.0f s  offset %+.3f ms  trim %+.1f ppm  %s  clocks %+.1f ppm\n",
                        steadySeconds() - start, state.mix->secondOffset() * 1e3,
                        state.mix->secondTrim() * 1e6,
                        state.mix->secondResampled() ? "resampled" : "copied", measured);
            std::fflush(stdout);
        }
    }
    for (Side& side : state.sides) {
        state.mix->end(side.input);
        side.stream.reset();
    }
    state.bytes.clear();
    state.mix->take(state.bytes);
    std::fwrite(state.bytes.data(), 1, state.bytes.size(), state.out);
    std::fclose(state.out);
    std::printf(
        "frames %lld  second dropped %lld  padded %lld  deliveries %llu/%llu  untimed %llu/%llu\n",
        static_cast<long long>(state.mix->framesMixed()),
        static_cast<long long>(state.mix->secondDropped()),
        static_cast<long long>(state.mix->secondPadded()),
        static_cast<unsigned long long>(state.sides[0].deliveries),
        static_cast<unsigned long long>(state.sides[1].deliveries),
        static_cast<unsigned long long>(state.sides[0].untimed),
        static_cast<unsigned long long>(state.sides[1].untimed));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("cpu %.3f s user %.3f s system over %.1f s\n",
                double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
                double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6,
                steadySeconds() - start);
    state.context.reset();
    return state.failed ? 1 : 0;
}
