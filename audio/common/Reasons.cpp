/*
 * Turns error codes, time limits and details into the sentences a user reads. Connection and
 * stream errors share one mapping, serverReason(), and both silence reasons write their seconds
 * through secondsText(). A failed launch joins the step that failed with the cause causeOf() finds
 * for its errno.
 */
#include "Reasons.h"

#include <pulse/def.h>
#include <pulse/error.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace velmora::audio {

QString secondsText(double seconds) {
    // Rounding comes first, and 'g' then drops trailing zeros: 2.0 reads "2" and 2.25 reads "2.3".
    // Twelve digits keep long times out of exponent notation.
    return QString::number(std::round(seconds * 10) / 10, 'g', 12);
}

QString serverReason(int error, bool wasReady) {
    switch (error) {
        case PA_ERR_NOENTITY:
            return QStringLiteral("没有可用的录音设备");
        case PA_ERR_KILLED:
            return QStringLiteral("声音服务器关闭了录音");
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_INVALIDSERVER:
            return QStringLiteral("连接不上声音服务器");
        default:
            // Once the connection was ready, the text leaves the error out; before that, the
            // server library's own words are added.
            return wasReady ? QStringLiteral("声音服务器断开了连接")
                            : QStringLiteral("连接不上声音服务器（%1）")
                                  .arg(QString::fromUtf8(pa_strerror(error)));
    }
}

QString streamReason(int error) {
    // Both codes have a case of their own in serverReason(), so the `true` does not affect the
    // text.
    return error == PA_ERR_NOENTITY || error == PA_ERR_KILLED ? serverReason(error, true)
                                                              : inputLostReason();
}

QString inputLostReason() { return QStringLiteral("录音输入断开了"); }

QString silentInputReason(std::chrono::milliseconds limit) {
    // Dividing by 1000.0 keeps the fraction: 2500 ms read as 2.5, where whole numbers would give
    // 2.
    return QStringLiteral("录音设备 %1 秒没有送来声音").arg(secondsText(limit.count() / 1000.0));
}

QString noFirstAudioReason(std::chrono::milliseconds limit) {
    return QStringLiteral("录音设备 %1 秒内没有送来声音").arg(secondsText(limit.count() / 1000.0));
}

QString diskReason(const QString& detail) {
    return QStringLiteral("无法写入磁盘（%1）").arg(detail);
}

QString busyReason() { return QStringLiteral("上一段录音还没有结束"); }

QString unsupportedFormatReason() { return QStringLiteral("不支持这种录音格式"); }

namespace {

// The causes a user can act on in words of their own; others as the C library words them.
QString causeOf(int error) {
    switch (error) {
        // An errno of 0 means none was told, and strerror(0) would read like a success.
        case 0:
            return QStringLiteral("原因不明");
        case EMFILE:
        case ENFILE:
            return QStringLiteral("打开的文件太多");
        case ENOMEM:
            return QStringLiteral("内存不足");
        case EAGAIN:
            return QStringLiteral("系统资源暂时不足");
        default:
            return QString::fromLocal8Bit(std::strerror(error));
    }
}

}  // namespace

QString launchReason(LaunchStep step, int error) {
    QString what;
    // No default here: a step added to LaunchStep needs its own case, or the text before the
    // bracket stays empty.
    switch (step) {
        case LaunchStep::Wakeup:
            what = QStringLiteral("录音无法创建唤醒通知");
            break;
        case LaunchStep::Mainloop:
            what = QStringLiteral("录音无法建立声音服务器的事件循环");
            break;
        case LaunchStep::Watch:
            what = QStringLiteral("录音无法监听唤醒通知");
            break;
        case LaunchStep::Thread:
            what = QStringLiteral("录音线程无法启动");
            break;
    }
    // One arg() call fills both places in a single pass, so a "%1" inside the cause is not
    // replaced.
    return QStringLiteral("%1（%2）").arg(what, causeOf(error));
}

}  // namespace velmora::audio
