#pragma once

// Bringing the header of a WAV file that this program wrote up to date with the audio on disk,
// in three steps: read what the file holds, decide what to write, write it. The left-overs of an
// interrupted recording are repaired in place; a save completes the header before it hands the
// file over, or completes that of its copy where the recording's own cannot be written.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/AudioFormat.h"

namespace velmora::storage {

// What a WAV file of this program's formats holds, read from its first bytes.
struct WavLayout {
    base::AudioFormat format;
    std::int64_t size = 0;  // of the file
    // Where the RIFF file starts: past the zero block that a recording stopped in the middle of
    // its crossing to RF64 leaves in front of it; else 0.
    std::int64_t base = 0;
    std::int64_t dataOffset = 0;  // where the audio starts
    std::int64_t ds64 = -1;       // the ds64 chunk of an RF64 file
    bool rf64 = false;
    bool reservedLayout = false;      // the writer's 80-byte RIFF header with its JUNK chunk
    std::vector<unsigned char> head;  // the file's first bytes, the whole header among them
};

// The layout of the WAV file open on fd; nothing when it is not PCM WAV of this program's formats
// or cannot be read.
std::optional<WavLayout> readWavLayout(int fd);

// The writes that make a header declare every whole frame on disk.
struct HeaderRepair {
    struct Patch {
        std::int64_t offset;
        std::vector<unsigned char> bytes;
    };
    base::AudioFormat format;
    std::int64_t declared = 0;  // the audio the header declares: all of it, but past what RIFF can
    std::int64_t length = 0;    // of the file, without a torn last frame
    bool cut = false;           // the file is longer than `length`
    std::vector<Patch> patches;
};

// What to write into the file so that its header declares every whole frame; nothing when it
// holds no whole frame.
std::optional<HeaderRepair> decideRepair(const WavLayout& layout);

// Whether the repair changes anything of the file as it was read.
bool changesFile(const WavLayout& layout, const HeaderRepair& repair);

// Cuts the file on fd to the repair's length and writes its patches, without a sync. False, with
// errno set, when a write fails.
bool writeRepair(int fd, const HeaderRepair& repair);

// What a WAV file left by an interrupted recording holds, after its header was repaired.
struct RecoveredWav {
    base::AudioFormat format;
    std::int64_t dataBytes = 0;  // whole frames only
};

// Rewrites the header of the WAV file open on fd (read and write) so that it declares every whole
// frame on disk, drops a trailing partial frame, and syncs. Nothing when the file is not a WAV
// file of this program's formats, holds no audio, or could not be written.
std::optional<RecoveredWav> repairWav(int fd);

}  // namespace velmora::storage
