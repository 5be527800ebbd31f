// velmora_save_bench make PATH MIB   writes a WAV file of MIB MiB of audio as the recorder does
// velmora_save_bench save FROM TO    puts it at TO as the recorder's save does, and prints the time

#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QFile>
#include <QString>

#include "platform/SaveRecording.h"

namespace {

int make(const char* path, long mib) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", path, sf_strerror(nullptr));
        return 1;
    }
    sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 37);
    for (long i = 0; i < mib; ++i) {
        if (sf_write_raw(file, chunk.data(), sf_count_t(chunk.size())) !=
            sf_count_t(chunk.size())) {
            std::fprintf(stderr, "%s: %s\n", path, sf_strerror(file));
            sf_close(file);
            return 1;
        }
    }
    return sf_close(file) == 0 ? 0 : 1;
}

int save(const char* from, const char* to) {
    const auto started = std::chrono::steady_clock::now();
    const auto result =
        velmora::platform::saveRecording(QFile::decodeName(from), QFile::decodeName(to), {});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (!result.ok) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(result.reason));
        return 1;
    }
    std::printf("%.3f\n", took.count());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "make") == 0) return make(argv[2], std::atol(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "save") == 0) return save(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s make PATH MIB | save FROM TO\n", argv[0]);
    return 2;
}
