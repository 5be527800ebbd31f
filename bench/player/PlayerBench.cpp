// Plays one file with the real player for a while and prints the process's resident memory.
//   velmora_player_bench FILE SECONDS

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <QString>

#include "audio/playback/PulsePlayer.h"

namespace {

// A "VmRSS:"-style line of /proc/self/status, in KiB.
long statusKib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE SECONDS\n", argv[0]);
        return 2;
    }
    const auto duration = std::chrono::duration<double>(std::stod(argv[2]));
    velmora::audio::PulsePlayer player;
    const long before = statusKib("VmRSS:");

    const auto start = std::chrono::steady_clock::now();
    player.play(QString::fromLocal8Bit(argv[1]));
    // After a second the stream is up and its buffer full: what grows later grows with length.
    long settled = -1, peak = 0, rss = 0;
    while (std::chrono::steady_clock::now() - start < duration) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        rss = statusKib("VmRSS:");
        peak = std::max(peak, rss);
        if (settled < 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(1)) {
            settled = rss;
        }
    }
    std::printf(
        "rss_before_play_kib=%ld rss_at_1s_kib=%ld rss_peak_kib=%ld rss_end_kib=%ld "
        "growth_after_1s_kib=%ld\n",
        before, settled, peak, rss, rss - settled);
    return 0;
}
