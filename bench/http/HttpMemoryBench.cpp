// One GET on a thread of its own, as the update check makes it, with this process's resident
// memory before it, after it and, for libcurl, after the library was unloaded again; and the
// libraries of HTTP and TLS still mapped at the end. Prints key=value figures for
// bench/http_memory.sh.
//   velmora_http_bench_qt URL      Qt's network access, linked into this process
//   velmora_http_bench_curl URL    libcurl in a module loaded for the request and unloaded after
//   velmora_http_bench_helper URL  Qt's network access in velmora-fetch, as the program does it

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <QCoreApplication>

#if defined(VELMORA_BENCH_QT)
#include "update/QtHttpReader.h"
#elif defined(VELMORA_BENCH_HELPER)
#include "update/ProcessHttpReader.h"
#else
#include <dlfcn.h>
#endif

namespace {

long statusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

// The mapped libraries whose names say HTTP or TLS.
std::string networkLibraries() {
    std::ifstream maps("/proc/self/maps");
    std::string found;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.rfind('/');
        if (slash == std::string::npos) continue;
        const std::string name = line.substr(slash + 1);
        const bool network =
            name.find("libcurl") != std::string::npos || name.find("ssl") != std::string::npos ||
            name.find("crypto") != std::string::npos || name.find("gnutls") != std::string::npos ||
            name.find("Network") != std::string::npos ||
            name.find("tlsbackend") != std::string::npos;
        if (network && found.find(name) == std::string::npos)
            found += (found.empty() ? "" : ",") + name;
    }
    return found.empty() ? "none" : found;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const long before = statusKib("VmRSS:");
    long bytes = -1, during = -1;
    const auto started = std::chrono::steady_clock::now();
    std::thread([&] {
#if defined(VELMORA_BENCH_QT) || defined(VELMORA_BENCH_HELPER)
#if defined(VELMORA_BENCH_QT)
        velmora::update::QtHttpReader reader;
#else
        velmora::update::ProcessHttpReader reader(QStringLiteral(VELMORA_FETCH_HELPER));
#endif
        const auto body = reader.get(QString::fromStdString(url));
        bytes = body ? body->size() : -1;
        during = statusKib("VmRSS:");
#else
        void* module = ::dlopen(VELMORA_BENCH_CURL_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!module) return;
        using Fetch = long (*)(const char*);
        if (auto fetch = reinterpret_cast<Fetch>(::dlsym(module, "velmora_bench_fetch"))) {
            bytes = fetch(url.c_str());
        }
        during = statusKib("VmRSS:");
        ::dlclose(module);
#endif
    }).join();
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    std::printf(
        "bytes=%ld fetch_ms=%.1f rss_before_kib=%ld rss_after_fetch_kib=%ld "
        "rss_end_kib=%ld still_mapped=%s\n",
        bytes, ms.count(), before, during, statusKib("VmRSS:"), networkLibraries().c_str());
    return bytes >= 0 ? 0 : 1;
}
