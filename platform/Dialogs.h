#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>

namespace velmora::platform {

// Every box here opens and returns at once; what the user answers comes back through a callback
// from the event loop. A box that closes because the program ends (its window closes, a signal
// ends the run) answers nothing: only the user gives an answer, so nothing is taken for a cancel
// that the user never chose.

// A kind of file the save dialog offers: its filter as shown, "录音文件(*.wav)", and the suffix
// of its files (without the dot).
struct FileType {
    QString filter;
    QString suffix;

    friend bool operator==(const FileType&, const FileType&) = default;
};

// The save-file dialog, modal to its owner.
class FileDialog {
  public:
    virtual ~FileDialog() = default;
    // Opens the dialog proposing the file `proposed` and offering `types`, the one of the
    // proposed file's suffix chosen (else the first). A name typed without a suffix gets the
    // chosen type's. `answered` runs once the user confirmed a file, with its path, or cancelled
    // (取消, Esc, the dialog's close button), with a null string.
    virtual void open(const QString& proposed, const QList<FileType>& types,
                      std::function<void(const QString& chosen)> answered) = 0;
};

// Message boxes shown over the main window.
class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    // A warning with one OK button, modal to the window. `closed` runs once the user closed it
    // (OK, Esc, its close button).
    virtual void warn(const QString& title, const QString& text,
                      std::function<void()> closed = {}) = 0;
    // A non-blocking information box with one OK button (确定). confirmed() runs when the user
    // presses that button, and only then: a box closed otherwise (Esc, its close button, the
    // program ending) runs nothing.
    virtual void inform(const QString& title, const QString& text,
                        std::function<void()> confirmed) = 0;
    // A question with the given buttons, modal to the window: first the one that goes ahead and
    // last the one that leaves everything as it is, which closing the box (Esc, its close button)
    // also answers. `answered` runs with the index of the button chosen.
    virtual void ask(const QString& title, const QString& text, const QStringList& buttons,
                     std::function<void(int)> answered) = 0;
};

// A progress box over the main window for work that runs off the UI thread. It appears only
// when the work lasts longer than about half a second.
class ProgressDialogs {
  public:
    virtual ~ProgressDialogs() = default;
    // Starts showing progress from zero; cancelled() runs on the UI thread when the user presses
    // the cancel button (or Esc, or the box's close button). One box at a time: opening again
    // replaces the last one.
    virtual void open(const QString& label, std::function<void()> cancelled) = 0;
    // Done so far, in thousandths.
    virtual void setValue(int permille) = 0;
    virtual void close() = 0;
};

}  // namespace velmora::platform
