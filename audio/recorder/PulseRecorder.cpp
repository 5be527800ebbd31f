#include "PulseRecorder.h"

#include <poll.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Capture.h"
#include "audio/common/PulseHandles.h"
#include "audio/common/Reasons.h"
#include "base/Log.h"
#include "storage/WavWriter.h"

namespace velmora::audio {

using base::AudioFormat;
using storage::WavWriter;

// What the UI thread hands to the recorder's thread, what that thread shows of the recording that
// runs, and the poll of the loop it runs.
struct PulseRecorder::Shared {
    struct Start {
        AudioFormat format;
        base::UniqueFd file;
        std::uint64_t generation;
        QString source, mixed;
    };
    struct Cut {
        Click click;
        std::uint64_t generation;  // the recording it was meant for
    };

    ServerLoop server;  // woken after every request

    std::mutex mutex;  // guards what follows; held only to hand over
    std::optional<Start> start;
    std::vector<Cut> cuts;
    bool levelsChanged = false;  // levelsWanted changed since the thread last looked
    // The levels of the recording that runs, for the meter.
    dsp::LevelsHandOver levels;
    QString inputName;
    QString source;              // what the next recording takes; empty for the default input
    QString mixed;               // what it mixes in; empty for nothing
    bool sourceChanged = false;  // since the thread last looked
    EchoCancelling echo = EchoCancelling::Auto;
    bool echoChanged = false;

    std::atomic<bool> levelsWanted{false};

    std::uint64_t generation = 0;  // UI thread only: the recording last asked for
    // The recorder's thread only: until when the poll leaves the server's deliveries waiting.
    Clock::time_point gatherUntil;

    template <typename Change>
    void post(Change&& change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        server.wake();
    }

    // The mainloop's poll. While deliveries may gather, it first waits on the wake-up alone, so
    // that a request still ends the wait at once, and then looks at everything.
    static int poll(pollfd* fds, unsigned long count, int timeoutMs, void* self) {
        auto& shared = *static_cast<Shared*>(self);
        const Clock::time_point now = Clock::now();
        if (timeoutMs != 0 && shared.gatherUntil > now) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(shared.gatherUntil - now).count();
            const int wait =
                timeoutMs < 0 ? int(left) : int(std::min<std::int64_t>(left, timeoutMs));
            pollfd wakeup{shared.server.wakeFd(), POLLIN, 0};
            if (::poll(&wakeup, 1, wait) != 0) {
                timeoutMs = 0;  // a request, or a signal: the loop turns now
            } else if (timeoutMs > 0) {
                const auto waited =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - now)
                        .count();
                timeoutMs = int(std::max<std::int64_t>(0, timeoutMs - waited));
            }
        }
        return ::poll(fds, nfds_t(count), timeoutMs);
    }
};

// How a capture reaches its recorder: the phase, the figures the UI thread reads, the signals.
class PulseRecorder::Report final : public CaptureReport {
  public:
    explicit Report(PulseRecorder& owner) : owner_(owner), shared_(*owner.shared_) {}

    bool levelsWanted() const override {
        return shared_.levelsWanted.load(std::memory_order_relaxed);
    }
    std::vector<Click> takeClicks(std::uint64_t generation) override {
        std::vector<Click> clicks;
        std::lock_guard lock(shared_.mutex);
        auto& cuts = shared_.cuts;
        for (const Shared::Cut& cut : cuts)
            if (cut.generation == generation) clicks.push_back(cut.click);
        std::erase_if(cuts, [&](const Shared::Cut& cut) { return cut.generation == generation; });
        return clicks;
    }
    void began() override {
        Phase starting = Phase::Starting;
        owner_.phase_.compare_exchange_strong(starting, Phase::Recording);
        emit owner_.started();
    }
    void wrote(std::int64_t bytes) override { owner_.written_ = bytes; }
    void heard(const dsp::InputLevels& levels) override {
        {
            std::lock_guard lock(shared_.mutex);
            if (!shared_.levels.heard(levels)) return;
        }
        emit owner_.levelsCame();
    }
    void inputNamed(const QString& name) override {
        {
            std::lock_guard lock(shared_.mutex);
            shared_.inputName = name;
        }
        emit owner_.inputChanged(name);
    }
    void audioLost(double seconds) override { emit owner_.audioLost(seconds); }
    void mixedInputStopped(const QString& name) override { emit owner_.mixedInputStopped(name); }
    void mixedInputNamed(const QString& name) override { emit owner_.mixedInputChanged(name); }
    void echoCancellingFailed(const QString& reason) override {
        emit owner_.echoCancellingFailed(reason);
    }
    void microphoneStopped(const QString& name) override {
        emit owner_.microphoneSideStopped(name);
    }
    void ended(Outcome outcome, const QString& reason, std::int64_t bytes) override {
        owner_.written_ = bytes;
        bool named = false;
        {
            std::lock_guard lock(shared_.mutex);
            shared_.levels.reset();
            named = !std::exchange(shared_.inputName, QString()).isEmpty();
        }
        owner_.phase_ = Phase::Idle;
        // Quiet: the recorder goes, and nothing is told.
        if (named && outcome != Outcome::Quiet) emit owner_.inputChanged(QString());
        switch (outcome) {
            case Outcome::StartFailed:
                emit owner_.startFailed(reason);
                break;
            case Outcome::Stopped:
                emit owner_.stopped();
                break;
            case Outcome::Faulted:
                emit owner_.faulted(reason);
                break;
            case Outcome::Quiet:
                break;
        }
    }

  private:
    PulseRecorder& owner_;
    Shared& shared_;
};

PulseRecorder::PulseRecorder(QObject* parent)
    : Recorder(parent),
      shared_(std::make_unique<Shared>()),
      report_(std::make_unique<Report>(*this)) {}

// The thread finishes a recording that runs before its turn ends; the capture is gone then.
PulseRecorder::~PulseRecorder() { shared_->server.stop(); }

QString PulseRecorder::launch() {
    if (shared_->server.running()) return {};
    auto failure = shared_->server.open();
    if (!failure) {
        shared_->server.setPoll(&Shared::poll, shared_.get());
        failure = shared_->server.start(*this, "velmora-record");
    }
    return failure ? launchReason(failure->step, failure->error) : QString();
}

void PulseRecorder::refuse(const QString& reason) {
    QMetaObject::invokeMethod(
        this, [this, reason] { emit startFailed(reason); }, Qt::QueuedConnection);
}

void PulseRecorder::start(const AudioFormat& format, base::UniqueFd file) {
    if (phase_.load() != Phase::Idle) return refuse(busyReason());
    if (!format.supported()) return refuse(unsupportedFormatReason());
    if (const QString failure = launch(); !failure.isEmpty()) {
        qCWarning(log::capture, "the recorder's thread did not start: %s", qUtf8Printable(failure));
        return refuse(failure);
    }
    phase_ = Phase::Starting;
    written_ = 0;
    shared_->post([&] {
        shared_->start = Shared::Start{format, std::move(file), ++shared_->generation,
                                       shared_->source, shared_->mixed};
    });
}

bool PulseRecorder::cut(Phase from, Phase to, CutKind kind) {
    if (!phase_.compare_exchange_strong(from, to)) return false;
    // Stamped under the lock that the recorder's thread takes the clicks under before it reads
    // audio: a click it did not find came after what it reads next.
    shared_->post([&] { shared_->cuts.push_back({{kind, Clock::now()}, shared_->generation}); });
    return true;
}

bool PulseRecorder::pause() { return cut(Phase::Recording, Phase::Paused, CutKind::Pause); }

bool PulseRecorder::resume() { return cut(Phase::Paused, Phase::Recording, CutKind::Resume); }

bool PulseRecorder::stop() {
    return cut(Phase::Recording, Phase::Stopping, CutKind::Stop) ||
           cut(Phase::Paused, Phase::Stopping, CutKind::Stop);
}

bool PulseRecorder::isRecording() const { return phase_.load() == Phase::Recording; }

std::int64_t PulseRecorder::recordedLength() const { return written_.load(); }

dsp::InputLevels PulseRecorder::levels() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->levels.take();
}

void PulseRecorder::setLevelsWanted(bool wanted) {
    if (shared_->levelsWanted.exchange(wanted) == wanted || !shared_->server.running()) return;
    // A meter that comes back sees nothing from before it went.
    shared_->post([&] {
        shared_->levelsChanged = true;
        shared_->levels.reset();
    });
}

QString PulseRecorder::inputName() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->inputName;
}

void PulseRecorder::setSources(const QString& source, const QString& mixed) {
    shared_->post([&] {
        shared_->sourceChanged |= shared_->source != source || shared_->mixed != mixed;
        shared_->source = source;
        shared_->mixed = mixed;
    });
}

void PulseRecorder::setEchoCancelling(EchoCancelling choice) {
    shared_->post([&] {
        shared_->echoChanged |= shared_->echo != choice;
        shared_->echo = choice;
    });
}

std::optional<int> PulseRecorder::turn(bool stopping) {
    quit_ = quit_ || stopping;
    std::optional<Shared::Start> start;
    std::vector<Shared::Cut> cuts;
    bool levelsChanged = false;
    std::optional<std::pair<QString, QString>> source;
    std::optional<EchoCancelling> echoChanged;
    EchoCancelling echo = EchoCancelling::Auto;
    {
        std::lock_guard lock(shared_->mutex);
        start = std::exchange(shared_->start, std::nullopt);
        cuts.swap(shared_->cuts);
        levelsChanged = std::exchange(shared_->levelsChanged, false);
        echo = shared_->echo;
        if (std::exchange(shared_->echoChanged, false)) echoChanged = echo;
        if (std::exchange(shared_->sourceChanged, false))
            source = std::pair(shared_->source, shared_->mixed);
    }
    // Cuts come before a start: those taken with one were meant for the recording before.
    for (const Shared::Cut& cut : cuts)
        if (capture_ && cut.generation == capture_->generation())
            capture_->cut(cut.click.kind, cut.click.at);
    if (start) {
        QString reason;
        auto writer = WavWriter::create(std::move(start->file), start->format, reason);
        if (!writer) {
            phase_ = Phase::Idle;
            if (!quit_) emit startFailed(reason);
        } else {
            const auto frames =
                std::int64_t(start->format.sampleRate) * kHeldAudio.count() / 1'000'000;
            writer->holdUpTo(std::size_t(frames * start->format.frameBytes()));
            capture_ = std::make_unique<Capture>(
                *report_, start->format, Capture::Sources{start->source, start->mixed, echo},
                start->generation, std::move(writer));
            capture_->connect(shared_->server.api());
        }
    }
    if (capture_ && levelsChanged) capture_->levelsWantedChanged();
    if (capture_ && source) capture_->switchTo(source->first, source->second);
    if (capture_ && echoChanged) capture_->setEchoCancelling(*echoChanged);
    if (capture_ && quit_) capture_->quit();
    if (capture_) capture_->afterTurn(Clock::now());
    if (capture_ && capture_->over(Clock::now())) {
        capture_->end();
        capture_.reset();
    }
    if (quit_ && !capture_) return std::nullopt;
    if (capture_) capture_->planGathering(Clock::now());
    shared_->gatherUntil = capture_ ? capture_->gatherUntil() : Clock::time_point{};
    return capture_ ? capture_->timeoutUsec(Clock::now()) : -1;
}

}  // namespace velmora::audio
