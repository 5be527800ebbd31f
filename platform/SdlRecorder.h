#pragma once

#include "Recorder.h"

namespace velmora::platform {

// Records the default audio input through SDL2 into a temporary WAV file written by libsndfile.
class SdlRecorder : public Recorder {
public:
    SdlRecorder();
    ~SdlRecorder() override;

    bool start(const AudioFormat& format) override;
    bool pause() override;
    bool resume() override;
    bool stop() override;
    bool isRecording() const override;
    std::int64_t recordedLength() const override;
    SaveResult save(const QString& path, bool flag) override;
};

}  // namespace velmora::platform
