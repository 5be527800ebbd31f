#include "StatusBar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QTimer>

namespace velmora::app {

namespace {

constexpr const char* kNoticeName = "notice";
// Held this much longer each time the pointer is on the notice when its time is up.
constexpr int kHoverHoldMs = 2000;

// The notice as a notification to a screen reader, which reads one out as it shows (Qt 6.4 has
// no announcement event): the brief text as its name, the whole as its description.
class NoticeAccessible : public QAccessibleWidget {
  public:
    explicit NoticeAccessible(QWidget* label)
        : QAccessibleWidget(label, QAccessible::Notification) {}
};

QAccessibleInterface* noticeFactory(const QString& className, QObject* object) {
    if (className != u"QLabel" || object->objectName() != QLatin1String(kNoticeName) ||
        !qobject_cast<StatusBar*>(object->parent()))
        return nullptr;
    return new NoticeAccessible(static_cast<QWidget*>(object));
}

}  // namespace

StatusBar::StatusBar(int firstPartWidth, QWidget* parent)
    : QStatusBar(parent), firstPartWidth_(firstPartWidth) {
    setSizeGripEnabled(false);
    for (int i = 0; i < int(parts_.size()); ++i) {
        // Children placed by hand rather than through addWidget(): QStatusBar's own layout adds
        // margins and spacing, which would move part1 off the 50 px edge that the window's
        // fixed geometry gives it.
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("part%1").arg(i));
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setIndent(2);
        parts_[i] = label;
    }
    static const bool accessible = [] {
        QAccessible::installFactory(&noticeFactory);
        return true;
    }();
    Q_UNUSED(accessible);
    notice_ = new QLabel(this);
    notice_->setObjectName(QLatin1String(kNoticeName));
    notice_->setFrameShape(QFrame::Panel);
    notice_->setFrameShadow(QFrame::Sunken);
    notice_->setIndent(2);
    notice_->setAutoFillBackground(true);
    notice_->hide();
    noticeTimer_ = new QTimer(this);
    noticeTimer_->setSingleShot(true);
    connect(noticeTimer_, &QTimer::timeout, this, &StatusBar::noticeTimedOut);
}

void StatusBar::showNotice(const QString& brief, const QString& whole, int ms) {
    // Hidden first, so that a notice over another shows anew, and is heard.
    notice_->hide();
    notice_->setToolTip(whole);
    notice_->setAccessibleName(brief);
    notice_->setAccessibleDescription(whole);
    placeNotice();
    notice_->setText(notice_->fontMetrics().elidedText(
        brief, Qt::ElideRight, notice_->contentsRect().width() - notice_->indent()));
    notice_->show();
    notice_->raise();
    noticeTimer_->start(ms);
}

void StatusBar::noticeTimedOut() {
    if (notice_->underMouse()) return noticeTimer_->start(kHoverHoldMs);
    notice_->hide();
}

QString StatusBar::notice() const {
    return notice_->isVisible() ? notice_->accessibleDescription() : QString();
}

// Over part1 up to the widgets at its end, which stay in view beside it.
void StatusBar::placeNotice() {
    QRect area = parts_[1]->geometry();
    for (QWidget* widget : {beforeEnd_.data(), end_.data()})
        if (widget) {
            area.setRight(widget->x() - 2);
            break;
        }
    notice_->setGeometry(area);
}

void StatusBar::setPartText(int part, const QString& text) {
    auto* label = this->part(part);
    if (label && label->text() != text) label->setText(text);
}

QString StatusBar::partText(int part) const {
    auto* label = this->part(part);
    return label ? label->text() : QString();
}

QLabel* StatusBar::part(int index) const {
    return index >= 0 && index < int(parts_.size()) ? parts_[index] : nullptr;
}

void StatusBar::placeAtEnd(QWidget* widget) {
    end_ = widget;
    if (end_->parentWidget() != this) end_->setParent(this);
    end_->raise();
    end_->show();
    placeEnd();
}

void StatusBar::placeBeforeEnd(QWidget* widget) {
    beforeEnd_ = widget;
    if (beforeEnd_->parentWidget() != this) beforeEnd_->setParent(this);
    beforeEnd_->raise();
    beforeEnd_->show();
    placeEnd();
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    // Fixed sizes: a new text then repaints its part alone, where a size that followed the text
    // would have the status bar laid out and repainted whole.
    parts_[0]->setFixedSize(firstPartWidth_, height());
    parts_[0]->move(0, 0);
    parts_[1]->setFixedSize(qMax(0, width() - firstPartWidth_), height());
    parts_[1]->move(firstPartWidth_, 0);
    placeEnd();
    placeNotice();
}

void StatusBar::placeEnd() {
    int right = width() - parts_[1]->frameWidth() - 2;
    for (QWidget* widget : {end_.data(), beforeEnd_.data()}) {
        if (!widget) continue;
        const QSize size = widget->size();
        widget->move(right - size.width(), (height() - size.height()) / 2);
        right -= size.width() + 1;
    }
}

}  // namespace velmora::app
