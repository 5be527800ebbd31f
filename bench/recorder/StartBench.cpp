// The driver of bench/starts.sh: starts the recorder and times it, with the Qt event loop
// running as in the window.
//   velmora_start_bench one N DIR       N recordings, one after another, in one recorder
//   velmora_start_bench fresh DIR       one recording, for a fresh process each time
//   velmora_start_bench record SECONDS DIR   one recording that long (for profiling)
// Each recording is 44100 Hz stereo 16-bit: start, 50 ms, pause, 20 ms, resume, 50 ms, stop. One
// line per recording on stdout:
//   take recorded=1 first_audio_ms=… seen_ms=… start_call_ms=… pause_call_ms=… resume_call_ms=…
//        stop_call_ms=… stop_to_stopped_ms=… bytes=… stall_ms=…
// first_audio_ms runs from the start call to the started signal as the recorder's thread emits
// it (the first audio has come in), seen_ms to its arrival on this thread; the *_call_ms are the
// calls themselves on this thread; stall_ms is the longest this thread's event loop went without
// turning during the take. The reason of a failed start goes to stderr.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include "audio/recorder/PulseRecorder.h"

namespace {

using velmora::audio::PulseRecorder;
using velmora::base::AudioFormat;
using velmora::base::UniqueFd;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point from, Clock::time_point to = Clock::now()) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Runs `call` and returns how long it took, in milliseconds.
double timed(const std::function<void()>& call) {
    const auto before = Clock::now();
    call();
    return msSince(before);
}

// Turns the event loop, sleeping in it, until `done` holds or `timeoutMs` passed; false on the
// timeout. `done` changes in queued slots, whose events wake the loop.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    while (!done() && deadline.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

void spinFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The longest gap between turns of this thread's event loop, by a 1 ms timer.
class StallMeter {
  public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            worst_ = std::max(worst_, msSince(last_, now));
            last_ = now;
        });
    }
    void begin() {
        worst_ = 0;
        last_ = Clock::now();
        timer_.start(1);
    }
    double end() {
        timer_.stop();
        return worst_;
    }

  private:
    QTimer timer_;
    Clock::time_point last_;
    double worst_ = 0;
};

// One recording of `recordMs`, split by a pause, written to a fresh file at `path`. `plain`
// leaves out the pause and the stall meter's 1 ms timer, so that a profile sees the recording.
void take(PulseRecorder& recorder, StallMeter& stall, const QString& path, int recordMs,
          bool plain = false) {
    const AudioFormat format{2, 44100, 16};
    const QByteArray name = QFile::encodeName(path);
    UniqueFd file(::open(name.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file) {
        std::perror(name.constData());
        std::exit(1);
    }

    // Emitted on the recorder's thread: the moment is taken there, the arrival here.
    std::atomic<std::int64_t> emittedAt{0};
    bool started = false, failed = false, stopped = false, faulted = false;
    QString reason;
    QObject scope;  // ends the connections with the take
    auto stamp = [&] { emittedAt = Clock::now().time_since_epoch().count(); };
    QObject::connect(&recorder, &PulseRecorder::started, &scope, stamp, Qt::DirectConnection);
    QObject::connect(&recorder, &PulseRecorder::startFailed, &scope, stamp, Qt::DirectConnection);
    QObject::connect(
        &recorder, &PulseRecorder::started, &scope, [&] { started = true; }, Qt::QueuedConnection);
    QObject::connect(
        &recorder, &PulseRecorder::startFailed, &scope,
        [&](const QString& why) {
            failed = true;
            reason = why;
        },
        Qt::QueuedConnection);
    QObject::connect(
        &recorder, &PulseRecorder::stopped, &scope, [&] { stopped = true; }, Qt::QueuedConnection);
    QObject::connect(
        &recorder, &PulseRecorder::faulted, &scope,
        [&](const QString& why) {
            std::fprintf(stderr, "faulted: %s\n", qPrintable(why));
            faulted = true;
        },
        Qt::QueuedConnection);

    if (!plain) stall.begin();
    const auto begin = Clock::now();
    const double startCall = timed([&] { recorder.start(format, std::move(file)); });
    spinUntil([&] { return started || failed; }, PulseRecorder::kStartTimeoutMs + 5000);
    const double seen = msSince(begin);
    const double firstAudio =
        emittedAt ? msSince(begin, Clock::time_point(Clock::duration(emittedAt.load()))) : -1;
    double pauseCall = 0, resumeCall = 0, stopCall = 0, stopToStopped = -1;
    bool recorded = false;
    if (started) {
        if (plain) {
            spinFor(recordMs);
        } else {
            const int part = std::max(1, (recordMs - 20) / 2);
            spinFor(part);
            pauseCall = timed([&] { recorder.pause(); });
            spinFor(20);
            resumeCall = timed([&] { recorder.resume(); });
            spinFor(part);
        }
        const auto stopAt = Clock::now();
        stopCall = timed([&] { recorder.stop(); });
        if (spinUntil([&] { return stopped || faulted; }, 10000)) stopToStopped = msSince(stopAt);
        recorded = stopped && recorder.recordedLength() > 0;
    } else {
        std::fprintf(stderr, "start failed: %s\n",
                     failed ? qPrintable(reason) : "no answer within 10 s");
    }
    const double worstStall = plain ? 0 : stall.end();
    std::printf(
        "take recorded=%d first_audio_ms=%.3f seen_ms=%.3f start_call_ms=%.3f "
        "pause_call_ms=%.3f resume_call_ms=%.3f stop_call_ms=%.3f stop_to_stopped_ms=%.3f "
        "bytes=%lld stall_ms=%.3f\n",
        recorded ? 1 : 0, firstAudio, started || failed ? seen : -1, startCall, pauseCall,
        resumeCall, stopCall, stopToStopped, static_cast<long long>(recorder.recordedLength()),
        worstStall);
    std::fflush(stdout);
    ::unlink(name.constData());
}

int usage() {
    std::fprintf(stderr, "usage: velmora_start_bench one N DIR | fresh DIR | record SECONDS DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) return usage();
    const char* mode = argv[1];
    PulseRecorder recorder;
    StallMeter stall;
    const QString dir = QFile::decodeName(argv[argc - 1]);
    const QString path = dir + QStringLiteral("/take-%1.wav").arg(::getpid());
    if (std::strcmp(mode, "one") == 0 && argc == 4) {
        const int n = std::atoi(argv[2]);
        for (int i = 0; i < n; ++i) take(recorder, stall, path, 120);
    } else if (std::strcmp(mode, "fresh") == 0 && argc == 3) {
        take(recorder, stall, path, 120);
    } else if (std::strcmp(mode, "record") == 0 && argc == 4) {
        take(recorder, stall, path, std::atoi(argv[2]) * 1000, true);
    } else {
        return usage();
    }
    return 0;
}
