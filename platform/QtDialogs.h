#pragma once

#include <memory>

#include <QPointer>

#include "Dialogs.h"

class QAbstractFileIconProvider;
class QFileDialog;
class QProgressDialog;
class QWidget;

namespace velmora::platform {

class ClosedByProgram;

// The save dialog for recordings: a filter for each type offered, the default suffix that of
// the chosen one, modal to its owner. Qt's own dialog rather than the desktop's, so it speaks the
// loaded translation. Made when first needed: building it reads the folder and the icon theme,
// which the window's start-up need not wait for.
class QtSaveDialog : public FileDialog {
  public:
    explicit QtSaveDialog(QWidget* owner);
    ~QtSaveDialog() override;

    void open(const QString& proposed, const QList<FileType>& types,
              std::function<void(const QString&)> answered) override;

    // The Qt dialog, made on the first call.
    QFileDialog* dialog();

  private:
    QWidget* owner_;
    QPointer<QFileDialog> dialog_;
    ClosedByProgram* ending_ = nullptr;  // a child of the dialog
    std::unique_ptr<QAbstractFileIconProvider> icons_;
    std::function<void(const QString&)> answered_;
    QList<FileType> types_;  // of the last open(), in the order of the dialog's filters
};

// Message boxes of Qt's, each modal to its owner but the information box. A text too long or too
// wide for the owner's screen is cut, with an ellipsis, so that the box and its buttons fit.
class QtMessageBoxes : public MessageBoxes {
  public:
    explicit QtMessageBoxes(QWidget* owner) : owner_(owner) {}

    void warn(const QString& title, const QString& text,
              std::function<void()> closed = {}) override;
    void inform(const QString& title, const QString& text,
                std::function<void()> confirmed) override;
    void ask(const QString& title, const QString& text, const QStringList& buttons,
             std::function<void(int)> answered) override;

  private:
    QWidget* owner_;
};

// A QProgressDialog, window-modal, with a 取消 button, shown after 500 ms; its title and
// accessible name are its label's text, its bar's accessible name 进度. The one box is kept
// and reused, so that closing it from a slot that its own setValue() let run (a modal progress
// dialog processes events there) never deletes it under itself.
class QtProgressDialogs : public ProgressDialogs {
  public:
    explicit QtProgressDialogs(QWidget* owner);
    ~QtProgressDialogs() override;

    void open(const QString& label, std::function<void()> cancelled) override;
    void setValue(int permille) override;
    void close() override;

    QProgressDialog* dialog() const { return dialog_; }

  private:
    QProgressDialog* dialog_;
    ClosedByProgram* ending_;  // a child of the dialog
    std::function<void()> cancelled_;
};

}  // namespace velmora::platform
