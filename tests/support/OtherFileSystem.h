#pragma once

// A folder on another file system than the temporary folder, for the tests of the copy that a
// save falls back to between file systems: /dev/shm or the build folder where either is another
// file system; else, as root, a small tmpfs mounted in a mount namespace of the test's own,
// which goes with the process. Call prepareOtherFileSystem() first in main(): a process joins a
// new mount namespace only while it has a single thread. A case that needs the folder starts
// with VELMORA_NEEDS_OTHER_FILE_SYSTEM(), which skips that case alone where there is none.

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <QTest>

namespace velmora::test {

inline std::string& otherFileSystemFolder() {
    static std::string folder;
    return folder;
}
inline std::string& noOtherFileSystem() {
    static std::string why;
    return why;
}

inline bool sameFileSystem(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

inline void prepareOtherFileSystem() {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string temp = tmpdir && *tmpdir ? tmpdir : "/tmp";
    char exe[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string build =
        length > 0 ? std::string(exe, std::size_t(length)).substr(0, std::string(exe).rfind('/'))
                   : std::string(".");
    for (const std::string& candidate : {std::string("/dev/shm"), build}) {
        if (::access(candidate.c_str(), W_OK) == 0 && !sameFileSystem(candidate, temp)) {
            otherFileSystemFolder() = candidate;
            return;
        }
    }
    const std::string mountPoint = build + "/other-file-system";
    if (::geteuid() != 0) {
        noOtherFileSystem() =
            "the temporary folder, /dev/shm and the build folder share one file "
            "system, and only root could mount another";
        return;
    }
    ::mkdir(mountPoint.c_str(), 0755);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("velmora-test", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=512m,mode=0755") != 0) {
        noOtherFileSystem() =
            std::string("no tmpfs could be mounted for the test: ") + std::strerror(errno);
        return;
    }
    otherFileSystemFolder() = mountPoint;
}

}  // namespace velmora::test

#define VELMORA_NEEDS_OTHER_FILE_SYSTEM()                      \
    do {                                                       \
        if (velmora::test::otherFileSystemFolder().empty())    \
            QSKIP(velmora::test::noOtherFileSystem().c_str()); \
    } while (false)
