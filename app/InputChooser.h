#pragma once

#include <QToolButton>

#include "recording/InputChoice.h"

class QActionGroup;
class QMenu;

namespace velmora::app {

// The small button beside the level meter that chooses what is recorded. A click, Space, Enter,
// the menu key or a screen reader's ShowMenu opens its menu, on the current choice: under the
// headings 麦克风, 电脑播放的声音 and 两边一起, the default input and each input, what the
// computer plays (and each output, where there are several), and the microphone with what the
// computer plays. Every item is checkable, the current choice checked, for a screen reader too.
// It follows the choice (recording::InputChoice), which it changes only through the menu; its
// tooltip and accessible description say what is recorded.
class InputChooser : public QToolButton {
    Q_OBJECT
  public:
    // What is left between the end of 录制中…… and the meter, beside which it sits.
    static constexpr int kWidth = 11;
    static constexpr int kHeight = 14;
    // The focus ring's width: the buttons' focus frame is as wide.
    static constexpr int kRingWidth = 2;

    explicit InputChooser(recording::InputChoice& choice, QWidget* parent = nullptr);

    QMenu* choices() const { return menu_; }
    // Opens the menu below the button, its right edge at the button's right edge, so that it
    // stays over the window where the window system does not tell where the window is
    // (Wayland) and does not keep it on the screen; the current choice is the active item.
    void openMenu();
    // Where the menu opens, for a menu of `size`, in global coordinates.
    QPoint menuPosition(const QSize& size) const;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void rebuild();

    recording::InputChoice& choice_;
    QMenu* menu_;
    QActionGroup* group_;
};

// The accessible side of the chooser: a menu button whose ShowMenu (and Press) opens the menu,
// and whose extents are in the screen's pixels at any scale.
void installChooserAccessibility();

}  // namespace velmora::app
