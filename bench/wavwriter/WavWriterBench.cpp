// velmora_wav_writer_bench hour FOLDER [SECONDS]   the cost of an hour of 44100 Hz stereo 16-bit
//     recording: SECONDS of audio (3600 unless told) in 100 ms pieces with a checkpoint every
//     2 s of audio, as the recorder writes them, by the WAV writer and, for comparison, by
//     libsndfile's WAV writer with its header update and the same syncs; scaled to an hour.
// velmora_wav_writer_bench crossing FOLDER          the time of the append that takes the audio
//     past 4 GiB, for each layout the file system allows.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <sndfile.h>

#include <QFile>
#include <QString>

#include "storage/WavWriter.h"

using velmora::base::AudioFormat;
using velmora::base::UniqueFd;
using velmora::storage::WavWriter;
using Clock = std::chrono::steady_clock;

namespace {

// Drops the result of sf_close, which is enough on the early failure returns; where closing must
// be checked, hour() releases the pointer and calls sf_close itself.
struct SndfileDeleter {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileDeleter>;

}  // namespace

namespace {

constexpr int kRate = 44100;
// Bytes in one frame: two channels of 16-bit samples. Sizes handed to the writers are multiples of
// it, so no append splits a frame.
constexpr int kFrame = 4;
// 44100 / 10 * 4 = 17640 bytes; the rate divides by ten without a remainder, so a piece is exactly
// 4410 frames.
constexpr std::size_t kPiece = kRate / 10 * kFrame;  // 100 ms
constexpr int kPiecesPerCheckpoint = 20;             // 2 s

// User and system time of the whole process, all its threads included, so work a library does in
// another thread or in the kernel counts too. Callers take the difference of two readings.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// This process's counters of /proc/self/io: bytes handed to write calls, and bytes it sent to
// the storage (each page it dirtied, again after every sync).
struct Io {
    long long wchar = 0, writeBytes = 0;
};
// Both counters run from the start of the process, so measure() subtracts two readings. Where the
// file cannot be opened both stay 0, and the differences come out as 0 rather than as an error.
Io io() {
    Io result;
    if (FILE* f = std::fopen("/proc/self/io", "r")) {
        char name[64];
        long long value;
        // The set stops at the colon and leaves room for the terminator in name; the newline in
        // the format skips the line end, so the next name starts clean. Counters with other names
        // are read and passed over.
        while (std::fscanf(f, "%63[^:]: %lld\n", name, &value) == 2) {
            if (!std::strcmp(name, "wchar")) result.wchar = value;
            if (!std::strcmp(name, "write_bytes")) result.writeBytes = value;
        }
        std::fclose(f);
    }
    return result;
}

// Filled on the first call and shared from then on, so the timed loops don't pay for making audio.
// The bytes vary with their index but are the same in each run.
const std::vector<char>& piece() {
    static const std::vector<char> bytes = [] {
        std::vector<char> b(kPiece);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = char((i * 2654435761u) >> 24);
        return b;
    }();
    return bytes;
}

// Truncating matters because the layouts are written in turn to the same path: none starts on what
// an earlier run left there.
UniqueFd openNew(const std::string& path) {
    return UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

// Runs `write` (true while it goes well) and prints its costs scaled to an hour of audio.
bool measure(const char* name, int seconds, const std::string& path,
             const std::function<bool()>& write) {
    // The readings enclose the write call alone. Whatever write opens must also be closed inside
    // it, so that the closing is counted and the size read afterwards is the final one.
    const double cpu0 = cpuSeconds();
    const Io io0 = io();
    const auto wall0 = Clock::now();
    if (!write()) {
        std::fprintf(stderr, "%s: writing failed\n", name);
        return false;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = cpuSeconds() - cpu0;
    const Io io1 = io();
    // Costs grow with the length of the audio, so a run of 900 s is multiplied by 4. The wall time
    // is printed as measured, beside the seconds it belongs to.
    const double scale = 3600.0 / seconds;
    const long long size = QFile(QString::fromStdString(path)).size();
    std::printf(
        "%-46s per hour: CPU %.3f s, written %.1f MB to write calls, %.1f MB to storage, file "
        "%.1f MB (%.1f s wall for %d s of audio)\n",
        name, cpu * scale, double(io1.wchar - io0.wchar) * scale / 1e6,
        double(io1.writeBytes - io0.writeBytes) * scale / 1e6, double(size) * scale / 1e6, wall,
        seconds);
    std::remove(path.c_str());
    return true;
}

int hour(const std::string& folder, int seconds) {
    const int pieces = seconds * 10;
    const AudioFormat format{2, kRate, 16};
    bool ok = true;
    for (const auto room : {WavWriter::Rf64Room::Automatic, WavWriter::Rf64Room::ReserveJunk}) {
        const std::string path = folder + "/hour.wav";
        // measure() stands left of the && so that it runs even when an earlier layout failed; ok
        // stays false after one failure and decides the exit code.
        ok = measure(room == WavWriter::Rf64Room::Automatic ? "WavWriter, automatic layout"
                                                            : "WavWriter, JUNK layout",
                     seconds, path,
                     [&] {
                         QString reason;
                         auto writer = WavWriter::create(openNew(path), format, reason, room);
                         if (!writer) return false;
                         // Counting from 1 puts the first checkpoint after the 20th piece, not
                         // before any audio. An hour is 36000 pieces, 1800 checkpoints and
                         // 635,040,000 bytes of audio.
                         for (int i = 1; i <= pieces; ++i) {
                             if (!writer->append(piece().data(), kPiece)) return false;
                             if (i % kPiecesPerCheckpoint == 0 && !writer->checkpoint())
                                 return false;
                         }
                         return writer->finish();
                     }) &&
             ok;
    }
    const std::string path = folder + "/sndfile.wav";
    ok = measure("libsndfile WAV, header update + fdatasync", seconds, path,
                 [&] {
                     // Declared before the SNDFILE so that it is destroyed after it: sf_close
                     // still writes to the descriptor.
                     UniqueFd fd = openNew(path);
                     SF_INFO info{};
                     info.samplerate = kRate;
                     info.channels = 2;
                     info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
                     // SF_FALSE leaves the descriptor to fd; with SF_TRUE libsndfile would close
                     // it as well, and the last fdatasync would have nothing to sync.
                     SndfilePtr file(sf_open_fd(fd.get(), SFM_WRITE, &info, SF_FALSE));
                     if (!file) return false;
                     for (int i = 1; i <= pieces; ++i) {
                         if (sf_write_raw(file.get(), piece().data(), kPiece) != sf_count_t(kPiece))
                             return false;
                         if (i % kPiecesPerCheckpoint == 0) {
                             // The header is brought up to the present length before the sync, so
                             // that each sync stores a header that covers the audio written so
                             // far.
                             sf_command(file.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
                             if (::fdatasync(fd.get()) != 0) return false;
                         }
                     }
                     // release() keeps the deleter from closing the file a second time and lets
                     // the result be checked. The sync comes last because sf_close may still write
                     // the header.
                     return sf_close(file.release()) == 0 && ::fdatasync(fd.get()) == 0;
                 }) &&
         ok;
    return ok ? 0 : 1;
}

int crossing(const std::string& folder) {
    struct statvfs fs {};
    // Counted in double, since blocks times block size and 10 GiB both exceed 32 bits. A skipped
    // run returns 0, as it is no failure.
    if (::statvfs(folder.c_str(), &fs) != 0 ||
        double(fs.f_bavail) * double(fs.f_frsize) < 10.0 * (1 << 30)) {
        std::printf("crossing: skipped, under 10 GiB free in %s\n", folder.c_str());
        return 0;
    }
    const AudioFormat format{2, kRate, 16};
    const std::vector<char> big(64 << 20, 1);
    for (const auto room : {WavWriter::Rf64Room::InsertBlock, WavWriter::Rf64Room::ReserveJunk}) {
        const char* name = room == WavWriter::Rf64Room::InsertBlock
                               ? "44-byte header, block inserted"
                               : "JUNK chunk turned ds64";
        const std::string path = folder + "/crossing.wav";
        QString reason;
        auto writer = WavWriter::create(openNew(path), format, reason, room);
        // A layout that cannot be had here is reported and passed over, and the other is still
        // timed; the file openNew() made is removed first.
        if (!writer) {
            std::printf("crossing, %s: not here (%s)\n", name, qPrintable(reason));
            std::remove(path.c_str());
            continue;
        }
        // Short of the limit by a little under 2 s of audio, synced as the recorder's checkpoints
        // keep it; then 2 s of audio, as between two checkpoints, the last piece crossing.
        const long long header = room == WavWriter::Rf64Room::InsertBlock ? 44 : 80;
        // The 32-bit RIFF size counts the file less its first 8 bytes, so the rest of the header
        // takes from the audio's share: 4294967259 bytes of audio fit after 44 bytes of header,
        // 4294967223 after 80.
        const long long limit = 0xFFFFFFFFll - (header - 8);
        // Leaves room for 19 pieces, rounded down to a frame and one frame less. With the 44-byte
        // header that is 4294632092 bytes; 19 pieces later the audio is at 4294967252, 7 bytes
        // under the limit, so the 20th piece crosses it.
        const long long filled =
            (limit - (kPiecesPerCheckpoint - 1) * (long long)kPiece) / kFrame * kFrame - kFrame;
        const auto wall0 = Clock::now();
        while (writer->dataBytes() < filled) {
            // The last append is cut short to land exactly on filled; a whole 64 MiB block would
            // run past the limit before the timed part.
            const auto size =
                std::min<long long>((long long)big.size(), filled - writer->dataBytes());
            if (!writer->append(big.data(), std::size_t(size))) return 1;
            // Met after each fourth full block. The shortened last one misses it, hence the
            // checkpoint after the loop.
            if (writer->dataBytes() % (256 << 20) == 0 && !writer->checkpoint()) return 1;
        }
        if (!writer->checkpoint()) return 1;
        const double fill = std::chrono::duration<double>(Clock::now() - wall0).count();
        for (int i = 0; i < kPiecesPerCheckpoint - 1; ++i)
            if (!writer->append(piece().data(), kPiece)) return 1;
        // Makes sure that the next append is the one that crosses; otherwise the time printed
        // would be that of an ordinary append.
        if (writer->dataBytes() + (long long)kPiece <= limit) return 1;
        const auto cross0 = Clock::now();
        if (!writer->append(piece().data(), kPiece)) return 1;
        const double cross = std::chrono::duration<double>(Clock::now() - cross0).count();
        const auto check0 = Clock::now();
        if (!writer->checkpoint()) return 1;
        const double check = std::chrono::duration<double>(Clock::now() - check0).count();
        std::printf(
            "crossing, %s: %.3f s for the 100 ms append that crossed 4 GiB, %.3f s for the "
            "checkpoint after it (%.1f s to write the first 4 GiB)\n",
            name, cross, check, fill);
        // The writer goes before the file: an unlinked file keeps its space while a descriptor is
        // open, and the next layout needs another 4 GiB.
        writer.reset();
        std::remove(path.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && !std::strcmp(argv[1], "hour"))
        return hour(argv[2], argc > 3 ? std::atoi(argv[3]) : 3600);
    if (argc == 3 && !std::strcmp(argv[1], "crossing")) return crossing(argv[2]);
    std::fprintf(stderr, "usage: %s hour FOLDER [SECONDS] | crossing FOLDER\n", argv[0]);
    return 2;
}
