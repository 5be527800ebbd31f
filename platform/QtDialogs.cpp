#include "QtDialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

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

int QtMessageBoxes::ask(const QString& title, const QString& text, const QStringList& buttons) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, owner_);
    box.setObjectName(QStringLiteral("question"));
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::WindowModal);
    QList<QAbstractButton*> added;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const auto role = i == 0                    ? QMessageBox::AcceptRole
                          : i == buttons.size() - 1 ? QMessageBox::RejectRole
                                                    : QMessageBox::DestructiveRole;
        added << box.addButton(buttons[i], role);
    }
    if (!added.isEmpty()) {
        box.setDefaultButton(static_cast<QPushButton*>(added.first()));
        box.setEscapeButton(added.last());
    }
    box.exec();
    const qsizetype chosen = added.indexOf(box.clickedButton());
    return int(chosen >= 0 ? chosen : added.size() - 1);
}

QtProgressDialogs::QtProgressDialogs(QWidget* owner) : dialog_(new QProgressDialog(owner)) {
    dialog_->setObjectName(QStringLiteral("progress"));
    dialog_->setCancelButtonText(QStringLiteral("取消"));
    dialog_->setRange(0, 1000);
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setMinimumDuration(500);
    dialog_->setAutoReset(false);
    dialog_->setAutoClose(false);
    // A new QProgressDialog shows itself after the minimum duration even when nobody opened it.
    dialog_->reset();
    dialog_->hide();
    QObject::connect(dialog_, &QProgressDialog::canceled, dialog_, [this] {
        if (cancelled_) cancelled_();
    });
}

// The dialog is a child of its owner, which deletes it.
QtProgressDialogs::~QtProgressDialogs() = default;

void QtProgressDialogs::open(const QString& label, std::function<void()> cancelled) {
    cancelled_ = std::move(cancelled);
    dialog_->reset();
    dialog_->setLabelText(label);
    // The first value starts the clock of the minimum duration.
    dialog_->setValue(0);
}

void QtProgressDialogs::setValue(int permille) {
    if (cancelled_ && !dialog_->wasCanceled()) dialog_->setValue(permille);
}

void QtProgressDialogs::close() {
    cancelled_ = nullptr;
    dialog_->reset();
    dialog_->hide();
}

}  // namespace velmora::platform
