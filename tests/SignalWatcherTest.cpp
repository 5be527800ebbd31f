// The termination signals as a Qt signal: raised on any thread, received on the watcher's.

#include <csignal>
#include <thread>

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "platform/SignalWatcher.h"
#include "support/TestMain.h"

using velmora::platform::SignalWatcher;

class SignalWatcherTest : public QObject {
    Q_OBJECT

    // The blocked, ignored and caught signals of a program started now.
    static QByteArray childSignalState() {
        QProcess child;
        child.start(QStringLiteral("grep"),
                    {QStringLiteral("-E"), QStringLiteral("^Sig(Blk|Ign|Cgt)"),
                     QStringLiteral("/proc/self/status")});
        if (!child.waitForFinished(10000)) return {};
        return child.readAllStandardOutput();
    }

    static void (*handlerOf(int signal))(int) {
        struct sigaction action = {};
        sigaction(signal, nullptr, &action);
        return action.sa_handler;
    }

  private slots:
    void eachSignalArrivesOnceOnTheWatchersThread_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("fromAnotherThread");
        for (const auto& [name, number] :
             {std::pair{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}}) {
            QTest::addRow("%s", name) << number << false;
            QTest::addRow("%s on another thread", name) << number << true;
        }
    }

    void eachSignalArrivesOnceOnTheWatchersThread() {
        QFETCH(int, signal);
        QFETCH(bool, fromAnotherThread);
        SignalWatcher watcher;
        QVERIFY(watcher.isWatching());
        QList<QThread*> threads;
        connect(&watcher, &SignalWatcher::received, this,
                [&threads] { threads << QThread::currentThread(); });
        QSignalSpy received(&watcher, &SignalWatcher::received);
        if (fromAnotherThread) {
            std::thread([signal] { std::raise(signal); }).join();
        } else {
            std::raise(signal);
        }
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toInt(), signal);
        QCOMPARE(threads, QList<QThread*>{QThread::currentThread()});
        QTest::qWait(20);
        QCOMPARE(received.size(), 1);
    }

    // The browser is started from this process: it must get the signals as it would otherwise.
    void programsStartedMeanwhileGetTheUsualSignals() {
        const QByteArray before = childSignalState();
        SignalWatcher watcher;
        QVERIFY(watcher.isWatching());
        const QByteArray during = childSignalState();
        QVERIFY(!during.isEmpty());
        QCOMPARE(during, before);
    }

    void theHandlersBeforeComeBackAfterwards() {
        std::signal(SIGHUP, SIG_IGN);
        {
            SignalWatcher watcher;
            QVERIFY(watcher.isWatching());
            QVERIFY(handlerOf(SIGHUP) != SIG_IGN);
            const auto own = handlerOf(SIGHUP);
            // One at a time: the second leaves the first alone.
            QTest::ignoreMessage(QtWarningMsg, "signals not watched: another watcher has them");
            SignalWatcher second;
            QVERIFY(!second.isWatching());
            QVERIFY(handlerOf(SIGHUP) == own);
        }
        QVERIFY(handlerOf(SIGHUP) == SIG_IGN);
        std::signal(SIGHUP, SIG_DFL);
    }

    // A signal that takes no handler (SIGKILL) leaves every signal as it was, the ones set before
    // it too, and says so; the next watcher can watch.
    void aRefusedHandlerWatchesNothing() {
        std::signal(SIGTERM, SIG_IGN);
        {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("signal 9 takes no handler: Invalid argument"));
            SignalWatcher watcher({SIGTERM, SIGKILL});
            QVERIFY(!watcher.isWatching());
            QVERIFY(handlerOf(SIGTERM) == SIG_IGN);
        }
        QVERIFY(handlerOf(SIGTERM) == SIG_IGN);
        std::signal(SIGTERM, SIG_DFL);
        SignalWatcher next;
        QVERIFY(next.isWatching());
    }
};

VELMORA_GUILESS_TEST_MAIN(SignalWatcherTest)
#include "SignalWatcherTest.moc"
