#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <optional>

namespace velmora::audio {

// A change of an input's timing past this is no jitter (the server lost audio, the device was
// restarted, the input stalled): it is taken at once. Nearer ones are jitter: a source that
// hands its audio on in blocks (one remapped from another) reports its position a block at a
// time, milliseconds apart from the line.
inline constexpr double kJumpSeconds = 0.02;

// A record stream's clock as its server tells it: each timing report says which byte of the
// stream was being captured at the moment the server took it (its write index, plus what the
// device holds still, less what a monitored output holds before it plays), on the server's
// timestamp. A line through the recent reports gives when any byte was captured, and its slope
// the stream's true rate against the steady clock: a device's drift, measured by the server, not
// guessed from when data happened to arrive in this process.
//
// The client library's own interpolation of the stream's time stands in only until the first
// report (CaptureStream::capturedAt()): it starts from a guess and moves only forward, so on a new
// PulseAudio monitor stream it stands still for tens of milliseconds and then jumps, which placed
// the stream's first audio apart by as much.
class StreamClock {
  public:
    // The reports the line goes through: the last ones within this span (ten a second, as a
    // timed capture asks for them).
    static constexpr double kSpanSeconds = 120;
    static constexpr std::size_t kMostReports = 1200;
    // The rate is taken as the nominal one until this many reports span this much: over less,
    // the jitter of a source that hands its audio on in blocks, and a new stream's first seconds,
    // move the slope by more than two crystals differ (hundreds of parts per million over 10 s
    // on one clock).
    static constexpr double kRateSpanSeconds = 20;
    // Until then the line goes through the reports of this last span alone, at the nominal rate:
    // a device off it (a null sink's clock ran 170 ppm fast of the system's) would otherwise put
    // the newest audio off by that times half of all the span, two milliseconds by 20 s.
    static constexpr double kNominalSpanSeconds = 2;
    static constexpr std::size_t kRateReports = 10;

    explicit StreamClock(double bytesPerSecond) : nominal_(bytesPerSecond) {}

    // The server was capturing byte `position` at `at` (seconds of the steady clock).
    void told(double at, double position);
    // A timing report as the server sends it: at `stamp` (seconds of the wall clock, the
    // server's) it had queued `writeIndex` bytes for the client, the device held `deviceSeconds`
    // more and, for an output's monitor, the output `outputSeconds` it had not played yet.
    // Returns the byte being captured then.
    double toldByServer(double stamp, double writeIndex, double deviceSeconds,
                        double outputSeconds);
    // When byte `position` was captured, by the line; none before the first report.
    std::optional<double> capturedAt(double position) const;
    // The stream's bytes per second as its reports show them; the nominal rate until they span
    // kRateSpanSeconds.
    double rate() const { return rate_; }
    // How far the rate is off the nominal one, as a fraction (300e-6: 300 ppm fast), and the
    // standard error of that by the reports' scatter about the line: infinite while the rate is
    // the nominal one.
    double drift() const { return rate_ / nominal_ - 1; }
    double driftError() const { return driftError_; }
    // How long the reports the line goes through span, in seconds.
    double span() const;
    // How many reports the line goes through.
    std::size_t reports() const { return reports_.size(); }

  private:
    struct Report {
        double at, position;
    };
    // The line's position at `at`.
    double positionAt(double at) const { return meanPosition_ + (at - meanAt_) * rate_; }
    void fit();

    double nominal_;
    std::deque<Report> reports_;
    // The line: through the reports' mean point, at their rate.
    double meanAt_ = 0, meanPosition_ = 0, rate_ = nominal_;
    double driftError_ = std::numeric_limits<double>::infinity();
};

}  // namespace velmora::audio
