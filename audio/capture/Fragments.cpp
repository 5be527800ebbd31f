#include "Fragments.h"

#include <algorithm>

namespace velmora::audio {

void Gathering::delivered(Usec largest) { pieces_[deliveries_++ % pieces_.size()] = largest; }

void Gathering::took(std::size_t bytes, std::size_t pieces) {
    bytesTaken_ += bytes;
    piecesTaken_ += pieces;
}

void Gathering::turn(Clock::time_point now, Usec fragment, bool allowed, double bytesPerSecond) {
    if (piecesTaken_ > 0) {
        // One piece after a wait long enough for several, and less than half the time since
        // the take before.
        const double waited = std::chrono::duration<double>(now - lastTake_).count();
        if (window_ > Usec::zero() && piecesTaken_ == 1 &&
            double(bytesTaken_) < waited * bytesPerSecond / 2)
            heldBack_ = true;
        lastTake_ = now;
        piecesTaken_ = 0;
        bytesTaken_ = 0;
    }
    window_ = Usec::zero();
    const Usec piece = *std::max_element(pieces_.begin(), pieces_.end());
    if (!allowed || heldBack_ || piece == Usec::zero() || 3 * piece > fragment) return;
    window_ = std::min(fragment, std::int64_t(kPieces) * piece);
}

}  // namespace velmora::audio
