// velmora-fetch URL CONNECT_TIMEOUT_MS TOTAL_TIMEOUT_MS: the body of an HTTP GET of URL on
// standard output and exit 0, or nothing and exit 1 when the request fails. The update check runs
// it for each request (ProcessHttpReader), so that the network library never loads into the
// window's process.

#include <cstdio>

#include <signal.h>
#include <sys/prctl.h>

#include <QCoreApplication>

#include "update/QtHttpReader.h"

int main(int argc, char** argv) {
    // No request outlives the program that asked for it, even one killed outright.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    QCoreApplication app(argc, argv);
    bool connectOk = false, totalOk = false;
    const QStringList args = QCoreApplication::arguments();
    const long connectMs = args.size() == 4 ? args[2].toLong(&connectOk) : 0;
    const long totalMs = args.size() == 4 ? args[3].toLong(&totalOk) : 0;
    if (!connectOk || !totalOk || connectMs <= 0 || totalMs <= 0) {
        std::fprintf(stderr, "usage: velmora-fetch URL CONNECT_TIMEOUT_MS TOTAL_TIMEOUT_MS\n");
        return 2;
    }
    const auto body = velmora::update::QtHttpReader(std::chrono::milliseconds(connectMs),
                                                    std::chrono::milliseconds(totalMs))
                          .get(args[1]);
    if (!body) return 1;
    const bool written = std::fwrite(body->constData(), 1, std::size_t(body->size()), stdout) ==
                             std::size_t(body->size()) &&
                         std::fflush(stdout) == 0;
    return written ? 0 : 1;
}
