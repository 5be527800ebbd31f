#pragma once

#include <array>

#include <QPointer>
#include <QStatusBar>

class QLabel;
class QTimer;

namespace velmora::app {

// A status bar split into two fixed parts: the first has a fixed width, the second takes the rest.
class StatusBar : public QStatusBar {
    Q_OBJECT
  public:
    StatusBar(int firstPartWidth, QWidget* parent = nullptr);

    void setPartText(int part, const QString& text);
    QString partText(int part) const;
    QLabel* part(int index) const;
    // Puts `widget` (of a fixed size) at the right end of part1, inside its frame and centred
    // in its height, over the end its short texts leave empty: the parts keep their geometry.
    void placeAtEnd(QWidget* widget);
    // Puts `widget` (of a fixed size) 1 px left of the one at the end, in the same way.
    void placeBeforeEnd(QWidget* widget);
    // Shows `brief` over part1 for `ms`, up to what is placed at its end, which stays in view;
    // its tooltip and accessible description hold `whole`. It stays while the pointer is on it,
    // for the tooltip to be read. A screen reader hears it once, as a notification that shows.
    // part1 keeps its own text underneath, and shows it again once the notice goes.
    void showNotice(const QString& brief, const QString& whole, int ms);
    // The notice showing, whole; empty for none.
    QString notice() const;
    QLabel* noticeLabel() const { return notice_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void placeEnd();
    void placeNotice();
    void noticeTimedOut();

    int firstPartWidth_;
    std::array<QLabel*, 2> parts_{};
    QLabel* notice_;
    QTimer* noticeTimer_;
    QPointer<QWidget> end_;
    QPointer<QWidget> beforeEnd_;
};

}  // namespace velmora::app
