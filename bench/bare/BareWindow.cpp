// The yardstick of bench/startup.sh: a plain Qt window with the same widgets as the program's
// main window (labels, a line edit, three combo boxes, three buttons, a two-part status bar, the
// same 12-pixel CJK font and Chinese texts), and nothing behind them.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>

namespace {

// Makes a W at a fixed rectangle in its parent's coordinates, with no layout involved. The parent
// owns the widget and deletes it, so callers use the returned pointer only to set it up. W needs a
// constructor that takes just the parent.
template <typename W>
W* place(QWidget* parent, int left, int top, int width, int height) {
    auto* widget = new W(parent);
    widget->setGeometry(left, top, width, height);
    return widget;
}

void label(QWidget* parent, int l, int t, int w, int h, const char* text) {
    place<QLabel>(parent, l, t, w, h)->setText(QString::fromUtf8(text));
}

void button(QWidget* parent, int l, int t, int w, int h, const char* text) {
    place<QPushButton>(parent, l, t, w, h)->setText(QString::fromUtf8(text));
}

// `selected` counts from 0 into `items`: 3 of the four sample rates picks "44100HZ".
void comboBox(QWidget* parent, int l, int t, int w, int h, std::initializer_list<const char*> items,
              int selected) {
    auto* box = place<QComboBox>(parent, l, t, w, h);
    for (const char* item : items) box->addItem(QString::fromUtf8(item));
    // Set after the items are in, because an index past the end of the list selects nothing.
    box->setCurrentIndex(selected);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Declared after `app`, so it is destroyed first: no widget may outlive the QApplication.
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Velmorav1.0"));
    auto* client = new QWidget(&window);
    window.setCentralWidget(client);
    QFont font = window.font();
    font.setPixelSize(12);
    // The child widgets inherit this font, so none of them sets its own.
    window.setFont(font);

    label(client, 14, 11, 32, 24, "路径：");
    place<QLineEdit>(client, 47, 12, 137, 22)->setText(QStringLiteral("尚未保存"));
    label(client, 12, 42, 56, 24, "线路数：");
    comboBox(client, 10, 66, 80, 20, {"单声道", "立体声"}, 0);
    button(client, 104, 75, 77, 27, "播放录音");
    label(client, 10, 91, 48, 18, "采样率：");
    comboBox(client, 10, 110, 81, 20, {"8000HZ", "11025HZ", "22050HZ", "44100HZ"}, 3);
    button(client, 103, 112, 77, 27, "开始录制");
    label(client, 11, 135, 64, 19, "采用大小：");
    comboBox(client, 10, 154, 81, 20, {"8位", "16位"}, 1);
    button(client, 103, 152, 77, 27, "暂停录制");
    label(client, 8, 181, 48, 24, "已录制：");
    label(client, 58, 180, 54, 24, "OKB");

    auto* status = new QStatusBar(&window);
    status->setFixedHeight(20);
    auto* first = new QLabel(QStringLiteral("状态："), status);
    first->setFixedWidth(50);
    status->addWidget(first);
    // Stretch 1 gives this empty part the width that the fixed 50 pixels of the first leave over.
    status->addWidget(new QLabel(status), 1);
    window.setStatusBar(status);

    // The children sit at fixed coordinates and would not follow a resize.
    window.setFixedSize(192, 218);
    window.move(50, 50);
    window.show();
    return QApplication::exec();
}
