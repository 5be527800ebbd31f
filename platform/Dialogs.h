#pragma once

#include <functional>

#include <QString>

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
};

}  // namespace velmora::platform
