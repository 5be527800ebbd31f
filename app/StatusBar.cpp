#include "StatusBar.h"

#include <QLabel>
#include <QTimer>

namespace velmora::app {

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
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("notice"));
    notice_->setFrameShape(QFrame::Panel);
    notice_->setFrameShadow(QFrame::Sunken);
    notice_->setIndent(2);
    notice_->setAutoFillBackground(true);
    notice_->hide();
    noticeTimer_ = new QTimer(this);
    noticeTimer_->setSingleShot(true);
    connect(noticeTimer_, &QTimer::timeout, notice_, &QLabel::hide);
}

void StatusBar::showNotice(const QString& text, int ms) {
    notice_->setText(text);
    notice_->setGeometry(parts_[1]->geometry());
    notice_->show();
    // Under the widgets at part1's end.
    if (QWidget* above = beforeEnd_ ? beforeEnd_.data() : end_.data()) notice_->stackUnder(above);
    noticeTimer_->start(ms);
}

QString StatusBar::notice() const { return notice_->isVisible() ? notice_->text() : QString(); }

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
    notice_->setGeometry(parts_[1]->geometry());
    placeEnd();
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
