#pragma once

// A PulseAudio server of a test's own, on a socket in a folder of the test's, which the test may
// take away, hold still or starve without touching the suite's server.

#include <signal.h>

#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include "support/ScopedLimits.h"
#include "support/SoundServer.h"

namespace velmora::test {

// A PulseAudio server of a test's own, which it may take away or starve.
class PrivateSoundServer {
  public:
    // `modules` are loaded after the protocol module, one --load each.
    PrivateSoundServer(const QString& dir, const QStringList& modules)
        : socket_(dir + QStringLiteral("/socket")) {
        QDir().mkpath(dir);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
        env.insert(QStringLiteral("HOME"), dir);
        env.insert(QStringLiteral("PULSE_COOKIE"), dir + QStringLiteral("/cookie"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("PULSE_SERVER"));
        process_.setProcessEnvironment(env);
        process_.setStandardErrorFile(QProcess::nullDevice());
        QStringList arguments{QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                              QStringLiteral("--exit-idle-time=-1"),
                              QStringLiteral("--use-pid-file=no"),
                              QStringLiteral("--load=module-native-protocol-unix "
                                             "auth-anonymous=1 socket=") +
                                  socket_};
        for (const QString& module : modules) arguments << QStringLiteral("--load=") + module;
        process_.start(QStringLiteral("pulseaudio"), arguments);
        started_ = process_.waitForStarted() && QTest::qWaitFor(
                                                    [&] {
                                                        ScopedEnv here("PULSE_SERVER", address());
                                                        return pactl({QStringLiteral("info")}).ok();
                                                    },
                                                    10000);
    }
    ~PrivateSoundServer() { kill(); }

    bool started() const { return started_; }
    QByteArray address() const { return "unix:" + QFile::encodeName(socket_); }
    // Holds the server still, as a process that stopped answering, and lets it go on.
    void pause() { ::kill(pid_t(process_.processId()), SIGSTOP); }
    void resume() { ::kill(pid_t(process_.processId()), SIGCONT); }
    void kill() {
        process_.kill();
        process_.waitForFinished();
    }

  private:
    QString socket_;
    QProcess process_;
    bool started_ = false;
};

}  // namespace velmora::test
