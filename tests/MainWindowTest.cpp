// The main window: its controls at their fixed geometry with their initial texts and states, its
// lifetime, a double click on the record button, and the look for left-over recordings off the
// UI thread.

#include <sys/file.h>

#include <fcntl.h>

#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>

#include "app/LevelMeter.h"
#include "app/MainWindow.h"
#include "app/StatusBar.h"
#include "support/FailingDisk.h"
#include "support/SaveFiles.h"
#include "support/TestMain.h"
#include "support/WindowFixture.h"

using velmora::app::MainWindow;
using namespace velmora::test;

namespace {

// Whether some open file description holds the file's lock.
bool locked(const QString& path) {
    // flock locks belong to an open file description, not to the process. Opening the file anew
    // here therefore conflicts with a lock held elsewhere in this same program.
    velmora::base::UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    // LOCK_NB makes the attempt return at once instead of waiting for the holder. A file that
    // cannot be opened counts as not locked, so a missing file passes a check for an unlocked one.
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
}

}  // namespace

class MainWindowTest : public QObject, WindowFixture {
    Q_OBJECT

    QWidget* control(const QString& name) {
        auto* widget = window_->findChild<QWidget*>(name);
        // Ends the run at once on an unknown name, so callers may use the result without a null
        // check.
        if (!widget) qFatal("no control %s", qPrintable(name));
        return widget;
    }

  private slots:
    void init() {
        recorder_.calls.clear();
        dialog_ = {};
        messages_ = {};
        QDir(store_.dir.filePath(QStringLiteral("recordings"))).removeRecursively();
        makeWindow();
    }
    void cleanup() {
        window_.reset();
        failing_disk::heal();
    }

    // Left-over recordings of an earlier run, whose headers the look repairs and syncs.
    QStringList leftOvers(int count) {
        const QString folder = store_.dir.filePath(QStringLiteral("recordings"));
        QDir().mkpath(folder);
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            // The index fills the last place of a six-digit group, so the names keep that shape
            // for up to ten files.
            paths << folder + QStringLiteral("/recording-20240101-00000%1-000-0000a1.wav").arg(i);
            // QVERIFY cannot be used in a function that returns a value. A failed write gives an
            // empty list instead, which the callers check.
            if (!writeInterruptedRecording(paths.last(), {1, 8000, 16}, 800, 1600)) return {};
        }
        return paths;
    }

    void controlsInTheirInitialState_data() {
        // The name is the widget's object name, and the geometry is in the window's coordinates,
        // whatever the widget's direct parent is.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QStringList>("text");  // caption, content, or items in order
        QTest::addColumn<bool>("enabled");

        QTest::newRow("标签5") << "标签5"
                               << "QLabel" << QRect(14, 11, 32, 24) << QStringList{"路径："}
                               << true;
        QTest::newRow("编辑框1") << "编辑框1"
                                 << "QLineEdit" << QRect(47, 12, 137, 22) << QStringList{"尚未保存"}
                                 << true;
        QTest::newRow("标签1") << "标签1"
                               << "QLabel" << QRect(12, 42, 56, 24) << QStringList{"线路数："}
                               << true;
        QTest::newRow("组合框_线路数")
            << "组合框_线路数"
            << "QComboBox" << QRect(10, 66, 80, 20) << QStringList{"单声道", "立体声"} << true;
        QTest::newRow("按钮1") << "按钮1"
                               << "QPushButton" << QRect(104, 75, 77, 27) << QStringList{"播放录音"}
                               << true;
        QTest::newRow("标签2") << "标签2"
                               << "QLabel" << QRect(10, 91, 48, 18) << QStringList{"采样率："}
                               << true;
        QTest::newRow("组合框_采样率")
            << "组合框_采样率"
            << "QComboBox" << QRect(10, 110, 81, 20)
            << QStringList{"8000HZ", "11025HZ", "22050HZ", "44100HZ"} << true;
        QTest::newRow("按钮_录制")
            << "按钮_录制"
            << "QPushButton" << QRect(103, 112, 77, 27) << QStringList{"开始录制"} << true;
        QTest::newRow("标签3") << "标签3"
                               << "QLabel" << QRect(11, 135, 64, 19) << QStringList{"采用大小："}
                               << true;
        QTest::newRow("组合框_采用大小")
            << "组合框_采用大小"
            << "QComboBox" << QRect(10, 154, 81, 20) << QStringList{"8位", "16位"} << true;
        // The one control that starts disabled: there is nothing to pause until a recording runs.
        QTest::newRow("按钮_暂停录制")
            << "按钮_暂停录制"
            << "QPushButton" << QRect(103, 152, 77, 27) << QStringList{"暂停录制"} << false;
        QTest::newRow("标签4") << "标签4"
                               << "QLabel" << QRect(8, 181, 48, 24) << QStringList{"已录制："}
                               << true;
        // The text begins with the letter O, not a zero, and the comparison is exact.
        QTest::newRow("标签_录制大小")
            << "标签_录制大小"
            << "QLabel" << QRect(58, 180, 54, 24) << QStringList{"OKB"} << true;
        // The class name is given with its namespaces because that is how the meta-object reports
        // it. The bar is no label, edit, button or combo box, so the text list stays empty.
        QTest::newRow("状态条") << "状态条"
                                << "velmora::app::StatusBar"
                                << QRect(0, 198, MainWindow::kClientWidth, 20) << QStringList{}
                                << true;
    }

    void controlsInTheirInitialState() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, geometry);
        QFETCH(QStringList, text);
        QFETCH(bool, enabled);

        QVERIFY(showWindow());
        QWidget* widget = control(name);
        QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
        QCOMPARE(QRect(widget->mapTo(window_.get(), QPoint(0, 0)), widget->size()), geometry);
        QCOMPARE(widget->isEnabled(), enabled);
        QVERIFY(widget->isVisibleTo(window_.get()));

        QStringList shown;
        if (auto* label = qobject_cast<QLabel*>(widget)) shown << label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) shown << edit->text();
        if (auto* button = qobject_cast<QPushButton*>(widget)) shown << button->text();
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
            QVERIFY(!combo->isEditable());
        }
        QCOMPARE(shown, text);
    }

    // At its fixed geometry and the window's font, a label's text lies inside its contents, indent
    // included, and no other control covers it: nothing cut off on any side.
    void labelsShowTheirWholeText_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");  // empty: the text the window starts with
        // These rows pass no text, so each label is measured with what the window gave it at the
        // start.
        for (const char* name : {"标签5", "标签1", "标签2", "标签3", "标签4", "标签_录制大小"})
            QTest::newRow(name) << QString::fromUtf8(name) << QString();
        // 999999 / 1024 is about 976.6. Six digits and the unit have to fit the same 54-pixel
        // label that starts with three characters.
        QTest::newRow("标签_录制大小, 976 MiB recorded") << "标签_录制大小"
                                                         << "999999KB";
        QTest::newRow("状态条 part0") << "part0" << QString();
        QTest::newRow("状态条 part1, recording") << "part1"
                                                 << "录制中……";
    }

    void labelsShowTheirWholeText() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QVERIFY(showWindow());
        auto* label = window_->findChild<QLabel*>(name);
        QVERIFY(label);
        if (!text.isEmpty()) label->setText(text);

        // Where QLabel draws it: the contents less the indent, aligned as the label says.
        QRect contents = label->contentsRect();
        int indent = label->indent();
        if (indent < 0 && label->frameWidth() > 0)
            indent = label->fontMetrics().horizontalAdvance(u'x') / 2;
        if (indent > 0 && (label->alignment() & Qt::AlignLeft))
            contents.setLeft(contents.left() + indent);
        const QRect drawn = label->style()->itemTextRect(
            label->fontMetrics(), contents, int(label->alignment()), true, label->text());
        QVERIFY2(contents.contains(drawn), qPrintable(QStringLiteral("%1 needs %2 x %3 in %4 x %5")
                                                          .arg(label->text())
                                                          .arg(drawn.width())
                                                          .arg(drawn.height())
                                                          .arg(contents.width())
                                                          .arg(contents.height())));
        // Its ink, where the line that QLabel lays out puts it, is drawn over by nothing: not by
        // the siblings made after it, nor, over the client area, by the status bar.
        const QFontMetrics metrics = label->fontMetrics();
        const QRect line = metrics.boundingRect(label->text());  // top: minus the line's ascent
        const QRect ink = metrics.tightBoundingRect(label->text())
                              .translated(drawn.left(), drawn.top() - line.top());
        QVERIFY2(contents.top() <= ink.top() && ink.bottom() <= contents.bottom(),
                 qPrintable(label->text() + " cut off at the top or bottom"));
        const QRect inWindow = ink.translated(label->mapTo(window_.get(), QPoint(0, 0)));
        const auto siblings =
            label->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        QList<QWidget*> above = siblings.mid(siblings.indexOf(label) + 1);
        if (!window_->状态条->isAncestorOf(label)) above << window_->状态条;
        for (QWidget* other : above) {
            const QRect area(other->mapTo(window_.get(), QPoint(0, 0)), other->size());
            QVERIFY2(!other->isVisible() || !area.intersects(inWindow),
                     qPrintable(label->text() + " covered by " + other->objectName()));
        }
    }

    // These have to agree with a default FormatChoice, which formatSelectionIsHeldByTheWindow
    // compares with the untouched window.
    void comboBoxesStartOnMono44100Hz16Bit() {
        QCOMPARE(window_->组合框_线路数->currentText(), QStringLiteral("单声道"));
        QCOMPARE(window_->组合框_采样率->currentText(), QStringLiteral("44100HZ"));
        QCOMPARE(window_->组合框_采用大小->currentText(), QStringLiteral("16位"));
    }

    void windowTitleSizeAndPosition() {
        QVERIFY(showWindow());
        QCOMPARE(window_->windowTitle(), QStringLiteral("Velmorav1.0"));
        QCOMPARE(window_->size(), QSize(MainWindow::kClientWidth, MainWindow::kClientHeight));
        QCOMPARE(window_->minimumSize(), window_->maximumSize());
        QCOMPARE(window_->pos(), QPoint(50, 50));
    }

    void statusBarParts() {
        QVERIFY(showWindow());
        auto* bar = window_->状态条;
        QCOMPARE(bar->partText(0), QStringLiteral("状态："));
        QCOMPARE(bar->partText(1), QString());
        QCOMPARE(bar->part(0)->geometry(), QRect(0, 0, 50, 20));
        QCOMPARE(bar->part(1)->geometry(), QRect(50, 0, MainWindow::kClientWidth - 50, 20));
        QCOMPARE(bar->y() + bar->height(), window_->height());
    }

    // A task bar asks for these sizes; the picture is drawn whether or not the icon theme has it.
    void programIconRendersAtTaskBarSizes() {
        const QIcon icon = velmora::app::programIcon();
        for (int size : {16, 32, 48, 64}) {
            const QImage image = icon.pixmap(size).toImage();
            // An icon may return a pixmap smaller than asked for, so the size is checked before
            // the pixel at its middle is read.
            QCOMPARE(image.size(), QSize(size, size));
            // A picture that failed to draw would be transparent here; full alpha at the centre
            // shows that something was painted.
            QVERIFY2(qAlpha(image.pixel(size / 2, size / 2)) == 255,
                     qPrintable(QString::number(size)));
        }
    }

    // The monitor tick refreshes what the window shows: every 500 ms while the window can be
    // seen, not at all while it cannot, and once as soon as it can again, before the timer's
    // next tick, so that it never shows what the recorder said before. The first tick comes
    // 500 ms after the window is made, whether it was shown by then or not.
    void monitorTicksWhileTheWindowCanBeSeen() {
        auto* timer = window_->findChild<QTimer*>(QStringLiteral("时钟_监控"));
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 500);
        QVERIFY(!timer->isSingleShot());
        QVERIFY(timer->isActive());
        QSignalSpy ticks(timer, &QTimer::timeout);
        QTRY_COMPARE(ticks.count(), 1);
        QVERIFY(!timer->isActive());  // not shown yet
        const auto xdotool = [&](const QString& command) {
            QProcess process;
            process.start(QStringLiteral("xdotool"), {command, QString::number(window_->winId())});
            QVERIFY(process.waitForFinished(5000));
            QCOMPARE(process.exitCode(), 0);
        };
        const struct {
            const char* what;
            std::function<void()> act;
            bool seen;
        } steps[] = {
            {"shown", [&] { window_->show(); }, true},
            {"minimized", [&] { window_->showMinimized(); }, false},
            {"restored", [&] { window_->showNormal(); }, true},
            {"hidden", [&] { window_->hide(); }, false},
            {"shown again", [&] { window_->show(); }, true},
            {"unmapped by another program", [&] { xdotool(QStringLiteral("windowunmap")); }, false},
            {"mapped again", [&] { xdotool(QStringLiteral("windowmap")); }, true},
        };
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        int kilobytes = 0;
        for (const auto& step : steps) {
            // The recorder's answers change before each step, while the window may be hidden.
            recorder_.recording = !recorder_.recording;
            recorder_.length = std::int64_t(++kilobytes) * 1024;
            ticks.clear();
            step.act();
            QTRY_VERIFY2(timer->isActive() == step.seen, step.what);
            if (!step.seen) continue;
            QVERIFY2(ticks.isEmpty(), step.what);  // what follows came before the timer's tick
            QCOMPARE(window_->标签_录制大小->text(), QStringLiteral("%1KB").arg(kilobytes));
            QCOMPARE(window_->状态条->partText(1),
                     recorder_.recording ? QStringLiteral("录制中……") : QStringLiteral("就绪"));
        }
        QTRY_VERIFY(ticks.count() >= 2);  // and it goes on ticking while the window is seen
    }

    void creationCompletedOnceFromTheEventLoop() {
        QSignalSpy spy(window_.get(), &MainWindow::creationCompleted);
        QCOMPARE(spy.count(), 0);  // not from inside the constructor
        QTRY_COMPARE(spy.count(), 1);
        QTest::qWait(50);  // what is tested: no second one follows
        QCOMPARE(spy.count(), 1);
    }

    // Enter presses the focused button as Space does; a key held down presses it once.
    void keysPressTheFocusedButton_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("call");  // what the press asks of the recorder or the player
        for (const auto& [key, name] : {std::pair{Qt::Key_Return, "Return"},
                                        {Qt::Key_Enter, "keypad Enter"},
                                        {Qt::Key_Space, "Space"}}) {
            QTest::addRow("开始录制, %s", name) << "按钮_录制" << int(key) << "start";
            QTest::addRow("播放录音, %s", name) << "按钮1" << int(key) << "play";
        }
    }
    void keysPressTheFocusedButton() {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(QString, call);
        QVERIFY(showWindow());
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_.get()));
        window_->编辑框1->setText(QStringLiteral("/nowhere/1.wav"));  // something to play
        auto* pressed = static_cast<QPushButton*>(control(button));
        pressed->setFocus();
        QTRY_VERIFY(pressed->hasFocus());
        const auto count = [&] {
            return int(recorder_.calls.count(call) + player_.played.count());
        };
        const int before = count();
        const auto calls = [&] { return count() - before; };
        const Qt::KeyboardModifiers modifiers =
            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
        QTRY_COMPARE(calls(), 1);
        if (key != Qt::Key_Space) {
            QKeyEvent held(QEvent::KeyPress, key, modifiers, QString(), true);
            QApplication::sendEvent(pressed, &held);
            QTest::qWait(50);  // what is tested: the repeat presses nothing, now or a moment later
            QCOMPARE(calls(), 1);
        }
    }

    // A double click on 开始录制 is one start: its second click, which lands on 停止录制 once the
    // recording runs, stops nothing, and a click after it stops. Space pressed twice is no
    // double click: it stops.
    void doubleClickOnRecordIsOneStart_data() {
        QTest::addColumn<bool>("keyboard");
        QTest::newRow("double click") << false;
        QTest::newRow("Space twice") << true;
    }

    void doubleClickOnRecordIsOneStart() {
        QFETCH(bool, keyboard);
        QVERIFY(showWindow());
        QPushButton* record = window_->按钮_录制;
        const QPoint at = record->rect().center();
        if (keyboard) {
            QTest::keyClick(record, Qt::Key_Space);
        } else {
            QTest::mouseClick(record, Qt::LeftButton, {}, at);
        }
        QTRY_COMPARE(recorder_.calls, QStringList{"start"});
        emit recorder_.started();
        QCOMPARE(record->text(), QStringLiteral("停止录制"));
        if (keyboard) {
            QTest::keyClick(record, Qt::Key_Space);
            QCOMPARE(recorder_.calls, (QStringList{"start", "stop"}));
            return;
        }
        // The second press of a double click, as Qt tells it from the desktop's interval.
        QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(at),
                           QPointF(record->mapToGlobal(at)), Qt::LeftButton, Qt::LeftButton,
                           Qt::NoModifier);
        QApplication::sendEvent(record, &second);
        QTest::mouseRelease(record, Qt::LeftButton, {}, at);
        QCOMPARE(recorder_.calls, QStringList{"start"});
        QTest::mouseClick(record, Qt::LeftButton, {}, at);
        QCOMPARE(recorder_.calls, (QStringList{"start", "stop"}));
    }

    // On a disk that stalls, the look for left-overs holds nothing up: the window answers and a
    // recording starts while it goes on, and its question comes once it is done and no recording
    // runs nor waits for its save.
    void leftoversAreLookedForOffTheUiThread() {
        const QStringList left = leftOvers(1);
        QVERIFY(!left.isEmpty());
        // Whenever the question comes, it comes after the save dialog was answered.
        bool answered = false, askedBefore = false;
        messages_.onAsk = [&] { askedBefore = askedBefore || !answered; };
        failing_disk::stall(QFile::encodeName(left.first()), failing_disk::Call::Sync, 1500);
        QVERIFY(showWindow());
        QTRY_COMPARE(failing_disk::stalled(), 1);
        QTest::mouseClick(window_->按钮_录制, Qt::LeftButton);
        QTRY_COMPARE(recorder_.calls, QStringList{"start"});
        emit recorder_.started();
        QCOMPARE(failing_disk::stalled(), 1);  // all this while the look waits for the disk

        QTRY_COMPARE(failing_disk::stalled(), 0);
        QTest::mouseClick(window_->按钮_录制, Qt::LeftButton);
        emit recorder_.stopped();
        QTRY_VERIFY(dialog_.isOpen());
        answered = true;
        dialog_.answer(QString());
        QTRY_COMPARE(messages_.questions.size(), 1);
        QVERIFY(!askedBefore);
        QCOMPARE(messages_.questions.first().title, QStringLiteral("发现未保存的录音"));
    }

    // A recording offered back at the start and saved through 保存… is like a new one: its path
    // shows, and 播放录音 plays it.
    void savedLeftoverShowsAndPlays() {
        const QStringList left = leftOvers(1);
        QVERIFY(!left.isEmpty());
        const QString target = store_.dir.filePath(QStringLiteral("找回的录音.wav"));
        messages_.answers = {0};
        dialog_.answers = {target};
        window_->show();
        QTRY_COMPARE_WITH_TIMEOUT(window_->编辑框1->text(), target, 10000);
        QVERIFY(QFile::exists(target));
        QVERIFY(!QFile::exists(left.first()));
        QTRY_VERIFY(window_->按钮1->isEnabled());  // at the next monitor tick
        QTest::mouseClick(window_->按钮1, Qt::LeftButton);
        QCOMPARE(player_.played, QStringList{target});
    }

    // The meter's no-signal tooltip names what is recorded: what the computer plays, both sides,
    // and once a side of the mix stopped, the side left, also when the devices change after.
    void silentMeterNamesWhatIsRecorded() {
        using Kind = velmora::recording::InputSelection::Kind;
        ListedDevices devices;
        devices.list.connected = true;
        devices.list.inputs = {{QStringLiteral("mic"), QStringLiteral("麦克风"), {}, {}}};
        devices.list.outputs = {{{QStringLiteral("speakers"), QStringLiteral("扬声器"), {}, {}},
                                 QStringLiteral("speakers.monitor"),
                                 {}}};
        devices.list.defaultInput = QStringLiteral("mic");
        devices.list.defaultOutput = QStringLiteral("speakers");
        velmora::recording::MemoryChoiceStore choices;
        choices.save({Kind::DefaultOutput, {}, {}});
        velmora::app::WindowServices services = this->services();
        services.devices = &devices;
        services.choices = &choices;
        makeWindow(services);
        QVERIFY(showWindow());
        QTest::mouseClick(window_->按钮_录制, Qt::LeftButton);
        QTRY_COMPARE(recorder_.calls, QStringList{"start"});
        emit recorder_.started();
        velmora::dsp::InputLevels silent;
        silent.channels = 1;
        silent.silentSeconds = 3.0;
        silent.serial = 1;
        recorder_.hand(silent);
        const auto says = [&](const char* what) {
            return window_->电平表_输入->toolTip().contains(
                QStringLiteral("无信号：%1已连续").arg(QString::fromUtf8(what)));
        };
        QTRY_VERIFY(says("电脑播放的声音"));
        window_->inputChoice().choose({Kind::Both, {}, {}});
        QTRY_VERIFY(says("麦克风和电脑播放的声音"));
        emit recorder_.mixedInputStopped(QStringLiteral("扬声器"));
        QTRY_VERIFY(says("输入"));
        QVERIFY(window_->电平表_输入->toolTip().endsWith(
            QStringLiteral("请检查麦克风是否静音或已拔出")));
        // The output gone from the list: the side left stays what is told.
        velmora::audio::DeviceList gone = devices.list;
        gone.outputs.clear();
        gone.defaultOutput.clear();
        devices.set(gone);
        // What is tested: nothing after the change, a meter poll among it, tells another side.
        QTest::qWait(50);
        QVERIFY(says("输入"));
        window_.reset();  // before the devices and the choice it uses
    }

    // A window closed while the look goes on waits only for the file at hand: the others stay as
    // they were, and all of them unlocked, for the next start.
    void closedWhileLookingForLeftovers() {
        const QStringList left = leftOvers(2);
        QVERIFY(!left.isEmpty());
        // Both files are written with the same arguments, so the bytes of the first serve as the
        // measure for either.
        const QByteArray before = contentsOf(left.first());
        // The stall is set on the folder, not on a file: whichever recording the look takes first,
        // it is held up at the folder's sync.
        failing_disk::stall(QFile::encodeName(QFileInfo(left.first()).absolutePath()),
                            failing_disk::Call::Sync, 1000);
        window_->show();
        QTRY_COMPARE(failing_disk::stalled(), 1);
        // Destroying the window has to wait for the look, which is still stuck in its sync at this
        // moment.
        window_.reset();
        failing_disk::heal();
        // Counts instead of naming a file, since the order in which the look takes them is not
        // fixed here.
        int untouched = 0;
        for (const QString& path : left) {
            QVERIFY(!locked(path));
            if (contentsOf(path) == before) ++untouched;
        }
        // One file was at hand and had its header repaired; the other must not have been begun
        // once the window was closing.
        QCOMPARE(untouched, 1);
        // The repaired file still counts as a left-over, so the next start would be offered both.
        QCOMPARE(store_.store.leftovers().size(), std::size_t(2));
    }

    // The buttons' captions follow a recording click by click, and the pause button can be
    // pressed only while audio comes.
    void buttonsFollowARecording() {
        QPushButton* record = window_->按钮_录制;
        QPushButton* pause = window_->按钮_暂停录制;
        const auto click = [](QPushButton* button) {
            return [button] { QTest::mouseClick(button, Qt::LeftButton); };
        };
        const struct {
            const char* what;
            std::function<void()> act;
            const char* record;
            const char* pause;
            bool pauseEnabled;
        } steps[] = {
            {"idle", [] {}, "开始录制", "暂停录制", false},
            {"record clicked, no audio yet",
             [&] {
                 QTest::mouseClick(record, Qt::LeftButton);
                 QTRY_COMPARE(recorder_.calls, QStringList{"start"});
             },
             "开始录制", "暂停录制", false},
            {"first audio", [&] { emit recorder_.started(); }, "停止录制", "暂停录制", true},
            {"paused", click(pause), "停止录制", "继续录制", true},
            {"resumed", click(pause), "停止录制", "暂停录制", true},
            {"stop clicked", click(record), "开始录制", "暂停录制", false},
            {"stopped, the save dialog open", [&] { emit recorder_.stopped(); }, "开始录制",
             "暂停录制", false},
        };
        QVERIFY(showWindow());
        for (const auto& step : steps) {
            step.act();
            QCOMPARE(record->text(), QString::fromUtf8(step.record));
            QCOMPARE(pause->text(), QString::fromUtf8(step.pause));
            QVERIFY2(pause->isEnabled() == step.pauseEnabled, step.what);
        }
        QCOMPARE(recorder_.calls, (QStringList{"start", "pause", "resume", "stop"}));
    }

    void formatSelectionIsHeldByTheWindow() {
        QCOMPARE(window_->formatChoice(), velmora::recording::FormatChoice{});
        // Index 0 is 8000HZ. Only the rate changes; mono and 16 bits stay from the start.
        window_->组合框_采样率->setCurrentIndex(0);
        QCOMPARE(window_->formatChoice(), (velmora::recording::FormatChoice{1, 8000, 16}));
        // Index 1 is 立体声 and index 0 of the sizes is 8位, giving 2 channels and 8 bits with the
        // rate kept at 8000.
        window_->组合框_线路数->setCurrentIndex(1);
        window_->组合框_采用大小->setCurrentIndex(0);
        QCOMPARE(window_->formatChoice(), (velmora::recording::FormatChoice{2, 8000, 8}));
    }
};

VELMORA_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
