#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora::storage {

struct HeaderRepair;

// Reads a sound file a block at a time, as libsndfile decodes it: WAV and RF64, MP3, FLAC, Opus
// and the other formats it knows. Used from one thread at a time.
class SoundFileReader {
  public:
    // Reads the file open on `fd`, which stays the caller's and must outlive the reader. Null when
    // it cannot be read, with the errno in `error`, or when it holds no sound that libsndfile
    // can decode, with 0 there. With an `overlay`, which must outlive the reader too, a WAV file
    // reads as if its header had been completed so (see SndfileStream).
    static std::unique_ptr<SoundFileReader> open(int fd, int* error = nullptr,
                                                 const HeaderRepair* overlay = nullptr);
    ~SoundFileReader();
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    int channels() const;
    int sampleRate() const;
    // Frames in the file as its header tells; an estimate for some MP3 files.
    std::int64_t frames() const;
    // Whether the file holds 8-bit samples, which a lossless copy keeps at 8 bits.
    bool eightBit() const;

    // Reads up to `frames` frames, interleaved, from where the last read ended: floats on a scale
    // of ±1, or 16-bit samples (8-bit ones scaled up, exactly). Fewer at the end; 0 there, or
    // once reading failed, when failed() says so.
    std::size_t read(float* out, std::size_t frames);
    std::size_t read(std::int16_t* out, std::size_t frames);
    // Reading stopped short of the end: the errno of the read that failed, or EIO when the
    // file's content was at fault; 0 while nothing failed.
    int failed() const;

  private:
    struct Handle;
    explicit SoundFileReader(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace velmora::storage
