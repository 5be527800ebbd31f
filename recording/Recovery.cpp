#include "Recovery.h"

#include <cmath>

#include <QPointer>

namespace velmora::recording {

namespace {
const QString kSave = QStringLiteral("保存…");
const QString kDiscard = QStringLiteral("丢弃");
const QString kLater = QStringLiteral("以后再说");
}  // namespace

QString lengthText(double seconds) {
    const long long total = std::isfinite(seconds) && seconds > 0 ? std::llround(seconds) : 0;
    const long long hours = total / 3600, minutes = total / 60 % 60, rest = total % 60;
    const auto two = [](long long n) {
        return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
    };
    if (hours > 0)
        return QStringLiteral("%1 小时 %2 分 %3 秒").arg(hours).arg(two(minutes), two(rest));
    if (minutes > 0) return QStringLiteral("%1 分 %2 秒").arg(minutes).arg(two(rest));
    return QStringLiteral("%1 秒").arg(rest);
}

QString leftoverQuestion(double seconds, const QDateTime& created, const QString& stuck,
                         const QString& stuckReason) {
    const QString when =
        created.isValid()
            ? QStringLiteral("，录制于 %1")
                  .arg(created.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")))
            : QString();
    const QString text = QStringLiteral("上次有一段录音没有保存：\n长度 %1%2。\n要保存它吗？")
                             .arg(lengthText(seconds), when);
    if (stuck.isEmpty()) return text;
    return text + QStringLiteral(
                      "\n（存放录音的文件夹“%1”不让删除文件（%2），这段录音丢弃不了；"
                      "保存…会把它复制出来。）")
                      .arg(stuck, stuckReason);
}

Recovery::Recovery(SaveFlow& flow, platform::MessageBoxes& messages, QObject* parent)
    : QObject(parent), flow_(flow), messages_(messages) {
    connect(&flow_, &SaveFlow::saved, this,
            [this](const QString& recording, const QString&) { flowEnded(recording); });
    connect(&flow_, &SaveFlow::cancelled, this, &Recovery::flowEnded);
    connect(&flow_, &SaveFlow::discarded, this, &Recovery::flowEnded);
}

void Recovery::offer(std::vector<storage::LeftoverRecording> leftovers) {
    for (auto& leftover : leftovers) waiting_.push_back(std::move(leftover));
    offering_ = true;
    askLater();
}

// Each question starts from the event loop, not from inside the last answer or its save.
void Recovery::askLater() {
    QMetaObject::invokeMethod(this, &Recovery::next, Qt::QueuedConnection);
}

// While the flow saves anything, ours or the session's, the next question waits for it.
void Recovery::next() {
    if (!offering_ || !saving_.isEmpty() || asked_.file || flow_.busy()) return;
    if (waiting_.empty()) {
        offering_ = false;
        emit done();
        return;
    }
    asked_ = std::move(waiting_.front());
    waiting_.pop_front();
    if (!asked_.file) return askLater();
    messages_.ask(
        QStringLiteral("发现未保存的录音"),
        leftoverQuestion(asked_.seconds, asked_.created, asked_.stuck, asked_.stuckReason),
        {kSave, kDiscard, kLater}, [self = QPointer(this)](int answer) {
            if (self) self->answered(answer);
        });
}

void Recovery::answered(int answer) {
    storage::LeftoverRecording leftover = std::exchange(asked_, {});
    if (!leftover.file) return;
    if ((answer == 0 || answer == 1) && flow_.busy()) {
        // The flow took a recording of the session's meanwhile: asked again once it is free.
        waiting_.push_front(std::move(leftover));
        return;
    }
    if (answer == 0 || answer == 1) {
        // The flow alone holds the locked file until the recording is saved or gone: a discard
        // lets it go on its own thread, which a second holder here could undo. Cancelling the
        // save dialog keeps a recovered recording for the next start, unlike a new one: it was
        // offered again because it matters, and keeping it loses nothing.
        const QString path = leftover.file->path;
        saving_ = path;
        std::shared_ptr<storage::RecordingFile> held(std::move(leftover.file));
        const bool taken =
            answer == 0 ? flow_.start(path, std::move(held)) : flow_.discard(path, std::move(held));
        if (taken) return;
        saving_.clear();
    }
    // Otherwise the file stays, unlocked once `leftover` goes, for the next start.
    askLater();
}

void Recovery::flowEnded(const QString& recording) {
    if (recording == saving_) saving_.clear();
    askLater();
}

}  // namespace velmora::recording
