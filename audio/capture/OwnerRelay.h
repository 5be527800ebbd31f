#pragma once

#include "CaptureInput.h"

namespace velmora::audio {

// The owner of a stream that another part stands between it and the recording (a side of the
// input switch, the mix's second input): what the stream asks of the recording as a whole goes
// up to the owner above as it is, and what tells of the recording's audio (its deliveries, its
// levels) only while speaks(). `Up` is the owner above: a CaptureInput::Owner, or the mix's.
template <typename Up>
class OwnerRelay : public CaptureInput::Owner {
  public:
    explicit OwnerRelay(Up& up) : up_(up) {}

  protected:
    ~OwnerRelay() = default;

    // Whether this stream stands for the recording's input now.
    virtual bool speaks() const = 0;

    bool levelsWanted() const override { return up_.levelsWanted(); }
    bool owesAudio() const override { return up_.owesAudio(); }
    void takeClicks() override { up_.takeClicks(); }
    bool hasFailed() const override { return up_.hasFailed(); }
    void delivered(Clock::time_point now) override {
        if (speaks()) up_.delivered(now);
    }
    void heard(const dsp::InputLevels& levels) override {
        if (speaks()) up_.heard(levels);
    }

    Up& up_;
};

}  // namespace velmora::audio
