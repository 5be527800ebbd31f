#include "SecondPlacement.h"

#include <algorithm>
#include <cmath>

namespace velmora::audio {

SecondPlacement::First SecondPlacement::placeFirst(std::int64_t end, std::size_t frames,
                                                   double capturedAt, bool starts) {
    if (!origin_.known()) origin_.set(capturedAt, end);
    First place;
    if (starts) {
        // The mix began without it (it came late): it starts where its time says.
        const std::int64_t at = origin_.frameAt(capturedAt);
        if (at > end) place.silence = std::size_t(at - end);
        if (at < end) place.skip = std::min(std::size_t(end - at), frames);
    }
    if (!firstSince_) firstSince_ = capturedAt;
    // A jump no jitter explains (its first deliveries were a backlog the server held, or it lost
    // some audio) is taken at once rather than smoothed in over seconds, and so is every timing
    // while the server's clock of the stream settles.
    origin_.follow(capturedAt, end + std::int64_t(place.silence) - std::int64_t(place.skip), frames,
                   capturedAt < *firstSince_ + kSettleSeconds);
    return place;
}

bool SecondPlacement::settlingAt(double capturedAt) const {
    return capturedAt < *secondSince_ + kSettleSeconds ||
           (firstSince_ && capturedAt < *firstSince_ + kSettleSeconds);
}

SecondPlacement::Second SecondPlacement::placeSecond(double landsAt, double capturedAt,
                                                     bool opening, bool alone) {
    const double offset = origin_.seconds() + (landsAt - double(toDrop_)) / rate_ - capturedAt;
    if (!secondSince_) secondSince_ = capturedAt;
    const bool settling = settlingAt(capturedAt);
    if (settling && !opening && std::abs(offset) <= kJumpSeconds) {
        settleOffset_ = settleCount_ == 0 ? offset : settleOffset_ + (offset - settleOffset_) / 4;
        ++settleCount_;
    }
    Second place;
    bool placing = opening;
    double placeBy = offset;
    if (!settling && settleCount_ > 0) {
        placing = std::abs(settleOffset_) > kSettleStepSeconds;
        placeBy = settleOffset_;
        settleCount_ = 0;
        place.realigned = true;
    }
    if (placing || std::abs(offset) > kJumpSeconds) {
        // Its first delivery, its timing settled, or a jump no drift explains (it stalled, or the
        // server lost some of it): placed where its time says, by whole frames.
        const bool jumped = std::abs(offset) > kJumpSeconds;
        const bool counts = jumped && !opening && !settling;
        const auto shift = std::int64_t(std::llround((jumped ? offset : placeBy) * rate_));
        if (shift > 0) {
            toDrop_ += shift;
            if (counts) dropped_ += shift;
        } else if (shift < 0) {
            const std::int64_t pad = std::min(-shift, toDrop_);
            toDrop_ -= pad;
            place.silence = std::size_t(-shift - pad);
            if (counts) padded_ += -shift - pad;
        }
        place.realigned = place.realigned || !opening;
    } else if (!settling && !alone) {
        place.drifted = offset;
    }
    return place;
}

std::size_t SecondPlacement::skip(std::size_t frames) {
    const auto skip = std::size_t(std::min<std::int64_t>(toDrop_, std::int64_t(frames)));
    toDrop_ -= std::int64_t(skip);
    return skip;
}

}  // namespace velmora::audio
