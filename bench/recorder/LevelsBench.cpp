// The driver of bench/levels.sh: a recording of 44100 Hz stereo 16-bit with the input's levels
// read 20 times a second, as a meter reads them, taken one of three ways:
//   velmora_levels_bench none SECONDS DIR          no levels: the recorder's cheapest flow
//   velmora_levels_bench deliveries SECONDS DIR    the recorder's own, from its deliveries
//   velmora_levels_bench peak-detect SECONDS DIR   the recorder in its cheapest flow, and a second
//                                                  record stream of the server's peaks
//                                                  (PA_STREAM_PEAK_DETECT), 25 a second
// With `latency FIFO` after DIR, the driver also writes the input itself into that pipe source's
// FIFO (48000 Hz mono 16-bit), 300 ms of silence and 200 ms of a -6 dBFS tone in turn, and prints
// how long each tone took to show in the levels: "latency_ms=…", one line per tone.

#include <fcntl.h>
#include <unistd.h>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include "audio/recorder/PulseRecorder.h"

namespace {

using velmora::audio::PulseRecorder;
using velmora::base::UniqueFd;
using Clock = std::chrono::steady_clock;

// A record stream of the default input's peaks, as the server measures them: one float a
// channel, 25 times a second, on a threaded mainloop of its own.
class PeakStream {
  public:
    PeakStream() : loop_(pa_threaded_mainloop_new()) {
        pa_threaded_mainloop_lock(loop_);
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Velmora peaks");
        pa_context_set_state_callback(context_, &PeakStream::onContext, this);
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        pa_threaded_mainloop_start(loop_);
        pa_threaded_mainloop_unlock(loop_);
    }
    ~PeakStream() {
        pa_threaded_mainloop_stop(loop_);
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
    }
    float peak(int channel) const { return peaks_[std::size_t(channel)].load(); }

  private:
    static void onContext(pa_context* context, void* self) {
        if (pa_context_get_state(context) != PA_CONTEXT_READY) return;
        auto& peaks = *static_cast<PeakStream*>(self);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 25, 2};
        peaks.stream_ = pa_stream_new(context, "peaks", &spec, nullptr);
        pa_stream_set_read_callback(peaks.stream_, &PeakStream::onRead, self);
        pa_buffer_attr attributes;
        std::memset(&attributes, 0xff, sizeof attributes);
        attributes.fragsize = sizeof(float) * spec.channels;
        pa_stream_connect_record(peaks.stream_, nullptr, &attributes,
                                 pa_stream_flags_t(PA_STREAM_PEAK_DETECT |
                                                   PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE));
    }
    static void onRead(pa_stream* stream, std::size_t, void* self) {
        auto& peaks = *static_cast<PeakStream*>(self);
        const void* data;
        std::size_t bytes;
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 &&
               bytes > 0) {
            if (data && bytes >= 2 * sizeof(float)) {
                float frame[2];
                std::memcpy(frame, static_cast<const char*>(data) + bytes - sizeof frame,
                            sizeof frame);
                peaks.peaks_[0] = std::abs(frame[0]);
                peaks.peaks_[1] = std::abs(frame[1]);
            }
            pa_stream_drop(stream);
        }
    }

    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::atomic<float> peaks_[2]{0.f, 0.f};
};

// Writes the latency probe into a pipe source's FIFO in real time, 10 ms a block, and keeps when
// each tone began.
class Probe {
  public:
    explicit Probe(const char* fifo)
        : fd_(::open(fifo, O_WRONLY | O_CLOEXEC)), thread_([this] { run(); }) {}
    ~Probe() {
        stop_ = true;
        thread_.join();
    }
    // When the tone now sounding began to be written; the epoch while silent.
    Clock::time_point toneSince() const {
        return Clock::time_point(Clock::duration(toneSince_.load()));
    }

  private:
    void run() {
        constexpr int kRate = 48000, kBlock = kRate / 100;
        std::vector<std::int16_t> block(kBlock);
        const Clock::time_point start = Clock::now();
        for (std::int64_t n = 0; !stop_; ++n) {
            const bool tone = n % 50 >= 30;  // 300 ms silence, 200 ms tone
            for (int i = 0; i < kBlock; ++i) {
                const double t = double(n * kBlock + i) / kRate;
                block[std::size_t(i)] =
                    tone ? std::int16_t(16384 * std::sin(2 * std::numbers::pi * 440 * t)) : 0;
            }
            if (::write(fd_.get(), block.data(), sizeof(std::int16_t) * block.size()) < 0) return;
            if (tone && n % 50 == 30) toneSince_ = Clock::now().time_since_epoch().count();
            if (!tone) toneSince_ = 0;
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (n + 1)));
        }
    }

    UniqueFd fd_;
    std::atomic<bool> stop_{false};
    std::atomic<Clock::rep> toneSince_{0};
    std::thread thread_;
};

int usage() {
    std::fprintf(stderr,
                 "usage: velmora_levels_bench none|deliveries|peak-detect SECONDS DIR "
                 "[latency FIFO]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4 && argc != 6) return usage();
    const QByteArray mode = argv[1];
    if (mode != "none" && mode != "deliveries" && mode != "peak-detect") return usage();
    const int seconds = std::atoi(argv[2]);
    const QByteArray path =
        QByteArray(argv[3]) + "/levels-" + QByteArray::number(::getpid()) + ".wav";
    std::unique_ptr<Probe> probe;
    if (argc == 6) probe = std::make_unique<Probe>(argv[5]);

    PulseRecorder recorder;
    recorder.setLevelsWanted(mode == "deliveries");
    std::unique_ptr<PeakStream> peaks;
    if (mode == "peak-detect") peaks = std::make_unique<PeakStream>();
    recorder.start(
        {probe ? 1 : 2, probe ? 48000 : 44100, 16},
        UniqueFd(::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)));

    // The meter's reading, 20 times a second; with the probe, every millisecond, to time it.
    Clock::time_point counted{};
    QTimer meter;
    meter.setTimerType(Qt::PreciseTimer);
    QObject::connect(&meter, &QTimer::timeout, [&] {
        const float level =
            peaks ? std::max(peaks->peak(0), peaks->peak(1)) : recorder.levels().peak[0];
        if (!probe) return;
        const Clock::time_point since = probe->toneSince();
        if (since == Clock::time_point{} || since == counted || level < 0.1f) return;
        counted = since;
        std::printf("latency_ms=%.1f\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - since).count());
        std::fflush(stdout);
    });
    if (probe || mode != "none") meter.start(probe ? 1 : 50);
    QTimer::singleShot(seconds * 1000, &app, [&] {
        recorder.stop();
        QTimer::singleShot(500, &app, &QCoreApplication::quit);
    });
    app.exec();
    ::unlink(path.constData());
    return 0;
}
