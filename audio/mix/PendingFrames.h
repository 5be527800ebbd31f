#pragma once

#include <cstddef>
#include <vector>

namespace velmora::audio {

// One input's frames waiting to be mixed, from the mix's next frame on, at `head` of `samples`:
// what is taken is left in front until it is worth moving the rest. With what the mix knows of
// the input: whether it started and ended, and its largest delivery.
struct PendingFrames {
    std::vector<float> samples;
    std::size_t head = 0;
    bool ended = false;
    bool started = false;
    std::size_t largest = 0;  // frames of its largest delivery

    std::size_t count() const { return samples.size() - head; }
    std::size_t frames(int channels) const { return count() / std::size_t(channels); }
    const float* data() const { return samples.data() + head; }
    void append(const float* from, std::size_t count) {
        samples.insert(samples.end(), from, from + count);
    }
    void appendSilence(std::size_t count) { samples.resize(samples.size() + count, 0.0f); }
    // Takes `count` samples off the front.
    void consume(std::size_t count) {
        head += count;
        if (head == samples.size()) {
            samples.clear();
            head = 0;
        } else if (head >= samples.size() / 2) {
            // Moves what is left once it is no more than what went before it: each sample is
            // moved at most once, on average.
            samples.erase(samples.begin(), samples.begin() + std::ptrdiff_t(head));
            head = 0;
        }
    }
};

}  // namespace velmora::audio
