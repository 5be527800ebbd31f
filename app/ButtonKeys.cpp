/*
 * Puts one event filter on the push buttons a window has at that moment and turns a plain Enter
 * press on an enabled one into click().
 */
#include "ButtonKeys.h"

#include <QKeyEvent>
#include <QPushButton>

namespace velmora::app {

void ButtonKeys::installOn(QWidget* window) {
    auto* keys = new ButtonKeys(window);
    for (QPushButton* button : window->findChildren<QPushButton*>())
        button->installEventFilter(keys);
}

bool ButtonKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    auto* button = qobject_cast<QPushButton*>(watched);
    if (!enter || modifiers != Qt::NoModifier || !button || !button->isEnabled()) return false;
    // Repeats are swallowed as well, so neither the button nor its parents see them.
    if (!key->isAutoRepeat()) button->click();
    return true;
}

}  // namespace velmora::app
