/*
 * One static table ties each format to its display name and suffix. The lookup by path and the
 * refusal text both walk it, so a new row reaches the offered list, the check and the message
 * together. The encoding rate is chosen apart from the table, by a switch on the format.
 */
#include "SaveFormat.h"

#include <algorithm>
#include <array>

#include <QFileInfo>
#include <QStringList>

namespace velmora::storage {

const QList<SaveFileType>& saveFileTypes() {
    static const QList<SaveFileType> types{
        {SaveFormat::Wav, QStringLiteral("录音文件"), QStringLiteral("wav")},
        {SaveFormat::Mp3, QStringLiteral("MP3 音频"), QStringLiteral("mp3")},
        {SaveFormat::Flac, QStringLiteral("FLAC 无损音频"), QStringLiteral("flac")},
        {SaveFormat::Opus, QStringLiteral("Opus 音频"), QStringLiteral("opus")},
    };
    return types;
}

std::optional<SaveFormat> saveFormatOf(const QString& path) {
    // Only what follows the last dot counts: "take.wav.mp3" is MP3.
    const QString suffix = QFileInfo(path).suffix();
    for (const SaveFileType& type : saveFileTypes())
        if (suffix.compare(type.suffix, Qt::CaseInsensitive) == 0) return type.format;
    return std::nullopt;
}

QString unsupportedSuffixReason(const QString& path) {
    QStringList offered;
    for (const SaveFileType& type : saveFileTypes()) offered << QLatin1Char('.') + type.suffix;
    const QString suffix = QFileInfo(path).suffix();
    const QString named = suffix.isEmpty() ? QStringLiteral("文件名没有扩展名")
                                           : QStringLiteral("不能保存成“.%1”文件").arg(suffix);
    return QStringLiteral("%1，只能保存成 %2 文件").arg(named, offered.join(QStringLiteral("、")));
}

int encodedRate(SaveFormat format, int sampleRate) {
    static constexpr std::array kOpus{8000, 12000, 16000, 24000, 48000};
    static constexpr std::array kMp3{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    const auto upTo = [sampleRate](const auto& rates) {
        // Needs the tables in ascending order: it finds the first rate not below the input, so
        // 44100 becomes 48000 for Opus but stays 44100 for MP3. Above the last entry, such as
        // 96000, the search hits the end and the last entry is taken.
        const auto* at = std::lower_bound(rates.begin(), rates.end(), sampleRate);
        return at == rates.end() ? rates.back() : *at;
    };
    switch (format) {
        case SaveFormat::Opus:
            return upTo(kOpus);
        case SaveFormat::Mp3:
            return upTo(kMp3);
        case SaveFormat::Wav:
        case SaveFormat::Flac:
            break;
    }
    return sampleRate;
}

}  // namespace velmora::storage
