#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include <QString>

#include "WavRepair.h"  // repairWav, which reads back what the writer leaves
#include "base/AudioFormat.h"
#include "base/UniqueFd.h"

namespace velmora::storage {

// Writes PCM audio into a WAV file as it arrives. While the audio is under 4 GiB the file is a
// plain PCM WAV (format tag 1, 16-byte fmt chunk) that every reader takes; past 4 GiB it becomes
// RF64 with a ds64 chunk. Used from one thread (the recorder's writer thread).
class WavWriter {
  public:
    // Writes the header of an empty recording into fd, which is open for reading and writing,
    // empty, and owned by the writer from now on. Null, with the reason in `reason`, on failure.
    static std::unique_ptr<WavWriter> create(base::UniqueFd fd, const base::AudioFormat& format,
                                             QString& reason);

    // How the file makes room for the 36-byte ds64 chunk that RF64 needs before the audio.
    enum class Rf64Room {
        // InsertBlock where the file system can insert a block at the start of a file (ext4,
        // XFS), else ReserveJunk.
        Automatic,
        // The canonical 44-byte header; at the crossing one file-system block is inserted in
        // front of it, which moves no data.
        InsertBlock,
        // An 80-byte header with a 36-byte JUNK chunk that the ds64 chunk replaces.
        ReserveJunk,
    };
    // As above, with the layout chosen by the caller (tests and the benchmark). InsertBlock
    // fails the create where the file system cannot insert.
    static std::unique_ptr<WavWriter> create(base::UniqueFd fd, const base::AudioFormat& format,
                                             QString& reason, Rf64Room room);
    virtual ~WavWriter() = default;

    // Appends frames; bytes of a frame split between two calls wait for the rest, so that the
    // file only ever holds whole frames. False once the file takes no more (disk full, size limit):
    // what fitted is kept, and reason() says why in words a user can read.
    virtual bool append(const void* data, std::size_t bytes) = 0;
    // Lets append() hold up to `bytes` of audio in memory and write it out in one piece once more
    // would come, rather than writing each call's audio at once (the default, 0). The first audio
    // is written at once. checkpoint(), finish() and the destructor write out what is held; a crash
    // loses it.
    virtual void holdUpTo(std::size_t bytes) = 0;
    // Brings the header up to date with the frames written and syncs the data to disk, so a
    // crash or a power cut loses at most what came since.
    virtual bool checkpoint() = 0;
    // The final header and a last sync; the file is closed afterwards.
    virtual bool finish() = 0;

    // The audio taken: written, and held to be written.
    virtual std::int64_t dataBytes() const = 0;
    virtual QString reason() const = 0;
};

}  // namespace velmora::storage
