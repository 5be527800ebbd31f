#include "SaveFlow.h"

#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "storage/FileErrors.h"
#include "storage/SaveFormat.h"
#include "storage/SaveLocation.h"
#include "storage/SaveRecording.h"

namespace velmora::recording {

SaveFlow::SaveFlow(platform::FileDialog& saveDialog, platform::MessageBoxes& messages,
                   platform::ProgressDialogs& progress, QString baseDirectory, QObject* parent)
    : QObject(parent),
      saveDialog_(saveDialog),
      messages_(messages),
      progress_(progress),
      baseDirectory_(std::move(baseDirectory)) {
    // A copy under way when the program ends stops there, before the window and the rest are
    // taken down: the target stays as it was and the recording where it is.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { cancel_ = true; });
}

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
        const int error =
            ::unlink(QFile::encodeName(recording).constData()) == 0 || errno == ENOENT ? 0 : errno;
        keep.reset();
        QMetaObject::invokeMethod(
            this, [this, error] { removed(error); }, Qt::QueuedConnection);
    });
}

void SaveFlow::removed(int error) {
    worker_.join();
    if (error == 0) {
        emit discarded(std::exchange(recording_, QString()));
        return;
    }
    const QString folder = QFileInfo(recording_).absolutePath();
    messages_.warn(QStringLiteral("无法丢弃录音"),
                   QStringLiteral("录音没能从存放录音的文件夹“%1”删除：%2。\n"
                                  "它还留在那里，下次启动时会再问一次。")
                       .arg(folder, storage::fileErrorReason(error)),
                   [self = QPointer(this)] {
                       if (self) emit self->discarded(std::exchange(self->recording_, QString()));
                   });
}

// The types of file the dialog offers, WAV first.
QList<platform::FileType> SaveFlow::fileTypes() {
    QList<platform::FileType> types;
    for (const storage::SaveFileFormat& format : storage::saveFileFormats())
        types.append({format.filter, format.suffix});
    return types;
}

// The dialog proposes what the user chose last for this recording, after a cancel or a
// refusal, so that only what was wrong needs changing; else 1.wav in the base directory.
void SaveFlow::ask() {
    const QString proposed = target_.isEmpty()
                                 ? storage::fileInDirectory(baseDirectory_, QStringLiteral("1.wav"))
                                 : target_;
    saveDialog_.open(proposed, fileTypes(), [self = QPointer(this)](const QString& chosen) {
        if (self) self->answered(chosen);
    });
}

void SaveFlow::answered(const QString& chosen) {
    if (!busy()) return;
    if (chosen.isNull()) {
        target_.clear();
        if (discardOnCancel_) return removeInBackground();
        keep_.reset();
        emit cancelled(std::exchange(recording_, QString()));
        return;
    }
    target_ = chosen;
    // A name that names nothing, or a suffix that names no format, is told, never saved anyway.
    if (const std::optional<storage::NameRefusal> refusal = storage::refusalOf(chosen)) {
        storage::SaveResult refused{false, refusal->reason, {}, {}};
        refused.remedy = refusal->remedy;
        return failed(refused);
    }
    format_ = storage::saveFormatOf(chosen);
    copy();
}

void SaveFlow::copy() {
    cancel_ = false;
    cancelPressed_ = false;
    permille_ = 0;
    copying_ = true;
    progress_.open(QStringLiteral("正在保存…"), [this] {
        cancelPressed_ = true;
        cancel_ = true;
    });
    // Even a rename runs here: it first flushes the recording to disk.
    worker_ = std::thread([this, from = recording_, to = target_, &format = *format_,
                           keep = std::move(keep_)]() mutable {
        int shown = 0;
        const storage::SaveResult result = storage::saveRecording(
            from, to,
            [&](std::int64_t done, std::int64_t total) {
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
            },
            format);
        if (result.ok) keep.reset();
        QMetaObject::invokeMethod(
            this, [this, result, keep] { copied(result, keep); }, Qt::QueuedConnection);
    });
}

void SaveFlow::showProgress() {
    progressPosted_ = false;
    if (copying_) progress_.setValue(permille_);
}

void SaveFlow::savedAt() {
    const QString recording = std::exchange(recording_, QString());
    emit saved(recording, std::exchange(target_, QString()));
}

void SaveFlow::copied(const storage::SaveResult& result, std::shared_ptr<void> keep) {
    // The thread has nothing left to do but end.
    worker_.join();
    copying_ = false;
    progress_.close();
    if (result.ok) {
        if (!result.stayed.isEmpty()) {
            // Saved, but still in the folder, where the next start finds it: the user is told
            // why before the next question comes.
            messages_.warn(
                QStringLiteral("录音已保存"),
                QStringLiteral("录音已保存到“%1”。\n但存放录音的文件夹“%2”不让删除它（%3），"
                               "下次启动时还会问到这段录音。")
                    .arg(target_, QFileInfo(recording_).absolutePath(), result.stayed),
                [self = QPointer(this)] {
                    if (self) self->savedAt();
                });
            return;
        }
        // A 取消 that came once the file was in place cancels nothing: the user is told that it
        // is saved, beside the window, whose path box shows where.
        if (cancelPressed_)
            messages_.inform(QStringLiteral("录音已保存"),
                             QStringLiteral("取消之前，录音已经保存到“%1”。").arg(target_), {});
        return savedAt();
    }
    keep_ = std::move(keep);
    // A cancel from the progress box is the user's own: the dialog comes back as they left it,
    // with nothing to tell. One the program's end made is no answer: the recording stays where
    // it is, for the next start to offer.
    if (result.cancelled) {
        if (cancelPressed_) ask();
        return;
    }
    failed(result);
}

void SaveFlow::failed(const storage::SaveResult& result) {
    // Where the recordings folder is at fault, nothing the dialog offers would help: the user is
    // told which folder it is, and that the recording is still there to try again. Otherwise the
    // text says what to change.
    if (!result.folder.isEmpty()) {
        warnThenAsk(QStringLiteral("录音没能保存：存放录音的文件夹“%1”出了问题（%2）。\n"
                                   "录音还在那里，可以再试一次。")
                        .arg(result.folder, result.reason));
        return;
    }
    QString remedy;
    switch (result.remedy) {
        case storage::SaveRemedy::Place:
            remedy = QStringLiteral("请另选一个位置。");
            break;
        case storage::SaveRemedy::Name:
            remedy = QStringLiteral("请另选一个文件名。");
            break;
        case storage::SaveRemedy::Type:
            remedy = QStringLiteral("请另选一种文件类型。");
            break;
    }
    warnThenAsk(QStringLiteral("录音没能保存到“%1”：%2。\n%3").arg(target_, result.reason, remedy));
}

void SaveFlow::warnThenAsk(const QString& text) {
    messages_.warn(QStringLiteral("保存失败"), text, [self = QPointer(this)] {
        if (self) self->ask();
    });
}

}  // namespace velmora::recording
