// The words the recorder gives for what went wrong: seconds as a reason writes them, the limits
// they name from the constants that set them, and the cause of a thread that could not start.

#include <cerrno>

#include <QTest>

#include "audio/common/Reasons.h"
#include "audio/recorder/PulseRecorder.h"
#include "support/TestMain.h"

using namespace velmora::audio;

class ReasonsTest : public QObject {
    Q_OBJECT

  private slots:
    void secondsToATenth_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 2.0 << "2";
        QTest::newRow("a tenth") << 4.7 << "4.7";
        QTest::newRow("rounded") << 4.66 << "4.7";
        QTest::newRow("rounded to whole") << 1.96 << "2";
    }
    void secondsToATenth() {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(secondsText(seconds), text);
    }

    // The limits a reason names are the ones the recorder keeps.
    void limitsAreNamedFromTheirConstants() {
        QCOMPARE(noFirstAudioReason(std::chrono::milliseconds(PulseRecorder::kStartTimeoutMs)),
                 QStringLiteral("录音设备 5 秒内没有送来声音"));
        QCOMPARE(silentInputReason(std::chrono::milliseconds(4000)),
                 QStringLiteral("录音设备 4 秒没有送来声音"));
    }

    void aThreadThatCouldNotStartSaysWhy_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no descriptor left for the wake-up")
            << int(LaunchStep::Wakeup) << EMFILE << "录音无法创建唤醒通知（打开的文件太多）";
        QTest::newRow("none left in the system")
            << int(LaunchStep::Mainloop) << ENFILE
            << "录音无法建立声音服务器的事件循环（打开的文件太多）";
        QTest::newRow("no memory for the thread")
            << int(LaunchStep::Thread) << EAGAIN << "录音线程无法启动（系统资源暂时不足）";
        QTest::newRow("no cause told")
            << int(LaunchStep::Watch) << 0 << "录音无法监听唤醒通知（原因不明）";
    }
    void aThreadThatCouldNotStartSaysWhy() {
        QFETCH(int, step);
        QFETCH(int, error);
        QFETCH(QString, reason);
        QCOMPARE(launchReason(LaunchStep(step), error), reason);
    }
};

VELMORA_GUILESS_TEST_MAIN(ReasonsTest)
#include "ReasonsTest.moc"
