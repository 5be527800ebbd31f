#pragma once

#include <QToolButton>

#include "recording/InputChoice.h"

class QActionGroup;
class QMenu;

namespace velmora::app {

// The small button beside the level meter that chooses what is recorded. A click, Space, Enter
// or the menu key opens its menu: the default input, each input, what the computer plays (and
// each output, where there are several), and the microphone with what the computer plays. The
// current choice carries a check mark, as a checked item for a screen reader too. It follows the
// choice (recording::InputChoice), which it changes only through the menu; its tooltip and
// accessible description say what is recorded.
class InputChooser : public QToolButton {
    Q_OBJECT
  public:
    // What is left between the end of 录制中…… and the meter, beside which it sits.
    static constexpr int kWidth = 11;
    static constexpr int kHeight = 14;

    explicit InputChooser(recording::InputChoice& choice, QWidget* parent = nullptr);

    QMenu* choices() const { return menu_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void rebuild();

    recording::InputChoice& choice_;
    QMenu* menu_;
    QActionGroup* group_;
};

}  // namespace velmora::app
