#include "InputChooser.h"

#include <QActionGroup>
#include <QKeyEvent>
#include <QMenu>

#include "recording/InputChoice.h"

namespace velmora::app {

InputChooser::InputChooser(recording::InputChoice& choice, QWidget* parent)
    : QToolButton(parent), choice_(choice), menu_(new QMenu(this)), group_(new QActionGroup(this)) {
    setAccessibleName(QStringLiteral("选择输入"));
    setArrowType(Qt::DownArrow);
    setAutoRaise(true);
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::StrongFocus);
    setPopupMode(QToolButton::InstantPopup);
    menu_->setObjectName(QStringLiteral("菜单_选择输入"));
    menu_->setAccessibleName(accessibleName());
    setMenu(menu_);
    group_->setExclusive(true);
    connect(&choice_, &recording::InputChoice::changed, this, &InputChooser::rebuild);
    rebuild();
}

void InputChooser::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Menu:
            event->accept();
            showMenu();
            return;
        default:
            QToolButton::keyPressEvent(event);
    }
}

// The menu is made anew from the choice whenever it changes, so that it is current for a screen
// reader even while closed.
void InputChooser::rebuild() {
    const std::vector<recording::MenuItem> items =
        recording::menuItems(choice_.selection(), choice_.devices());
    menu_->clear();
    for (QAction* action : group_->actions()) group_->removeAction(action);
    for (const recording::MenuItem& item : items) {
        QAction* action = menu_->addAction(item.text);
        action->setCheckable(true);
        action->setChecked(item.checked);
        group_->addAction(action);
        const recording::InputSelection selection = item.selection;
        connect(action, &QAction::triggered, this,
                [this, selection] { choice_.choose(selection); });
        if (selection.kind != recording::InputSelection::Kind::Both) continue;
        // Under both sides, outside the group: whether the microphone's echo is cancelled.
        QAction* echo = menu_->addAction(QStringLiteral("消除回声"));
        echo->setCheckable(true);
        echo->setChecked(choice_.cancelEcho().value_or(true));
        connect(echo, &QAction::triggered, this, [this](bool on) { choice_.setCancelEcho(on); });
    }
    const QString text = QStringLiteral("录音输入：%1").arg(choice_.description());
    setToolTip(text);
    setAccessibleDescription(text);
}

}  // namespace velmora::app
