// velmora_save_bench make PATH MIB   writes a WAV file of MIB MiB of audio as the recorder does
// velmora_save_bench save FROM TO    saves it at TO as the window does, and prints the seconds to
//                                    the complete copy and to the end of the save (the recording
//                                    removed)
// velmora_save_bench respond FROM TO [ui-close]
//                                    saves it through the save flow with the real progress box
//                                    while a 10 ms timer ticks on the event loop, and prints the
//                                    longest gap between two ticks in ms, the seconds to the
//                                    saved signal and the ticks; with ui-close the recording's
//                                    descriptor is closed on the UI thread after the save rather
//                                    than handed to the flow

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "FlowStandIns.h"
#include "base/UniqueFd.h"
#include "platform/QtDialogs.h"
#include "recording/SaveFlow.h"
#include "storage/SaveRecording.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int make(const char* path, long mib) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", path, sf_strerror(nullptr));
        return 1;
    }
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 37);
    for (long i = 0; i < mib; ++i) {
        if (sf_write_raw(file, chunk.data(), sf_count_t(chunk.size())) !=
            sf_count_t(chunk.size())) {
            std::fprintf(stderr, "%s: %s\n", path, sf_strerror(file));
            sf_close(file);
            return 1;
        }
    }
    return sf_close(file) == 0 ? 0 : 1;
}

int save(const char* from, const char* to) {
    const auto started = Clock::now();
    double copied = -1;
    const auto result = velmora::storage::saveRecording(
        QFile::decodeName(from), QFile::decodeName(to), [&](std::int64_t done, std::int64_t total) {
            if (done == total) copied = secondsSince(started);
            return true;
        });
    const double took = secondsSince(started);
    if (!result.ok) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(result.reason));
        return 1;
    }
    std::printf("%.3f %.3f\n", copied < 0 ? took : copied, took);
    return 0;
}

int respond(int argc, char** argv) {
    const QString from = QFile::decodeName(argv[2]);
    const QString to = QFile::decodeName(argv[3]);
    const bool closeOnUi = argc > 4 && std::strcmp(argv[4], "ui-close") == 0;
    QApplication app(argc, argv);
    QWidget window;
    window.show();
    Confirm dialog(to);
    Report messages;
    velmora::platform::QtProgressDialogs progress(&window);
    velmora::recording::SaveFlow flow(dialog, messages, progress, QString());

    // The recording's own descriptor, as its locked file holds it while it waits to be saved.
    auto held = std::make_shared<velmora::base::UniqueFd>(::open(argv[2], O_RDONLY | O_CLOEXEC));
    if (!*held) {
        std::perror(argv[2]);
        return 1;
    }

    QElapsedTimer clock;
    qint64 last = 0, longest = 0, ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        ++ticks;
    });
    double took = 0;
    QObject::connect(&flow, &velmora::recording::SaveFlow::saved, [&] {
        took = clock.nsecsElapsed() / 1e9;
        if (closeOnUi) held.reset();
        // One more tick shows any stall of this very slot.
        QTimer::singleShot(30, &app, [&] { app.exit(0); });
    });
    timer.start(10);
    QTimer::singleShot(100, &app, [&] {
        clock.start();
        last = 0;
        flow.start(from, closeOnUi ? nullptr : std::move(held));
    });
    if (app.exec() != 0) return 1;
    std::printf("%.1f %.3f %lld\n", longest / 1e6, took, static_cast<long long>(ticks));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "make") == 0) return make(argv[2], std::atol(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "save") == 0) return save(argv[2], argv[3]);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "respond") == 0)
        return respond(argc, argv);
    std::fprintf(stderr, "usage: %s make PATH MIB | save FROM TO | respond FROM TO [ui-close]\n",
                 argv[0]);
    return 2;
}
