#pragma once

#include <optional>
#include <span>

#include <QList>
#include <QString>

namespace velmora::storage {

// What a recording can be saved as: the WAV it is recorded in, or encoded to MP3, FLAC or Opus.
enum class SaveFormat { Wav, Mp3, Flac, Opus };

// Everything about one format that a save needs, from the dialog's filter to the codec's
// settings: a new format is a new row of saveFileFormats(). The libsndfile figures are its
// SF_FORMAT_* and SF_STR_* values; only storage/ reads them.
struct SaveFileFormat {
    SaveFormat format;
    QString suffix;  // without the dot
    QString filter;  // the save dialog's: the type's name and its files' pattern, "录音文件(*.wav)"

    // The codec's name, for the log and the user; null for WAV, which is saved as recorded and
    // never encoded.
    const char* codec = nullptr;
    // libsndfile's format for a 16-bit recording, and for an 8-bit one.
    int sndfileFormat = 0;
    int sndfileFormat8Bit = 0;
    // The codec's settings before the first write: libsndfile's compression level from 0 to 1
    // for the channels and the recording's rate (none without a level), then, where set, the
    // variable bitrate mode, and the recording's own rate for the header to keep.
    double (*compressionLevel)(int channels, int recordedRate) = nullptr;
    bool variableBitrate = false;
    bool keepsRecordedRate = false;
    // Lossless: 16-bit samples go straight through. Lossy codecs take floats, clamped to full
    // scale where the codec asserts on anything past it.
    bool lossless = false;
    bool clampsFloats = false;

    // The only rates the codec codes, rising; empty when it keeps every rate.
    std::span<const int> rates{};

    // The tags: libsndfile's string that takes the program's name, and the form of the day of
    // the recording in its date string (QDate::toString's); 0 and empty for a format untagged.
    int programTag = 0;
    QString dateForm{};
};

// What the save dialog offers, in its order: WAV first, the default, then MP3, FLAC and Opus.
const QList<SaveFileFormat>& saveFileFormats();

// The row of `format`.
const SaveFileFormat& saveFileFormat(SaveFormat format);

// The format that the suffix of `path` names, whatever its case; null for a suffix that is not
// offered, or none at all.
const SaveFileFormat* saveFormatOf(const QString& path);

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

// The sample rate a recording at `sampleRate` is encoded at: one of the format's rates, the
// nearest above (else the highest), or its own where the format keeps every rate. Opus codes 8,
// 12, 16, 24 and 48 kHz only, and MP3 its nine MPEG rates; FLAC and WAV keep every rate.
int encodedRate(const SaveFileFormat& format, int sampleRate);

}  // namespace velmora::storage
