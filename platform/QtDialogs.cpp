#include "QtDialogs.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

namespace velmora::platform {

namespace {

// A box whose only button is OK makes it the escape button too, so Esc would click it. Here Esc
// closes the box as its close button does, without confirming anything.
class InformationBox : public QMessageBox {
  public:
    InformationBox(const QString& title, const QString& text, QWidget* owner)
        : QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, owner) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) {
            close();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
};

}  // namespace

QtSaveDialog::QtSaveDialog(QWidget* owner) : owner_(owner) {}

QFileDialog* QtSaveDialog::dialog() {
    if (dialog_) return dialog_;
    dialog_ = new QFileDialog(owner_);
    dialog_->setObjectName(QStringLiteral("通用对话框"));
    dialog_->setOption(QFileDialog::DontUseNativeDialog);
    dialog_->setAcceptMode(QFileDialog::AcceptSave);
    dialog_->setFileMode(QFileDialog::AnyFile);
    dialog_->setNameFilter(QStringLiteral("录音文件(*.wav)"));
    dialog_->setDefaultSuffix(QStringLiteral("wav"));
    dialog_->setWindowModality(Qt::WindowModal);
    return dialog_;
}

// The dialog is a child of its owner, which deletes it.
QtSaveDialog::~QtSaveDialog() = default;

void QtSaveDialog::setFileName(const QString& name) { fileName_ = name; }

QString QtSaveDialog::fileName() const { return fileName_; }

bool QtSaveDialog::show() {
    QFileDialog* dialog = this->dialog();
    const QFileInfo proposed(fileName_);
    dialog->setDirectory(proposed.absolutePath());
    dialog->selectFile(proposed.fileName());
    if (dialog->exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog->selectedFiles();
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
                            std::function<void()> confirmed) {
    auto* box = new InformationBox(title, text, owner_);
    box->setObjectName(QStringLiteral("information"));
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not `finished`: that also comes when the box is closed by Esc, by its close button, or
    // because the program ends and closes every window.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [box, confirmed = std::move(confirmed)](QAbstractButton* button) {
                         if (button == box->button(QMessageBox::Ok) && confirmed) confirmed();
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
