#pragma once

// A folder that takes no writes, as a disk that the kernel remounted read-only after errors: the
// folder bound onto itself, read-only, in a mount namespace of the test's own. Root only; call
// preparePrivateMounts() first in main(), while the process has a single thread, so that the
// mounts stay inside this process and go with it.

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <optional>

#include <QFile>
#include <QString>

#include "SaveFiles.h"

namespace velmora::test {

inline bool& inPrivateMounts() {
    static bool inside = false;
    return inside;
}

inline void preparePrivateMounts() {
    inPrivateMounts() = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

class ScopedReadOnly {
  public:
    explicit ScopedReadOnly(const QString& folder) : folder_(QFile::encodeName(folder)) {
        if (!inPrivateMounts()) return;
        bound_ = ::mount(folder_.constData(), folder_.constData(), nullptr, MS_BIND, nullptr) == 0;
        set_ = bound_ && ::mount(nullptr, folder_.constData(), nullptr,
                                 MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    ~ScopedReadOnly() {
        if (bound_) ::umount2(folder_.constData(), MNT_DETACH);
    }
    ScopedReadOnly(const ScopedReadOnly&) = delete;
    ScopedReadOnly& operator=(const ScopedReadOnly&) = delete;

    bool set() const { return set_; }

  private:
    QByteArray folder_;
    bool bound_ = false;
    bool set_ = false;
};

// A folder that lets no file go, for the life of a scope: read-only, or immutable.
class ScopedStuckFolder {
  public:
    ScopedStuckFolder(const QString& folder, bool readOnly) : readOnly_(readOnly) {
        if (readOnly)
            mounted_.emplace(folder);
        else
            immutable_.emplace(folder);
    }
    bool set() const { return readOnly_ ? mounted_->set() : immutable_->set(); }
    // Why it could not be made so.
    const char* whyNot() const {
        return readOnly_ ? "needs root, for a read-only mount"
                         : "needs root and a file system with immutable folders";
    }

  private:
    bool readOnly_;
    std::optional<ScopedReadOnly> mounted_;
    std::optional<ScopedImmutable> immutable_;
};

}  // namespace velmora::test
