#include "SaveFormat.h"

#include <algorithm>
#include <array>

#include <sndfile.h>

#include <QFileInfo>
#include <QStringList>

namespace velmora::storage {

namespace {

// The settings (bench/encoding.sh has their cost). MP3: LAME's variable bitrate at V2, on its
// scale of 0 (the best) to 9, which public listening tests found indistinguishable from the
// source for most listeners, on music and speech at any of the recorder's rates (136 kbit/s on
// the bench's 44100 Hz stereo noise and tone). FLAC: libFLAC's default level 5 of 0 to 8. Opus:
// see opusBitrate().
constexpr double kMp3VbrQuality = 2;
constexpr int kFlacLevel = 5;

constexpr std::array kOpusRates{8000, 12000, 16000, 24000, 48000};
constexpr std::array kMp3Rates{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

// libsndfile hands LAME ten times the level.
double mp3Level(int, int) { return kMp3VbrQuality / 10; }

double flacLevel(int, int) { return kFlacLevel / 8.0; }

// Opus's bitrate in bit/s: 64 kbit/s for mono and 96 for stereo from 44.1 kHz up, scaled by
// (kHz + 16) / 64 below, as the reference encoder chooses by default; listening tests place
// Opus near transparency there for music, and speech far above what it needs.
int opusBitrate(int channels, int recordedRate) {
    const int perStream = channels == 2 ? 64000 + 32000 : 64000;
    const int khz =
        std::clamp(((recordedRate < 44100 ? recordedRate : 48000) + 1000) / 1000, 8, 48);
    return (perStream * (khz + 16) + 32) >> 6;
}

// libsndfile sets 6 kbit/s per channel at level 1 and 256 at level 0.
double opusLevel(int channels, int recordedRate) {
    const double perChannel = double(opusBitrate(channels, recordedRate)) / channels;
    return 1 - (perChannel - 6000) / 250000;
}

}  // namespace

// libsndfile 1.2 gives an MP3 only an ID3v1 tag, which has neither an encoder field nor more of
// the date than its year: the program's name goes in its comment. The level comes before the
// bitrate mode: libsndfile reads it again when the mode changes, and fails the mode without one.
// Opus's header keeps the recording's own rate, which a decoder may give back.
const QList<SaveFileFormat>& saveFileFormats() {
    static const QList<SaveFileFormat> formats{
        {
            .format = SaveFormat::Wav,
            .suffix = QStringLiteral("wav"),
            .filter = QStringLiteral("录音文件(*.wav)"),
        },
        {
            .format = SaveFormat::Mp3,
            .suffix = QStringLiteral("mp3"),
            .filter = QStringLiteral("MP3 音频(*.mp3)"),
            .codec = "MP3",
            .sndfileFormat = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
            .sndfileFormat8Bit = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
            .compressionLevel = mp3Level,
            .variableBitrate = true,
            .clampsFloats = true,  // LAME asserts on samples past full scale
            .rates = kMp3Rates,
            .programTag = SF_STR_COMMENT,
            .dateForm = QStringLiteral("yyyy"),
        },
        {
            .format = SaveFormat::Flac,
            .suffix = QStringLiteral("flac"),
            .filter = QStringLiteral("FLAC 无损音频(*.flac)"),
            .codec = "FLAC",
            .sndfileFormat = SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
            .sndfileFormat8Bit = SF_FORMAT_FLAC | SF_FORMAT_PCM_S8,
            .compressionLevel = flacLevel,
            .lossless = true,
            .programTag = SF_STR_SOFTWARE,
            .dateForm = QStringLiteral("yyyy-MM-dd"),
        },
        {
            .format = SaveFormat::Opus,
            .suffix = QStringLiteral("opus"),
            .filter = QStringLiteral("Opus 音频(*.opus)"),
            .codec = "Opus",
            .sndfileFormat = SF_FORMAT_OGG | SF_FORMAT_OPUS,
            .sndfileFormat8Bit = SF_FORMAT_OGG | SF_FORMAT_OPUS,
            .compressionLevel = opusLevel,
            .keepsRecordedRate = true,
            .rates = kOpusRates,
            .programTag = SF_STR_SOFTWARE,
            .dateForm = QStringLiteral("yyyy-MM-dd"),
        },
    };
    return formats;
}

const SaveFileFormat& saveFileFormat(SaveFormat format) {
    const QList<SaveFileFormat>& formats = saveFileFormats();
    const auto row = std::find_if(formats.begin(), formats.end(),
                                  [format](const SaveFileFormat& f) { return f.format == format; });
    return row != formats.end() ? *row : formats.front();
}

const SaveFileFormat* saveFormatOf(const QString& path) {
    const QString suffix = QFileInfo(path).suffix();
    for (const SaveFileFormat& format : saveFileFormats())
        if (suffix.compare(format.suffix, Qt::CaseInsensitive) == 0) return &format;
    return nullptr;
}

std::optional<NameRefusal> refusalOf(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Blanks and dots before the suffix name nothing either.
    const bool nameless = dot >= 0 && std::all_of(name.begin(), name.begin() + dot, [](QChar c) {
                              return c.isSpace() || c == QLatin1Char('.');
                          });
    if (nameless)
        return NameRefusal{QStringLiteral("文件名只有扩展名，没有名字"), SaveRemedy::Name};
    if (saveFormatOf(path)) return std::nullopt;
    QStringList offered;
    for (const SaveFileFormat& format : saveFileFormats())
        offered << QLatin1Char('.') + format.suffix;
    const QString types = offered.join(QStringLiteral("、"));
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty())
        return NameRefusal{QStringLiteral("文件名没有扩展名，只能保存成 %1 文件").arg(types),
                           SaveRemedy::Name};
    return NameRefusal{QStringLiteral("不能保存成“.%1”文件，只能保存成 %2 文件").arg(suffix, types),
                       SaveRemedy::Type};
}

int encodedRate(const SaveFileFormat& format, int sampleRate) {
    if (format.rates.empty()) return sampleRate;
    const auto at = std::lower_bound(format.rates.begin(), format.rates.end(), sampleRate);
    return at == format.rates.end() ? format.rates.back() : *at;
}

}  // namespace velmora::storage
