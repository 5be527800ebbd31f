// The input chooser in the window's status bar: beside the meter without moving another
// control, last in the Tab order, opened by a click and by the keys a user tries, its check mark
// and tooltip following the choice, and a choice made through it kept in the one place the
// choice lives.

#include <cmath>
#include <functional>
#include <memory>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include "app/InputChooser.h"
#include "app/LevelMeter.h"
#include "app/MainWindow.h"
#include "app/StatusBar.h"
#include "support/WindowFixture.h"

using velmora::app::InputChooser;
using velmora::app::MainWindow;
using velmora::audio::DeviceList;
using velmora::recording::InputSelection;
using velmora::test::ListedDevices;

namespace {

DeviceList twoInputs() {
    DeviceList devices;
    devices.connected = true;
    devices.inputs = {{"mic", "内置麦克风", {}, {}}, {"usb", "USB 耳机", {}, {}}};
    devices.outputs = {{{"speakers", "扬声器", {}, {}}, "speakers.monitor", "Monitor of 扬声器"}};
    devices.defaultInput = "mic";
    devices.defaultOutput = "speakers";
    return devices;
}

// The inputs checked: those of the menu's group (消除回声 stands outside it).
QStringList checkedItems(QMenu* menu) {
    QStringList checked;
    for (QAction* action : menu->actions())
        if (action->actionGroup() && action->isChecked()) checked << action->text();
    return checked;
}

QAction* itemNamed(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

}  // namespace

Q_DECLARE_METATYPE(InputSelection)

class InputChooserTest : public QObject, velmora::test::WindowFixture {
    Q_OBJECT

    ListedDevices devices_;
    velmora::recording::MemoryChoiceStore choices_;

  private slots:
    void init() {
        devices_.list = twoInputs();
        choices_ = {};
        velmora::app::WindowServices services = this->services();
        services.devices = &devices_;
        services.choices = &choices_;
        makeWindow(services);
        QVERIFY(showWindow());
    }
    void cleanup() { window_.reset(); }

    // Beside the meter, inside the status bar's second part, the window at its size.
    void placedBesideTheMeter() {
        InputChooser* chooser = window_->按钮_选择输入;
        QCOMPARE(chooser->objectName(), QStringLiteral("按钮_选择输入"));
        QCOMPARE(chooser->accessibleName(), QStringLiteral("选择输入"));
        QCOMPARE(window_->size(), QSize(MainWindow::kClientWidth, MainWindow::kClientHeight));
        const QRect meter = window_->电平表_输入->geometry();
        const QRect button = chooser->geometry();
        QVERIFY(button.right() < meter.left());
        QVERIFY(meter.left() - button.right() <= 4);
        QVERIFY(window_->状态条->part(1)->geometry().contains(button));
        QCOMPARE(window_->电平表_输入->accessibleName(), QStringLiteral("输入电平"));
    }

    // After the window's other controls, the last stop before the chain comes round again.
    void lastInTheTabOrder() {
        QWidget* widget = window_->按钮_暂停录制;
        QStringList order;
        for (int i = 0; i < 20; ++i) {
            widget = widget->nextInFocusChain();
            if (widget->focusPolicy() & Qt::TabFocus && widget->isVisibleTo(window_.get()))
                order << widget->objectName();
            if (widget == window_->按钮_选择输入) break;
        }
        QCOMPARE(order.last(), QStringLiteral("按钮_选择输入"));
        QVERIFY(!order.contains(QStringLiteral("编辑框1")));
    }

    // 消除回声, right under both sides: checked until the user says otherwise; its choice goes
    // to the recorder and into the store, and a new window shows it.
    void echoItem() {
        QMenu* menu = window_->按钮_选择输入->choices();
        const QList<QAction*> actions = menu->actions();
        QAction* echo = itemNamed(menu, QStringLiteral("消除回声"));
        QVERIFY(echo);
        const qsizetype at = actions.indexOf(echo);
        QCOMPARE(actions.at(at - 1)->text(), QStringLiteral("麦克风和电脑播放的声音"));
        QVERIFY(echo->isCheckable() && echo->isChecked());
        QCOMPARE(recorder_.echo, velmora::audio::EchoCancelling::Auto);
        echo->trigger();
        QCOMPARE(recorder_.echo, velmora::audio::EchoCancelling::Off);
        QCOMPARE(choices_.loadCancelEcho(), std::optional<bool>(false));
        QVERIFY(!itemNamed(menu, QStringLiteral("消除回声"))->isChecked());
        // Choosing another input leaves it as it is.
        itemNamed(menu, QStringLiteral("麦克风和电脑播放的声音"))->trigger();
        QCOMPARE(recorder_.echo, velmora::audio::EchoCancelling::Off);
        QVERIFY(!itemNamed(menu, QStringLiteral("消除回声"))->isChecked());
        itemNamed(menu, QStringLiteral("消除回声"))->trigger();
        QCOMPARE(recorder_.echo, velmora::audio::EchoCancelling::On);
        window_.reset();
        recorder_.echo = velmora::audio::EchoCancelling::Auto;
        velmora::app::WindowServices services{recorder_, player_, store_.store, &dialog_,
                                              &messages_};
        services.devices = &devices_;
        services.choices = &choices_;
        window_ = std::make_unique<MainWindow>(services);
        QVERIFY(
            itemNamed(window_->按钮_选择输入->choices(), QStringLiteral("消除回声"))->isChecked());
        QCOMPARE(recorder_.echo, velmora::audio::EchoCancelling::On);
    }

    // Until the user says, 消除回声 shows what the recording does: unchecked while the default
    // output plays into headphones, checked again once it plays on speakers; checking it turns
    // cancelling on for headphones too.
    void echoItemFollowsTheOutput() {
        QMenu* menu = window_->按钮_选择输入->choices();
        DeviceList devices = twoInputs();
        devices.outputs.front().heardByMicrophone = false;
        devices_.set(devices);
        QVERIFY(!itemNamed(menu, QStringLiteral("消除回声"))->isChecked());
        QCOMPARE(recorder_.echo, velmora::audio::EchoCancelling::Auto);
        devices_.set(twoInputs());
        QVERIFY(itemNamed(menu, QStringLiteral("消除回声"))->isChecked());
        devices_.set(devices);
        itemNamed(menu, QStringLiteral("消除回声"))->trigger();
        QCOMPARE(recorder_.echo, velmora::audio::EchoCancelling::On);
        QVERIFY(itemNamed(menu, QStringLiteral("消除回声"))->isChecked());
    }

    void opens_data() {
        QTest::addColumn<int>("key");  // 0: a click
        QTest::newRow("click") << 0;
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
        QTest::newRow("menu key") << int(Qt::Key_Menu);
    }
    void opens() {
        QFETCH(int, key);
        InputChooser* chooser = window_->按钮_选择输入;
        chooser->setFocus();
        bool opened = false;
        // The menu runs its own loop while open: it is looked at, then closed, from there.
        QTimer::singleShot(200, chooser, [&] {
            opened = chooser->choices()->isVisible();
            chooser->choices()->close();
        });
        if (key == 0)
            QTest::mouseClick(chooser, Qt::LeftButton);
        else
            QTest::keyClick(chooser, Qt::Key(key));
        QTRY_VERIFY(!chooser->choices()->isVisible());
        QVERIFY(opened);
    }

    // Choosing the headset through the menu: the check mark, the tooltip, the choice and the
    // recorder's source follow, and so do they when the headset is unplugged.
    void followsTheChoice() {
        InputChooser* chooser = window_->按钮_选择输入;
        QMenu* menu = chooser->choices();
        QCOMPARE(checkedItems(menu), QStringList{"系统默认输入（内置麦克风）"});
        QCOMPARE(recorder_.source, QString());
        QCOMPARE(chooser->toolTip(), QStringLiteral("录音输入：系统默认输入（内置麦克风）"));
        menu->actions().at(3)->trigger();
        QCOMPARE(window_->inputChoice().selection(),
                 (InputSelection{InputSelection::Kind::Input, "usb", "USB 耳机"}));
        QCOMPARE(checkedItems(menu), QStringList{"USB 耳机"});
        QCOMPARE(chooser->toolTip(), QStringLiteral("录音输入：USB 耳机"));
        QCOMPARE(chooser->accessibleDescription(), chooser->toolTip());
        QVERIFY(choices_.load().has_value());
        QCOMPARE(recorder_.source, QStringLiteral("usb"));

        DeviceList unplugged = twoInputs();
        unplugged.inputs.pop_back();
        devices_.set(unplugged);
        QCOMPARE(checkedItems(menu), QStringList{"系统默认输入（内置麦克风）"});
        QCOMPARE(chooser->toolTip(),
                 QStringLiteral("录音输入：没有找到“USB 耳机”，改录系统默认输入（内置麦克风）"));
        QCOMPARE(menu->actions().size(), 8);  // three headings, four items, 消除回声
        QCOMPARE(recorder_.source, QString());
    }

    // What the computer plays is recorded from the default output's monitor, and from the new
    // default's once it moves.
    void playedFollowsTheDefaultOutput() {
        DeviceList devices = twoInputs();
        devices.outputs.push_back({{"hdmi", "HDMI", {}, {}}, "hdmi.monitor", "Monitor of HDMI"});
        devices_.set(devices);
        window_->inputChoice().choose({InputSelection::Kind::DefaultOutput, {}, {}});
        QCOMPARE(recorder_.source, QStringLiteral("speakers.monitor"));
        devices.defaultOutput = "hdmi";
        devices_.set(devices);
        QCOMPARE(recorder_.source, QStringLiteral("hdmi.monitor"));
        QCOMPARE(recorder_.mixed, QString());
    }

    // While a recording runs every item stays on offer, and each goes to the recorder at once:
    // into both sides, back out to one input, and to what the computer plays.
    void switchesAnyWayWhileRecording() {
        window_->inputChoice().choose({InputSelection::Kind::Input, "usb", {}});
        window_->按钮_录制->click();
        QTRY_VERIFY(recorder_.calls.contains(QStringLiteral("start")));
        recorder_.recording = true;
        emit recorder_.started();
        const auto action = [&](const QString& text) -> QAction* {
            for (QAction* item : window_->按钮_选择输入->choices()->actions()) {
                if (!item->isEnabled()) return nullptr;
                if (item->text() == text) return item;
            }
            return nullptr;
        };
        struct Step {
            QString item, source, mixed;
        };
        const Step steps[] = {
            {QStringLiteral("麦克风和电脑播放的声音"), "usb", "speakers.monitor"},
            {QStringLiteral("内置麦克风"), "mic", {}},
            {QStringLiteral("电脑播放的声音（扬声器）"), "speakers.monitor", {}},
            {QStringLiteral("麦克风和电脑播放的声音"), {}, "speakers.monitor"},
        };
        for (const Step& step : steps) {
            QAction* item = action(step.item);
            QVERIFY2(item, qPrintable(step.item + QStringLiteral(" not offered, or an item off")));
            item->trigger();
            QCOMPARE(recorder_.source, step.source);
            QCOMPARE(recorder_.mixed, step.mixed);
            QVERIFY(action(step.item) && action(step.item)->isChecked());
        }
    }

    // Under its headings, every item checkable, and open on the current choice, its right edge
    // at the chooser's, inside the window.
    void menuOfSections() {
        InputChooser* chooser = window_->按钮_选择输入;
        window_->inputChoice().choose({InputSelection::Kind::Input, "usb", "USB 耳机"});
        // Well inside the screen, where no edge moves the menu.
        window_->move(chooser->screen()->availableGeometry().center());
        QTRY_VERIFY(window_->geometry().topLeft() ==
                    chooser->screen()->availableGeometry().center());
        QMenu* menu = chooser->choices();
        QStringList headings;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                headings << action->text();
            else
                QVERIFY2(action->isCheckable(), qPrintable(action->text()));
        }
        QCOMPARE(headings, (QStringList{"麦克风", "电脑播放的声音", "两边一起"}));
        chooser->openMenu();
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(menu->activeAction());
        QCOMPARE(menu->activeAction()->text(), QStringLiteral("USB 耳机"));
        const QPoint right = chooser->mapToGlobal(QPoint(chooser->width(), 0));
        QCOMPARE(menu->geometry().right() + 1, right.x());
        const QRect window = window_->frameGeometry();
        QVERIFY(menu->geometry().right() <= window.right());
        menu->close();
    }

    // A screen reader's ShowMenu and Press open it, from the event loop; it reads as a menu
    // button, and its extents are the screen's pixels.
    void screenReaderOpensIt() {
        InputChooser* chooser = window_->按钮_选择输入;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(chooser);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::ButtonMenu);
        QVERIFY(accessible->state().hasPopup);
        QAccessibleActionInterface* actions = accessible->actionInterface();
        QVERIFY(actions);
        for (const QString& name : {QAccessibleActionInterface::showMenuAction(),
                                    QAccessibleActionInterface::pressAction()}) {
            QVERIFY(actions->actionNames().contains(name));
            actions->doAction(name);
            QVERIFY(!chooser->choices()->isVisible());
            QTRY_VERIFY(chooser->choices()->isVisible());
            chooser->choices()->close();
        }
        const qreal ratio = chooser->screen()->devicePixelRatio();
        const QPoint topLeft = chooser->mapToGlobal(QPoint(0, 0));
        QCOMPARE(accessible->rect().topLeft(), (QPointF(topLeft) * ratio).toPoint());
    }

    // The focus ring stands out from the status bar in a light, a dark and a high-contrast
    // palette, by at least the 3:1 that a control's outline needs.
    void focusRingIsClear_data() {
        QTest::addColumn<QPalette>("palette");
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
        QTest::newRow("light") << fusion->standardPalette();
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
        dark.setColor(QPalette::ButtonText, Qt::white);
        dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
        QTest::newRow("dark") << dark;
        QPalette contrast;
        contrast.setColor(QPalette::Window, Qt::black);
        contrast.setColor(QPalette::WindowText, Qt::white);
        contrast.setColor(QPalette::Button, Qt::black);
        contrast.setColor(QPalette::ButtonText, Qt::white);
        contrast.setColor(QPalette::Highlight, QColor(0x1a, 0xeb, 0xff));
        QTest::newRow("high contrast") << contrast;
    }
    void focusRingIsClear() {
        QFETCH(QPalette, palette);
        window_->setPalette(palette);
        InputChooser* chooser = window_->按钮_选择输入;
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        chooser->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(chooser->hasFocus());
        const QImage focused = chooser->grab().toImage();
        const auto luminance = [](QColor c) {
            const auto linear = [](double v) {
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) +
                   0.0722 * linear(c.blueF());
        };
        const double background = luminance(window_->状态条->palette().color(QPalette::Window));
        double least = 21;
        // The ring's pixels: the outermost of the button on each side, where nothing else draws.
        const int w = focused.width() - 1, h = focused.height() - 1;
        for (const QPoint p :
             {QPoint(w / 2, 0), QPoint(w / 2, h), QPoint(0, h / 2), QPoint(w, h / 2)}) {
            const double ring = luminance(focused.pixelColor(p));
            least = std::min(
                least, (std::max(ring, background) + 0.05) / (std::min(ring, background) + 0.05));
        }
        QVERIFY2(least >= 3, qPrintable(QStringLiteral("contrast %1:1").arg(least)));
    }

    // A change of what is recorded is told whole beside the meter and the chooser, which stay in
    // view: its brief text in the status bar, the whole in its tooltip and for a screen reader.
    void noticeBesideTheMeter() {
        window_->inputChoice().choose({InputSelection::Kind::Both, "usb", "USB 耳机"});
        QCOMPARE(recorder_.mixed, QStringLiteral("speakers.monitor"));
        emit recorder_.inputChanged(QStringLiteral("USB 耳机"));
        emit recorder_.mixedInputChanged(QStringLiteral("Monitor of 扬声器"));
        emit recorder_.started();
        QTest::qWait(velmora::recording::InputNotices::kSettleMs + 200);
        QCOMPARE(window_->状态条->notice(), QString());
        emit recorder_.microphoneSideStopped(QStringLiteral("USB 耳机"));
        emit recorder_.mixedInputChanged({});
        emit recorder_.inputChanged(QStringLiteral("Monitor of 扬声器"));
        const QString whole =
            QStringLiteral("“USB 耳机”停止了，录音继续录电脑播放的声音（扬声器）");
        QTRY_COMPARE_WITH_TIMEOUT(window_->状态条->notice(), whole, 5000);
        QLabel* notice = window_->状态条->noticeLabel();
        QCOMPARE(notice->toolTip(), whole);
        QCOMPARE(notice->accessibleDescription(), whole);
        QCOMPARE(notice->accessibleName(), QStringLiteral("输入已变"));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(notice);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Notification);
        QCOMPARE(notice->text(), QStringLiteral("输入已变"));  // whole: it fits
        QVERIFY(notice->fontMetrics().horizontalAdvance(notice->text()) <=
                notice->contentsRect().width() - notice->indent());
        for (QWidget* widget : {static_cast<QWidget*>(window_->按钮_选择输入),
                                static_cast<QWidget*>(window_->电平表_输入)}) {
            QVERIFY(widget->isVisible());
            QVERIFY(!notice->geometry().intersects(widget->geometry()));
        }
    }

    // A canceller that fails is told on the notices' own path, at once: the recording goes on.
    void echoFailureNotice() {
        window_->inputChoice().choose({InputSelection::Kind::Both, "usb", "USB 耳机"});
        emit recorder_.started();
        emit recorder_.echoCancellingFailed(QStringLiteral("no canceller"));
        const QString whole = QStringLiteral("无法消除回声，录音照常继续");
        QCOMPARE(window_->状态条->notice(), whole);
        QLabel* notice = window_->状态条->noticeLabel();
        QCOMPARE(notice->toolTip(), whole);
        QCOMPARE(notice->text(), QStringLiteral("回声未消"));  // whole: it fits
    }
};

QTEST_MAIN(InputChooserTest)
#include "InputChooserTest.moc"
