#pragma once

#include <functional>

#include <QString>
#include <QStringList>

namespace velmora::platform {

// A save-file dialog: the file name is written before it is shown and read after it closed.
class FileDialog {
  public:
    virtual ~FileDialog() = default;
    virtual void setFileName(const QString& name) = 0;
    virtual QString fileName() const = 0;
    // True when the user confirmed a file, false when cancelled.
    virtual bool show() = 0;
};

// Message boxes shown over the main window.
class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    // A modal warning with one OK button; returns when the user closed it.
    virtual void warn(const QString& title, const QString& text) = 0;
    // A non-blocking information box with one OK button (确定). confirmed() runs when the user
    // presses that button, and only then: a box closed otherwise (Esc, its close button, the
    // program ending) runs nothing.
    virtual void inform(const QString& title, const QString& text,
                        std::function<void()> confirmed) = 0;
    // A modal question with the given buttons, first the one that goes ahead and last the one
    // that leaves everything as it is, which closing the box (Escape) also answers. Returns the
    // index of the button chosen.
    virtual int ask(const QString& title, const QString& text, const QStringList& buttons) = 0;
};

// A progress box over the main window for work that runs off the UI thread. It appears only
// when the work lasts longer than about half a second.
class ProgressDialogs {
  public:
    virtual ~ProgressDialogs() = default;
    // Starts showing progress from zero; cancelled() runs on the UI thread when the user
    // presses the cancel button. One box at a time: opening again replaces the last one.
    virtual void open(const QString& label, std::function<void()> cancelled) = 0;
    // Done so far, in thousandths.
    virtual void setValue(int permille) = 0;
    virtual void close() = 0;
};

}  // namespace velmora::platform
