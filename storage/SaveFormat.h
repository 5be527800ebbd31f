#pragma once

#include <optional>

#include <QList>
#include <QString>

namespace velmora::storage {

// What a recording can be saved as: the WAV it is recorded in, or encoded to MP3, FLAC or Opus.
enum class SaveFormat { Wav, Mp3, Flac, Opus };

// One kind of file as the save dialog offers it: its name and the suffix of its files, shown
// together as "录音文件(*.wav)".
struct SaveFileType {
    SaveFormat format;
    QString name;
    QString suffix;  // without the dot
};

// What the save dialog offers, in its order: WAV first, the default, then MP3, FLAC and Opus.
const QList<SaveFileType>& saveFileTypes();

// The format that the suffix of `path` names, whatever its case; nothing for a suffix that is
// not offered, or none at all.
std::optional<SaveFormat> saveFormatOf(const QString& path);

// What the user can change in the save dialog for a save that did not go through: where it goes,
// the file's name, or its type.
enum class SaveRemedy { Place, Name, Type };

// Why a file cannot be saved under the name chosen, in words a user can read, and what to change.
struct NameRefusal {
    QString reason;
    SaveRemedy remedy;
};

// Whether the file `path` can be saved under its name, before anything is written: not when the
// name is only a suffix (".mp3", a hidden file with no name), nor when it has no suffix, nor when
// its suffix names no format offered. Nothing when it can.
std::optional<NameRefusal> refusalOf(const QString& path);

// The sample rate a recording at `sampleRate` is encoded at: Opus codes 8, 12, 16, 24 and
// 48 kHz only, and MP3 its nine MPEG rates, so other rates go up to the nearest of them (the
// highest above it); FLAC and WAV keep every rate.
int encodedRate(SaveFormat format, int sampleRate);

}  // namespace velmora::storage
