#include "StreamClock.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace velmora::audio {

void StreamClock::told(double at, double position) {
    if (!reports_.empty()) {
        if (at <= reports_.back().at) return;  // not newer than the last one
        // A report further off the line than a jump starts the line again from it.
        if (std::abs(position - positionAt(at)) > kJumpSeconds * nominal_) reports_.clear();
    }
    reports_.push_back({at, position});
    while (reports_.size() > kMostReports ||
           reports_.back().at - reports_.front().at > kSpanSeconds)
        reports_.pop_front();
    fit();
}

double StreamClock::toldByServer(double stamp, double writeIndex, double deviceSeconds,
                                 double outputSeconds) {
    using Seconds = std::chrono::duration<double>;
    const double wall = Seconds(std::chrono::system_clock::now().time_since_epoch()).count();
    const double steady = Seconds(std::chrono::steady_clock::now().time_since_epoch()).count();
    const double position = writeIndex + (deviceSeconds - outputSeconds) * nominal_;
    told(steady - (wall - stamp), position);
    return position;
}

double StreamClock::span() const {
    return reports_.empty() ? 0 : reports_.back().at - reports_.front().at;
}

// Least squares about the mean point, so that large times lose no precision. The mean smooths
// each report's jitter away; the rate carries it to the newest.
void StreamClock::fit() {
    rate_ = nominal_;
    driftError_ = std::numeric_limits<double>::infinity();
    if (span() < kRateSpanSeconds || reports_.size() < kRateReports) {
        // The nominal rate through the recent reports' mean point.
        meanAt_ = meanPosition_ = 0;
        std::size_t count = 0;
        for (auto report = reports_.rbegin(); report != reports_.rend(); ++report) {
            if (reports_.back().at - report->at > kNominalSpanSeconds) break;
            meanAt_ += report->at;
            meanPosition_ += report->position;
            ++count;
        }
        meanAt_ /= double(count);
        meanPosition_ /= double(count);
        return;
    }
    meanAt_ = meanPosition_ = 0;
    for (const Report& report : reports_) {
        meanAt_ += report.at;
        meanPosition_ += report.position;
    }
    meanAt_ /= double(reports_.size());
    meanPosition_ /= double(reports_.size());
    double covariance = 0, variance = 0;
    for (const Report& report : reports_) {
        covariance += (report.at - meanAt_) * (report.position - meanPosition_);
        variance += (report.at - meanAt_) * (report.at - meanAt_);
    }
    const double measured = covariance / variance;
    // A rate far off the nominal one is a misreading, not a crystal's error.
    if (std::abs(measured / nominal_ - 1) >= 0.01) return;
    rate_ = measured;
    // The slope's standard error: the scatter about the line over the spread of the times.
    double scatter = 0;
    for (const Report& report : reports_) {
        const double off = report.position - positionAt(report.at);
        scatter += off * off;
    }
    scatter /= double(reports_.size() - 2);
    driftError_ = std::sqrt(scatter / variance) / nominal_;
}

std::optional<double> StreamClock::capturedAt(double position) const {
    if (reports_.empty()) return std::nullopt;
    return meanAt_ + (position - meanPosition_) / rate_;
}

}  // namespace velmora::audio
