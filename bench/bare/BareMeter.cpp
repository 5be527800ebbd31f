// The yardstick of bench/level_meter.sh: a bare widget of the level meter's size (64 by 12
// pixels), alone in its window, repainted RATE times a second with a bar that is longer or
// shorter each time; with RATE 0 it is painted once and left alone.
//   velmora_bare_meter [RATE]   (default 20)

#include <cstdlib>

#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace {

class Bar : public QWidget {
  public:
    Bar() {
        setFixedSize(64, 12);
        setAttribute(Qt::WA_OpaquePaintEvent);  // as the meter: nothing beneath is repainted
        setWindowTitle(QStringLiteral("velmora bare meter"));
    }
    void step() {
        frame_ = (frame_ + 1) % 8;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Window));
        painter.fillRect(0, 3, 59, 6, palette().color(QPalette::Dark));
        painter.fillRect(0, 3, 10 + 6 * frame_, 6, QColor(0x2e, 0xa0, 0x43));
    }

  private:
    int frame_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int rate = argc > 1 ? std::atoi(argv[1]) : 20;
    Bar bar;
    QTimer timer;
    if (rate > 0) {
        QObject::connect(&timer, &QTimer::timeout, &bar, &Bar::step);
        timer.start(1000 / rate);
    }
    bar.show();
    return QApplication::exec();
}
