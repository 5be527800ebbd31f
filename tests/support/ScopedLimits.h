#pragma once

// Scoped changes to this process's environment and limits.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QByteArray>
#include <QtGlobal>

namespace velmora::test {

// Sets an environment variable for the life of a scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() { had_ ? qputenv(name_, old_) : qunsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Lets files of this process grow to `bytes` at most, writes past it failing with EFBIG as they
// would with ENOSPC on a full disk, for the life of a scope.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    sighandler_t oldHandler_;
};

// Lets this process open descriptors only below the lowest one free now, plus `spare`, for the
// life of a scope: the next opens fail with EMFILE, as at the descriptor limit.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(int spare) {
        getrlimit(RLIMIT_NOFILE, &old_);
        const int lowest = ::dup(0);
        ::close(lowest);
        rlimit limit = old_;
        limit.rlim_cur = rlim_t(lowest + spare);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &old_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  private:
    rlimit old_{};
};

}  // namespace velmora::test
