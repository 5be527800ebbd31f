#include "SdlRecorder.h"

namespace velmora::platform {

SdlRecorder::SdlRecorder() = default;
SdlRecorder::~SdlRecorder() = default;

bool SdlRecorder::start(const AudioFormat&) { return false; }
bool SdlRecorder::pause() { return false; }
bool SdlRecorder::resume() { return false; }
bool SdlRecorder::stop() { return false; }
bool SdlRecorder::isRecording() const { return false; }
std::int64_t SdlRecorder::recordedLength() const { return 0; }
SaveResult SdlRecorder::save(const QString&, bool) { return {false, QStringLiteral("没有录音")}; }

}  // namespace velmora::platform
