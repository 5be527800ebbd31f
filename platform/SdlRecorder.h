#pragma once

#include <memory>

#include <QDir>
#include <QString>

#include "Recorder.h"

namespace velmora::platform {

// Records the default audio input through SDL2 into a temporary WAV file written by libsndfile
// as the audio arrives, so memory stays flat however long it runs. The file is RF64 that falls
// back to plain WAV below 4 GiB, and its header is brought up to date every few seconds, so even
// a killed process leaves a playable file. A fault during capture (the device goes away, the
// disk is full) ends capture and keeps what was recorded.
class SdlRecorder : public Recorder {
  public:
    // Temporary files go into `temporaryDirectory`.
    explicit SdlRecorder(QString temporaryDirectory = QDir::tempPath());
    ~SdlRecorder() override;
    SdlRecorder(const SdlRecorder&) = delete;
    SdlRecorder& operator=(const SdlRecorder&) = delete;

    bool start(const AudioFormat& format) override;
    bool pause() override;
    bool resume() override;
    bool stop() override;
    bool isRecording() const override;
    std::int64_t recordedLength() const override;
    // Renames or copies the held recording to path (see saveRecording); flag is not used.
    SaveResult save(const QString& path, bool flag) override;

    // The temporary file of the recording in progress or held; empty when there is none.
    QString temporaryFile() const { return temporaryFile_; }

  private:
    struct Capture;
    enum class State { Empty, Recording, Paused, Held };

    void discard();

    QString temporaryDirectory_;
    State state_ = State::Empty;
    std::unique_ptr<Capture> capture_;
    QString temporaryFile_;
    std::int64_t heldLength_ = 0;
};

}  // namespace velmora::platform
