/*
 * Decodes sound through libsndfile, keeping the virtual I/O stream, the file's info and the
 * library's handle together in one heap object. open() builds that object and gives it to a reader
 * only once the info shows channels and a rate. The reads then go on from the library's current
 * position, and failed() tells whether a count of 0 was the end or an error.
 */
#include "SoundFileReader.h"

#include <cerrno>

#include "SndfileIo.h"

namespace velmora::storage {

// Members are destroyed in reverse order, so sf_close() runs while the stream it was opened on
// still exists. libsndfile also holds the stream's address, which stays the same when the owning
// pointer moves.
struct SoundFileReader::Handle {
    Handle(int fd, const HeaderRepair* overlay) : stream(fd, overlay) {}
    SndfileStream stream;
    SF_INFO info{};
    SndfilePtr file;
};

std::unique_ptr<SoundFileReader> SoundFileReader::open(int fd, int* error,
                                                       const HeaderRepair* overlay) {
    auto handle = std::make_unique<Handle>(fd, overlay);
    handle->file = handle->stream.open(SFM_READ, handle->info);
    if (error) *error = handle->stream.error();
    if (!handle->file || handle->info.channels <= 0 || handle->info.samplerate <= 0) return nullptr;
    return std::unique_ptr<SoundFileReader>(new SoundFileReader(std::move(handle)));
}

SoundFileReader::SoundFileReader(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

// Defined here because Handle must be complete to be deleted.
SoundFileReader::~SoundFileReader() = default;

int SoundFileReader::channels() const { return handle_->info.channels; }
int SoundFileReader::sampleRate() const { return handle_->info.samplerate; }
std::int64_t SoundFileReader::frames() const { return handle_->info.frames; }

bool SoundFileReader::eightBit() const {
    const int subtype = handle_->info.format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_S8;
}

std::size_t SoundFileReader::read(float* out, std::size_t frames) {
    const sf_count_t got = sf_readf_float(handle_->file.get(), out, sf_count_t(frames));
    return got > 0 ? std::size_t(got) : 0;
}

std::size_t SoundFileReader::read(std::int16_t* out, std::size_t frames) {
    const sf_count_t got = sf_readf_short(handle_->file.get(), out, sf_count_t(frames));
    return got > 0 ? std::size_t(got) : 0;
}

int SoundFileReader::failed() const {
    if (handle_->stream.error() != 0) return handle_->stream.error();
    return sf_error(handle_->file.get()) != SF_ERR_NO_ERROR ? EIO : 0;
}

}  // namespace velmora::storage
