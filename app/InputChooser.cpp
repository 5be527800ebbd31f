#include "InputChooser.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QActionGroup>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include "recording/InputChoice.h"

namespace velmora::app {

InputChooser::InputChooser(recording::InputChoice& choice, QWidget* parent)
    : QToolButton(parent), choice_(choice), menu_(new QMenu(this)), group_(new QActionGroup(this)) {
    installChooserAccessibility();
    setAccessibleName(QStringLiteral("选择输入"));
    setArrowType(Qt::DownArrow);
    setAutoRaise(true);
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::StrongFocus);
    menu_->setObjectName(QStringLiteral("菜单_选择输入"));
    menu_->setAccessibleName(accessibleName());
    // The menu's own sections carry their headings.
    menu_->setSeparatorsCollapsible(false);
    connect(menu_, &QMenu::aboutToHide, this, [this] { setDown(false); });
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
            openMenu();
            return;
        default:
            QToolButton::keyPressEvent(event);
    }
}

void InputChooser::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QToolButton::mousePressEvent(event);
    event->accept();
    openMenu();
}

QPoint InputChooser::menuPosition(const QSize& size) const {
    QPoint at = mapToGlobal(QPoint(width() - size.width(), height()));
    // A Wayland client knows nothing of where its window is, nor can Qt 6.4 ask the compositor
    // to open a popup leftwards: the menu starts at the window's left edge at the least, where
    // the compositor takes the position it is given as it is.
    if (QGuiApplication::platformName().startsWith(u"wayland"))
        return {qMax(at.x(), window()->mapToGlobal(QPoint(0, 0)).x()), at.y()};
    // Where the screen is known, above the button when there is no room below.
    if (const QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        if (at.y() + size.height() > available.bottom() + 1 &&
            mapToGlobal(QPoint(0, 0)).y() - size.height() >= available.top())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - size.height());
        at.setX(qMax(at.x(), available.left()));
    }
    return at;
}

void InputChooser::openMenu() {
    if (menu_->isVisible()) return;
    setDown(true);
    menu_->ensurePolished();
    menu_->popup(menuPosition(menu_->sizeHint()));
    // The current choice is where the keyboard, and a screen reader, start.
    if (QAction* current = group_->checkedAction()) menu_->setActiveAction(current);
}

// A ring of the palette's highlight, as the buttons get, rather than the style's faint outline
// of a tool button: the button is small, and its focus is otherwise hard to see.
void InputChooser::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    option.state &= ~QStyle::State_HasFocus;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    if (!hasFocus()) return;
    QPen pen(palette().color(QPalette::Highlight), kRingWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal inset = kRingWidth / 2.0;
    painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
}

// The menu is made anew from the choice whenever it changes, so that it is current for a screen
// reader even while closed.
void InputChooser::rebuild() {
    const std::vector<recording::MenuSection> sections =
        recording::menuSections(choice_.selection(), choice_.devices());
    // Deleted, the actions leave their group as they go.
    menu_->clear();
    for (const recording::MenuSection& section : sections) {
        menu_->addSection(section.heading);
        for (const recording::MenuItem& item : section.items) {
            QAction* action = menu_->addAction(item.text);
            action->setCheckable(true);
            action->setChecked(item.checked);
            group_->addAction(action);
            const recording::InputSelection selection = item.selection;
            connect(action, &QAction::triggered, this,
                    [this, selection] { choice_.choose(selection); });
            if (selection.kind != recording::InputSelection::Kind::Both) continue;
            // Under both sides, outside the group: whether the microphone's echo is cancelled;
            // until the user says, as the default output has it (off into headphones).
            const audio::SoundOutput* output =
                choice_.devices().output(choice_.devices().defaultOutput);
            QAction* echo = menu_->addAction(QStringLiteral("消除回声"));
            echo->setCheckable(true);
            echo->setChecked(choice_.cancelEcho().value_or(!output || output->heardByMicrophone));
            connect(echo, &QAction::triggered, this,
                    [this](bool on) { choice_.setCancelEcho(on); });
        }
    }
    const QString text = QStringLiteral("录音输入：%1").arg(choice_.description());
    setToolTip(text);
    setAccessibleDescription(text);
}

namespace {

// The screen's pixels of a rectangle in Qt's scaled ones: what an assistive technology, which
// knows nothing of Qt's scale, reads extents in.
QRect inScreenPixels(const QRect& rect, const QWidget* widget) {
    const QScreen* screen = widget->screen();
    if (!screen) return rect;
    const qreal ratio = screen->devicePixelRatio();
    const QPoint origin = screen->geometry().topLeft();
    const QPointF topLeft = QPointF(origin) + QPointF(rect.topLeft() - origin) * ratio;
    return QRectF(topLeft, QSizeF(rect.size()) * ratio).toAlignedRect();
}

class ChooserAccessible : public QAccessibleWidget {
  public:
    explicit ChooserAccessible(InputChooser* chooser)
        : QAccessibleWidget(chooser, QAccessible::ButtonMenu) {}

    InputChooser* chooser() const { return static_cast<InputChooser*>(widget()); }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.hasPopup = true;
        state.expanded = chooser()->choices()->isVisible();
        state.collapsed = !state.expanded;
        state.expandable = true;
        return state;
    }

    QRect rect() const override { return inScreenPixels(QAccessibleWidget::rect(), widget()); }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} << QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (name != showMenuAction() && name != pressAction())
            return QAccessibleWidget::doAction(name);
        // From the event loop: the caller, a screen reader on the bus, gets its answer first.
        QMetaObject::invokeMethod(chooser(), &InputChooser::openMenu, Qt::QueuedConnection);
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// An item of the chooser's menu. Qt 6.4's accessibility bridge does not pass on that an item can
// be checked, only that it is; as a radio button, which AT-SPI reads as checked or not, each
// item tells a screen reader that it is one of a set to choose from.
class ItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    ItemAccessible(QMenu* menu, QAction* action) : menu_(menu), action_(action) {}

    bool isValid() const override { return menu_ && action_; }
    QObject* object() const override { return action_; }
    QWindow* window() const override { return menu_ ? menu_->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(menu_);
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        return action_ && t == QAccessible::Name ? action_->text() : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!menu_ || !action_) return {};
        const QRect local = menu_->actionGeometry(action_);
        return inScreenPixels(QRect(menu_->mapToGlobal(local.topLeft()), local.size()), menu_);
    }
    QAccessible::Role role() const override {
        if (!action_ || action_->isSeparator()) return QAccessible::Separator;
        if (!action_->isCheckable()) return QAccessible::MenuItem;
        // 消除回声 is on or off beside the set, not one of it.
        const QActionGroup* group = action_->actionGroup();
        return group && group->isExclusive() ? QAccessible::RadioButton : QAccessible::CheckBox;
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!menu_ || !action_) return state;
        state.invisible = !menu_->isVisible();
        state.disabled = !action_->isEnabled();
        if (action_->isSeparator()) return state;
        state.focusable = true;
        state.selectable = true;
        state.checkable = action_->isCheckable();
        state.checked = action_->isChecked();
        state.focused = state.selected = menu_->activeAction() == action_;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }
    QStringList actionNames() const override {
        if (!action_ || action_->isSeparator()) return {};
        return {pressAction()};
    }
    void doAction(const QString& name) override {
        if (name == pressAction() && action_)
            QMetaObject::invokeMethod(action_, &QAction::trigger, Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    QPointer<QMenu> menu_;
    QPointer<QAction> action_;
};

QAccessibleInterface* chooserFactory(const QString& className, QObject* object) {
    if (className == u"QAction") {
        auto* action = static_cast<QAction*>(object);
        auto* menu = qobject_cast<QMenu*>(action->parent());
        if (!menu || !qobject_cast<InputChooser*>(menu->parent())) return nullptr;
        return new ItemAccessible(menu, action);
    }
    if (className != QLatin1String(InputChooser::staticMetaObject.className())) return nullptr;
    auto* chooser = qobject_cast<InputChooser*>(object);
    return chooser ? new ChooserAccessible(chooser) : nullptr;
}

}  // namespace

void installChooserAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(&chooserFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace velmora::app
