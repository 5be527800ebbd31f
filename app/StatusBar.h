#pragma once

#include <array>

#include <QStatusBar>

class QLabel;

namespace velmora::app {

// A status bar split into two fixed parts: the first has a fixed width, the second takes the rest.
class StatusBar : public QStatusBar {
    Q_OBJECT
  public:
    StatusBar(int firstPartWidth, QWidget* parent = nullptr);

    void setPartText(int part, const QString& text);
    QString partText(int part) const;
    QLabel* part(int index) const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    int firstPartWidth_;
    std::array<QLabel*, 2> parts_{};
};

}  // namespace velmora::app
