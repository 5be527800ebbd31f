// The driver of bench/encoding.sh.
//   encode FORMAT FROM TO     saves FROM as TO (mp3, flac or opus) as the save does; prints the
//                             wall and CPU seconds
//   respond FORMAT FROM TO    the same through the save flow and the real progress box over a
//                             window; prints the longest gap between two ticks of a 10 ms timer
//                             (ms), the seconds the save took and when the box showed (s, or -1)
//   resample QUALITY          speexdsp at QUALITY, 44100 to 48000 Hz stereo: CPU seconds for
//                             10 minutes, and the error beside the ideal tone at 1, 15 and 19 kHz
//                             (dB)

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include "../recorder/FlowStandIns.h"
#include "dsp/Resampler.h"
#include "platform/QtDialogs.h"
#include "recording/SaveFlow.h"
#include "storage/SaveFormat.h"
#include "storage/SaveRecording.h"

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The format with a codec that `name` names as a suffix; null for any other.
const velmora::storage::SaveFileFormat* formatOf(const char* name) {
    const auto* found = velmora::storage::saveFormatOf(QStringLiteral("x.") + QLatin1String(name));
    return found && found->codec ? found : nullptr;
}

int encode(const velmora::storage::SaveFileFormat& format, const char* from, const char* to) {
    const auto wall = std::chrono::steady_clock::now();
    const double cpu = cpuSeconds();
    const auto saved =
        velmora::storage::saveRecording(QFile::decodeName(from), QFile::decodeName(to), {}, format);
    if (!saved.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(saved.reason));
        return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - wall;
    std::printf("%.3f %.3f\n", took.count(), cpuSeconds() - cpu);
    return 0;
}

int respond(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(400, 300);
    window.show();
    Confirm dialog(QFile::decodeName(argv[4]));
    Report messages;
    velmora::platform::QtProgressDialogs progress(&window);
    velmora::recording::SaveFlow flow(dialog, messages, progress, QString());

    QElapsedTimer clock;
    qint64 last = 0, longest = 0, shownAt = -1;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (shownAt < 0 && progress.dialog()->isVisible()) shownAt = now;
    });
    double took = 0;
    QObject::connect(&flow, &velmora::recording::SaveFlow::saved, [&] {
        took = clock.nsecsElapsed() / 1e9;
        QTimer::singleShot(30, &app, [&] { app.exit(0); });
    });
    timer.start(10);
    QTimer::singleShot(100, &app, [&] {
        clock.start();
        last = 0;
        flow.start(QFile::decodeName(argv[3]));
    });
    if (app.exec() != 0) return 1;
    std::printf("%.1f %.3f %.3f\n", longest / 1e6, took, shownAt < 0 ? -1.0 : shownAt / 1e9);
    return 0;
}

// The resampler's error on a tone: the resampled tone beside the tone made at 48000 Hz, over the
// middle, in dB below the tone.
double errorDb(int quality, double hz) {
    auto resampler = velmora::dsp::Resampler::create(2, 44100, 48000, quality);
    const std::size_t inFrames = 2 * 44100;
    std::vector<float> in(inFrames * 2);
    for (std::size_t f = 0; f < inFrames; ++f)
        in[2 * f] = in[2 * f + 1] =
            float(0.5 * std::sin(2 * std::numbers::pi * hz * double(f) / 44100));
    std::vector<float> out(resampler->outputFor(inFrames) * 2);
    const auto step = resampler->process(in.data(), inFrames, out.data(), out.size() / 2);
    double error = 0, signal = 0;
    for (std::size_t f = step.produced / 4; f < step.produced * 3 / 4; ++f) {
        const double ideal = 0.5 * std::sin(2 * std::numbers::pi * hz * double(f) / 48000);
        error += (out[2 * f] - ideal) * (out[2 * f] - ideal);
        signal += ideal * ideal;
    }
    return 10 * std::log10(error / signal);
}

int resample(int quality) {
    auto resampler = velmora::dsp::Resampler::create(2, 44100, 48000, quality);
    const std::size_t block = 8192;
    std::vector<float> in(block * 2), out(resampler->outputFor(block) * 2);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(std::sin(double(i) * 0.01));
    const double cpu = cpuSeconds();
    for (std::size_t done = 0; done < 600 * 44100; done += block)
        resampler->process(in.data(), block, out.data(), out.size() / 2);
    std::printf("%.3f %.1f %.1f %.1f\n", cpuSeconds() - cpu, errorDb(quality, 1000),
                errorDb(quality, 15000), errorDb(quality, 19000));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const velmora::storage::SaveFileFormat* format = argc == 5 ? formatOf(argv[2]) : nullptr;
    if (format && std::strcmp(argv[1], "encode") == 0) return encode(*format, argv[3], argv[4]);
    if (format && std::strcmp(argv[1], "respond") == 0) return respond(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "resample") == 0) return resample(std::atoi(argv[2]));
    std::fprintf(stderr, "usage: %s encode|respond mp3|flac|opus FROM TO | resample QUALITY\n",
                 argv[0]);
    return 2;
}
