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
    const QString suffix = QFileInfo(path).suffix();
    for (const SaveFileType& type : saveFileTypes())
        if (suffix.compare(type.suffix, Qt::CaseInsensitive) == 0) return type.format;
    return std::nullopt;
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
    for (const SaveFileType& type : saveFileTypes()) offered << QLatin1Char('.') + type.suffix;
    const QString types = offered.join(QStringLiteral("、"));
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty())
        return NameRefusal{QStringLiteral("文件名没有扩展名，只能保存成 %1 文件").arg(types),
                           SaveRemedy::Name};
    return NameRefusal{QStringLiteral("不能保存成“.%1”文件，只能保存成 %2 文件").arg(suffix, types),
                       SaveRemedy::Type};
}

int encodedRate(SaveFormat format, int sampleRate) {
    static constexpr std::array kOpus{8000, 12000, 16000, 24000, 48000};
    static constexpr std::array kMp3{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    const auto upTo = [sampleRate](const auto& rates) {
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
