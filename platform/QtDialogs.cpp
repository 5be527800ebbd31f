#include "QtDialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace velmora::platform {

QtSaveDialog::QtSaveDialog(QWidget* owner) : dialog_(new QFileDialog(owner)) {
    dialog_->setObjectName(QStringLiteral("通用对话框"));
    dialog_->setOption(QFileDialog::DontUseNativeDialog);
    dialog_->setAcceptMode(QFileDialog::AcceptSave);
    dialog_->setFileMode(QFileDialog::AnyFile);
    dialog_->setNameFilter(QStringLiteral("录音文件(*.wav)"));
    dialog_->setDefaultSuffix(QStringLiteral("wav"));
    dialog_->setWindowModality(Qt::WindowModal);
}

// The dialog is a child of its owner, which deletes it.
QtSaveDialog::~QtSaveDialog() = default;

void QtSaveDialog::setFileName(const QString& name) { fileName_ = name; }

QString QtSaveDialog::fileName() const { return fileName_; }

bool QtSaveDialog::show() {
    const QFileInfo proposed(fileName_);
    dialog_->setDirectory(proposed.absolutePath());
    dialog_->selectFile(proposed.fileName());
    if (dialog_->exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog_->selectedFiles();
    if (chosen.isEmpty()) return false;
    fileName_ = QDir::toNativeSeparators(chosen.first());
    return true;
}

void QtMessageBoxes::warn(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, owner_);
    box.setObjectName(QStringLiteral("warning"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void QtMessageBoxes::inform(const QString& title, const QString& text,
                            std::function<void()> closed) {
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, owner_);
    box->setObjectName(QStringLiteral("information"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] {
        if (closed) closed();
    });
    box->show();
}

}  // namespace velmora::platform
