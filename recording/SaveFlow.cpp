#include "SaveFlow.h"

#include <QFile>

#include "storage/SaveLocation.h"
#include "storage/SaveRecording.h"

namespace velmora::recording {

SaveFlow::SaveFlow(platform::FileDialog& saveDialog, platform::MessageBoxes& messages,
                   platform::ProgressDialogs& progress, QString baseDirectory, QObject* parent)
    : QObject(parent),
      saveDialog_(saveDialog),
      messages_(messages),
      progress_(progress),
      baseDirectory_(std::move(baseDirectory)) {}

SaveFlow::~SaveFlow() {
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
}

bool SaveFlow::start(const QString& recording, std::shared_ptr<void> keep, bool discardOnCancel) {
    if (busy() || recording.isEmpty()) return false;
    recording_ = recording;
    keep_ = std::move(keep);
    discardOnCancel_ = discardOnCancel;
    ask();
    return true;
}

bool SaveFlow::discard(const QString& recording, std::shared_ptr<void> keep) {
    if (busy() || recording.isEmpty()) return false;
    recording_ = recording;
    keep_ = std::move(keep);
    removeInBackground();
    return true;
}

void SaveFlow::removeInBackground() {
    worker_ = std::thread([this, recording = recording_, keep = std::move(keep_)]() mutable {
        QFile::remove(recording);
        keep.reset();
        QMetaObject::invokeMethod(
            this,
            [this] {
                worker_.join();
                emit discarded(std::exchange(recording_, QString()));
            },
            Qt::QueuedConnection);
    });
}

void SaveFlow::ask() {
    saveDialog_.setFileName(storage::fileInDirectory(baseDirectory_, QStringLiteral("1.wav")));
    if (!saveDialog_.show()) {
        if (discardOnCancel_) return removeInBackground();
        const QString recording = std::exchange(recording_, QString());
        emit cancelled(recording);
        keep_.reset();
        return;
    }
    target_ = saveDialog_.fileName();
    copy();
}

void SaveFlow::copy() {
    cancel_ = false;
    permille_ = 0;
    copying_ = true;
    progress_.open(QStringLiteral("正在保存…"), [this] { cancel_ = true; });
    // Even a rename runs here: it first flushes the recording to disk.
    worker_ =
        std::thread([this, from = recording_, to = target_, keep = std::move(keep_)]() mutable {
            int shown = 0;
            const storage::SaveResult result =
                storage::saveRecording(from, to, [&](std::int64_t done, std::int64_t total) {
                    const int permille = total > 0 ? int(done * 1000 / total) : 1000;
                    if (permille != shown) {
                        shown = permille;
                        permille_ = permille;
                        // One update on its way at a time; it shows the latest value.
                        if (!progressPosted_.exchange(true))
                            QMetaObject::invokeMethod(this, &SaveFlow::showProgress,
                                                      Qt::QueuedConnection);
                    }
                    return !cancel_;
                });
            if (result.ok) keep.reset();
            QMetaObject::invokeMethod(
                this, [this, result, keep] { copied(result, keep); }, Qt::QueuedConnection);
        });
}

void SaveFlow::showProgress() {
    progressPosted_ = false;
    if (copying_) progress_.setValue(permille_);
}

void SaveFlow::copied(const storage::SaveResult& result, std::shared_ptr<void> keep) {
    // The thread has nothing left to do but end.
    worker_.join();
    copying_ = false;
    progress_.close();
    if (result.ok) {
        const QString recording = std::exchange(recording_, QString());
        emit saved(recording, target_);
        return;
    }
    keep_ = std::move(keep);
    messages_.warn(
        QStringLiteral("保存失败"),
        QStringLiteral("录音没能保存到“%1”：%2。\n请另选一个位置。").arg(target_, result.reason));
    ask();
}

}  // namespace velmora::recording
