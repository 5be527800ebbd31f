#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace velmora::audio {

// Which of the captured bytes go into the file, and where. Bytes are numbered as the sound
// server numbers the stream, from the first one it delivered, so a pause, a resume or a stop
// cuts where it was clicked however late the audio arrives: a pause leaves [pause, resume) out,
// a stop everything from its frame on.
//
// Audio the server lost while the reader was behind keeps its place as silence, so that what
// comes after stays at its time and the later cuts land right. PipeWire skips such audio and
// counts it (its read index runs ahead: skip()); PulseAudio drops it before counting, so its
// numbering runs on without it (lose() at the server's byte where it went missing).
class Timeline {
  public:
    static constexpr std::int64_t kOpen = std::numeric_limits<std::int64_t>::max();

    explicit Timeline(int frameBytes) : frameBytes_(frameBytes) {}

    // Cuts, at frames of the server's numbering.
    void pause(std::int64_t frame) {
        if (paused()) return;
        gaps_.push_back({fileByte(frame), kOpen});
    }
    // Ends the pause; not before its start.
    void resume(std::int64_t frame) {
        if (!paused()) return;
        gaps_.back().to = std::max(gaps_.back().from, fileByte(frame));
    }
    // Nothing is kept from `frame` on, or from the start of the pause that runs.
    void stop(std::int64_t frame) {
        if (stopped()) return;
        pause(frame);
        stop_ = gaps_.back().from;
    }
    bool paused() const { return !gaps_.empty() && gaps_.back().to == kOpen; }
    bool stopped() const { return stop_ != kOpen; }
    // Paused, and audio from before the pause still to come.
    bool owesPause() const { return paused() && at_ < gaps_.back().from; }
    // Stopped, and everything up to the stop has come.
    bool complete() const { return stopped() && at_ >= stop_; }
    // Stopped: the bytes up to the stop that have not come yet.
    std::int64_t owedBytes() const {
        return stopped() ? std::max<std::int64_t>(0, stop_ - at_) : 0;
    }

    // The server lost `bytes` just before its byte `serverByte`, and numbers on without them.
    void lose(std::int64_t serverByte, std::int64_t bytes) {
        bytes -= bytes % frameBytes_;
        if (bytes <= 0) return;
        serverByte = std::max(serverByte, server_);
        auto at =
            std::upper_bound(losses_.begin() + std::ptrdiff_t(nextLoss_), losses_.end(), serverByte,
                             [](std::int64_t b, const Loss& l) { return b < l.at; });
        losses_.insert(at, {serverByte, bytes});
    }

    // The next delivery: `bytes` of `data`, or of silence where data is null. Calls
    // write(data or null, n) for each run that goes into the file, in order.
    template <typename Write>
    void deliver(const std::uint8_t* data, std::size_t bytes, Write&& write) {
        while (bytes > 0) {
            if (nextLoss_ < losses_.size() && losses_[nextLoss_].at <= server_) {
                place(nullptr, std::size_t(losses_[nextLoss_++].bytes), write);
                continue;
            }
            std::size_t run = bytes;
            if (nextLoss_ < losses_.size())
                run = std::min(run, std::size_t(losses_[nextLoss_].at - server_));
            place(data, run, write);
            server_ += std::int64_t(run);
            if (data) data += run;
            bytes -= run;
        }
    }
    // The server skipped `bytes` that it counts: silence in their place.
    template <typename Write>
    void skip(std::size_t bytes, Write&& write) {
        deliver(nullptr, bytes - bytes % std::size_t(frameBytes_), write);
    }

  private:
    struct Gap {
        std::int64_t from, to;  // bytes [from, to) of the file's numbering are left out
    };
    struct Loss {
        std::int64_t at, bytes;  // at: byte of the server's numbering
    };

    // A frame of the server's numbering, as a byte of the file's: past every loss before it.
    std::int64_t fileByte(std::int64_t frame) const {
        std::int64_t byte = std::max<std::int64_t>(frame, 0) * frameBytes_;
        const std::int64_t serverByte = byte;
        for (const Loss& loss : losses_)
            if (loss.at <= serverByte) byte += loss.bytes;
        return byte;
    }

    template <typename Write>
    void place(const std::uint8_t* data, std::size_t bytes, Write& write) {
        const std::int64_t end = at_ + std::int64_t(bytes);
        for (const Gap& gap : gaps_) {
            if (at_ >= end) break;
            if (gap.to <= at_) continue;
            if (gap.from >= end) break;
            if (gap.from > at_) put(data, gap.from, write);
            skipTo(data, std::min(gap.to, end));
        }
        if (at_ < end) put(data, end, write);
        while (!gaps_.empty() && gaps_.front().to <= at_) gaps_.erase(gaps_.begin());
    }
    template <typename Write>
    void put(const std::uint8_t*& data, std::int64_t to, Write& write) {
        const auto n = std::size_t(to - at_);
        write(data, n);
        skipTo(data, to);
    }
    void skipTo(const std::uint8_t*& data, std::int64_t to) {
        if (data) data += to - at_;
        at_ = to;
    }

    int frameBytes_;
    std::int64_t server_ = 0;  // bytes delivered, by the server's numbering
    std::int64_t at_ = 0;      // the same, by the file's: with the losses' silence
    std::int64_t stop_ = kOpen;
    std::vector<Gap> gaps_;  // in order; the last may be open
    std::vector<Loss> losses_;
    std::size_t nextLoss_ = 0;  // losses_ before it are behind
};

}  // namespace velmora::audio
