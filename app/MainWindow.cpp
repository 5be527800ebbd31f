#include "MainWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/ButtonKeys.h"
#include "app/InputChooser.h"
#include "app/LevelMeter.h"
#include "app/Monitor.h"
#include "app/Notices.h"
#include "app/PathBox.h"
#include "app/StatusBar.h"
#include "app/WindowExposure.h"
#include "platform/QtDialogs.h"
#include "recording/BackgroundTask.h"
#include "recording/Recovery.h"
#include "recording/SaveFlow.h"
#include "storage/SaveLocation.h"

namespace velmora::app {

namespace {

template <typename W>
W* place(QWidget* parent, const char* name, int left, int top, int width, int height) {
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromUtf8(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* label(QWidget* parent, const char* name, int l, int t, int w, int h, const char* text) {
    auto* widget = place<QLabel>(parent, name, l, t, w, h);
    // Fixed, so that a new text repaints the label alone and asks nothing of its parent's layout.
    widget->setFixedSize(w, h);
    widget->setText(QString::fromUtf8(text));
    return widget;
}

QPushButton* button(QWidget* parent, const char* name, int l, int t, int w, int h,
                    const char* text) {
    auto* widget = place<QPushButton>(parent, name, l, t, w, h);
    widget->setText(QString::fromUtf8(text));
    widget->setAutoDefault(false);
    return widget;
}

QComboBox* comboBox(QWidget* parent, const char* name, int l, int t, int w, int h,
                    std::span<const recording::FormatItem> items, int selected, QLabel* caption) {
    auto* widget = place<QComboBox>(parent, name, l, t, w, h);
    for (const recording::FormatItem& item : items) widget->addItem(QString::fromUtf8(item.text));
    widget->setCurrentIndex(selected);
    widget->setEditable(false);
    widget->setAccessibleName(caption->text());
    caption->setBuddy(widget);
    return widget;
}

}  // namespace

QIcon programIcon() {
    // The sizes a task bar and a window list ask for; larger ones only cost memory.
    constexpr int kSizes[] = {16, 32, 48, 64};
    QIcon builtIn;
    for (int size : kSizes)
        builtIn.addFile(QStringLiteral(":/velmora/icons/velmora-%1.png").arg(size),
                        QSize(size, size));
    // hicolor, the theme of last resort, holds no picture of it but the installed copies of these,
    // and looking there costs several milliseconds.
    const QString theme = QIcon::themeName();
    if (theme.isEmpty() || theme == u"hicolor") return builtIn;
    const QIcon themed = QIcon::fromTheme(QStringLiteral("velmora"));
    if (themed.isNull()) return builtIn;
    QIcon chosen;
    for (int size : kSizes) chosen.addPixmap(themed.pixmap(size));
    return chosen;
}

MainWindow::MainWindow(WindowServices services, QWidget* parent)
    : QMainWindow(parent), services_(services) {
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    setObjectName(QStringLiteral("MainWindow"));
    placeControls();
    placeStatusBar();
    makeRecording();
    connectControls();
    followWhatIsRecorded();
    startMonitor();
    setFixedSize(kClientWidth, kClientHeight);
    move(kOpeningPosition);
    QTimer::singleShot(0, this, &MainWindow::creationCompleted);
    // After the other handlers of creationCompleted (the update check) have run.
    connect(this, &MainWindow::creationCompleted, this, &MainWindow::lookForLeftovers,
            Qt::QueuedConnection);
}

// The controls of the client area, each at its fixed place.
void MainWindow::placeControls() {
    using namespace recording;
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);
    // 12-pixel CJK glyphs, at any screen resolution: the controls' fixed pixel geometry below is
    // sized for them.
    QFont font = this->font();
    font.setPixelSize(12);
    setFont(font);

    // Created from top to bottom, which is also the order Tab moves through them.
    标签5 = label(client, "标签5", 14, 11, 32, 24, "路径：");
    // Three 12 px glyphs in 32 px: 1.5 px less between them, or the colon is cut off against
    // the edit box.
    QFont tighter = 标签5->font();
    tighter.setLetterSpacing(QFont::AbsoluteSpacing, -1.5);
    标签5->setFont(tighter);
    编辑框1 = place<PathBox>(client, "编辑框1", 47, 12, 137, 22);  // its edge seen in any palette
    编辑框1->setText(QStringLiteral("尚未保存"));
    编辑框1->setAccessibleName(标签5->text());
    标签5->setBuddy(编辑框1);
    标签1 = label(client, "标签1", 12, 42, 56, 24, "线路数：");
    组合框_线路数 = comboBox(client, "组合框_线路数", 10, 66, 80, 20, kChannelItems,
                             kInitialChannelsIndex, 标签1);
    按钮1 = button(client, "按钮1", 104, 75, 77, 27, "播放录音");
    标签2 = label(client, "标签2", 10, 91, 48, 18, "采样率：");
    组合框_采样率 =
        comboBox(client, "组合框_采样率", 10, 110, 81, 20, kRateItems, kInitialRateIndex, 标签2);
    按钮_录制 = button(client, "按钮_录制", 103, 112, 77, 27, "开始录制");
    标签3 = label(client, "标签3", 11, 135, 64, 19, "采用大小：");
    组合框_采用大小 =
        comboBox(client, "组合框_采用大小", 10, 154, 81, 20, kSizeItems, kInitialSizeIndex, 标签3);
    按钮_暂停录制 = button(client, "按钮_暂停录制", 103, 152, 77, 27, "暂停录制");
    按钮_暂停录制->setEnabled(false);
    标签4 = label(client, "标签4", 8, 181, 48, 24, "已录制：");
    标签_录制大小 = label(client, "标签_录制大小", 58, 180, 54, 24, "OKB");
    // The status bar covers its lower 7 px, where the CJK glyphs' line reaches: they sit at the
    // top instead, and the size beside them on the same baseline, which keeps its digits clear
    // of the status bar's edge at 125% and 150% too (centred, they touched it).
    标签4->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    标签_录制大小->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    标签_录制大小->setContentsMargins(0, 标签4->y() - 标签_录制大小->y(), 0, 0);
    // 1 px less between its characters: 999999KB (976 MiB) fits its 54 px, where 99999KB filled
    // them. (The CJK monospace face fits a digit more, but loading it cost 2.4 MiB.)
    QFont tight = 标签_录制大小->font();
    tight.setLetterSpacing(QFont::AbsoluteSpacing, -1);
    标签_录制大小->setFont(tight);
    // Named by its text, so a screen reader announces the size itself; the caption describes it.
    标签_录制大小->setAccessibleDescription(标签4->text());
}

// The status bar along the bottom edge, with the input's level meter at its right end and the
// input chooser beside it.
void MainWindow::placeStatusBar() {
    状态条 = new StatusBar(kStatusPart0Width, this);
    状态条->setObjectName(QStringLiteral("状态条"));
    状态条->setFixedHeight(kStatusBarHeight);
    状态条->setPartText(0, QStringLiteral("状态："));
    setStatusBar(状态条);

    电平表_输入 = new LevelMeter(services_.recorder, 状态条);
    电平表_输入->setObjectName(QStringLiteral("电平表_输入"));
    状态条->placeAtEnd(电平表_输入);
    connect(&services_.recorder, &audio::Recorder::inputChanged, 电平表_输入,
            &LevelMeter::setInputName);

    // What to record: made after the window's other controls, so last in the Tab order.
    inputChoice_ = std::make_unique<recording::InputChoice>(services_.choices ? *services_.choices
                                                                              : ownChoices_);
    if (services_.devices) {
        inputChoice_->setDevices(services_.devices->current());
        connect(services_.devices, &audio::InputDevices::changed, inputChoice_.get(),
                &recording::InputChoice::setDevices);
    }
    // The recorder takes what is chosen, in a recording that runs too.
    const auto takeChoice = [this] {
        const recording::RecordSources sources = inputChoice_->sources();
        services_.recorder.setSources(sources.first, sources.second);
        const std::optional<bool> echo = inputChoice_->cancelEcho();
        services_.recorder.setEchoCancelling(!echo   ? audio::EchoCancelling::Auto
                                             : *echo ? audio::EchoCancelling::On
                                                     : audio::EchoCancelling::Off);
    };
    takeChoice();
    connect(inputChoice_.get(), &recording::InputChoice::changed, this, takeChoice);
    // Each change of what is recorded that the user did not ask for is told once, whole.
    notices_ = new Notices(services_.notifications, *状态条, this);
    inputNotices_ = std::make_unique<recording::InputNotices>(services_.recorder, *inputChoice_);
    connect(inputNotices_.get(), &recording::InputNotices::noticed, notices_, &Notices::show);
    // A canceller that fails leaves the microphone's echo in; the recording itself goes on. The
    // brief text is as short as 输入已变, to fit beside the meter and the chooser.
    connect(&services_.recorder, &audio::Recorder::echoCancellingFailed, notices_, [this] {
        notices_->show({QStringLiteral("回声未消"), QStringLiteral("无法消除回声，录音照常继续")});
    });
    按钮_选择输入 = new InputChooser(*inputChoice_, 状态条);
    按钮_选择输入->setObjectName(QStringLiteral("按钮_选择输入"));
    状态条->placeBeforeEnd(按钮_选择输入);
}

// The dialogs (the window's own Qt ones where the services bring none), and the session, the
// save flow and the recovery that use them.
void MainWindow::makeRecording() {
    if (services_.saveDialog) {
        saveDialog_ = services_.saveDialog;
    } else {
        ownSaveDialog_ = std::make_unique<platform::QtSaveDialog>(this);
        saveDialog_ = ownSaveDialog_.get();
    }
    if (services_.messages) {
        messages_ = services_.messages;
    } else {
        ownMessages_ = std::make_unique<platform::QtMessageBoxes>(this);
        messages_ = ownMessages_.get();
    }
    if (services_.progress) {
        progress_ = services_.progress;
    } else {
        ownProgress_ = std::make_unique<platform::QtProgressDialogs>(this);
        progress_ = ownProgress_.get();
    }
    saveFlow_ = std::make_unique<recording::SaveFlow>(*saveDialog_, *messages_, *progress_,
                                                      storage::baseDirectory());
    session_ = std::make_unique<recording::RecordingSession>(services_.recorder, services_.store,
                                                             *saveFlow_, *messages_);
    recovery_ = std::make_unique<recording::Recovery>(*saveFlow_, *messages_);
    connect(session_.get(), &recording::RecordingSession::stateChanged, this,
            &MainWindow::showCaptions);
    // The path box shows the last recording saved, a new one or one offered back at the start:
    // 播放录音 plays what it shows.
    connect(saveFlow_.get(), &recording::SaveFlow::saved, 编辑框1,
            [this](const QString&, const QString& path) { 编辑框1->setText(path); });
    connect(session_.get(), &recording::RecordingSession::audioLostNoticed, this,
            &MainWindow::showLossNotice);
    // Left-overs found while a recording runs are offered once it is over.
    connect(session_.get(), &recording::RecordingSession::stateChanged, this,
            &MainWindow::offerLeftovers);
}

// The controls' events to their handlers, and the meter to what shows it.
void MainWindow::connectControls() {
    exposure_ = new WindowExposure(this);
    connect(exposure_, &WindowExposure::changed, this, &MainWindow::runMeter);
    connect(session_.get(), &recording::RecordingSession::stateChanged, this,
            &MainWindow::runMeter);

    connect(按钮_录制, &QPushButton::clicked, this, &MainWindow::onRecordClicked);
    按钮_录制->installEventFilter(this);
    connect(按钮_暂停录制, &QPushButton::clicked, this, &MainWindow::onPauseClicked);
    connect(按钮1, &QPushButton::clicked, this, &MainWindow::onPlayClicked);
    for (QComboBox* box : {组合框_线路数, 组合框_采样率, 组合框_采用大小}) {
        connect(box, &QComboBox::currentIndexChanged, this, &MainWindow::onFormatSelectionChanged);
    }
    ButtonKeys::installOn(this);  // Enter presses the focused button, as Space does
}

// What the meter tells of a silent input follows what is recorded: the choice, and once a side
// of a mix stopped, the side the recording went on with.
void MainWindow::followWhatIsRecorded() {
    meterChoice_ = inputChoice_->selection();
    connect(inputChoice_.get(), &recording::InputChoice::changed, 电平表_输入, [this] {
        if (inputChoice_->selection() != meterChoice_) sideLeft_.reset();
        meterChoice_ = inputChoice_->selection();
        tellMeterWhatIsRecorded();
    });
    connect(&services_.recorder, &audio::Recorder::mixedInputStopped, 电平表_输入, [this] {
        sideLeft_ = RecordedSound::Microphone;
        tellMeterWhatIsRecorded();
    });
    connect(&services_.recorder, &audio::Recorder::microphoneSideStopped, 电平表_输入, [this] {
        sideLeft_ = RecordedSound::ComputerSound;
        tellMeterWhatIsRecorded();
    });
    connect(session_.get(), &recording::RecordingSession::stateChanged, 电平表_输入,
            [this](recording::RecordingSession::State state) {
                if (state != recording::RecordingSession::State::Starting) return;
                sideLeft_.reset();
                tellMeterWhatIsRecorded();
            });
    tellMeterWhatIsRecorded();
}

void MainWindow::tellMeterWhatIsRecorded() {
    电平表_输入->setRecordedSound(
        sideLeft_.value_or(recordedSound(inputChoice_->sources(), inputChoice_->devices())));
}

// The tick refreshes what the window shows, so it runs only while the window can be seen: a
// hidden one would wake twice a second for nothing. The first comes half a second after the
// window is made, as the window opens with its captions of before the first tick; from then on,
// the window becoming visible ticks at once, so that it never shows what was true before it was
// hidden.
void MainWindow::startMonitor() {
    时钟_监控 = new QTimer(this);
    时钟_监控->setObjectName(QStringLiteral("时钟_监控"));
    时钟_监控->setInterval(kMonitorIntervalMs);
    connect(时钟_监控, &QTimer::timeout, this, &MainWindow::onMonitorTick);
    connect(exposure_, &WindowExposure::changed, this, &MainWindow::runMonitor);
    时钟_监控->start();
}

void MainWindow::runMonitor(bool exposed) {
    if (!exposed) {
        时钟_监控->stop();
        return;
    }
    if (时钟_监控->isActive()) return;  // the first tick is still to come
    onMonitorTick();
    时钟_监控->start();
}

// The look for left-overs stops first, leaving what it had not offered for the next start. The
// session goes before the save flow it uses, and both before the controls. The window hides as
// it goes: the exposure watch goes first, as the meter it drives asks the session.
MainWindow::~MainWindow() {
    lookingForLeftovers_.reset();
    delete exposure_;
    recovery_.reset();
    session_.reset();
    saveFlow_.reset();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the window ends the program, even while an announcement box is still open.
    event->accept();
    QCoreApplication::quit();
}

void MainWindow::onRecordClicked() {
    using State = recording::RecordingSession::State;
    const State state = session_->state();
    // A double click on 开始录制 is one start: its second click, which comes once the recording
    // runs and the button says 停止录制, is no stop.
    if (std::exchange(secondClickOfDouble_, false) &&
        (state == State::Recording || state == State::Paused))
        return;
    session_->recordClicked(recording::formatToRecord(formatChoice_));
}

// Qt tells the second press of a double click, within the desktop's double-click interval
// (QStyleHints::mouseDoubleClickInterval) and distance of the first, by its event type. A key
// that clicks the button is no part of one.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == 按钮_录制 &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick))
        secondClickOfDouble_ = event->type() == QEvent::MouseButtonDblClick;
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::onPauseClicked() { session_->pauseClicked(); }

void MainWindow::showCaptions(recording::RecordingSession::State state) {
    const recording::Captions captions = recording::captionsFor(state);
    按钮_录制->setText(captions.record);
    按钮_暂停录制->setEnabled(captions.pauseEnabled);
    按钮_暂停录制->setText(captions.pause);
}

// Reading, repairing and syncing each left-over takes the disk's time, which the window does not
// wait for: it answers at once, and the question comes when the look is done.
void MainWindow::lookForLeftovers() {
    lookingForLeftovers_ = std::make_unique<recording::BackgroundTask>();
    lookingForLeftovers_->run(
        [&store = services_.store](std::stop_token stop) { return store.leftovers(stop); },
        [this](std::vector<storage::LeftoverRecording> found) {
            leftovers_ = std::move(found);
            offerLeftovers();
        });
}

// The question, modal, comes while no recording runs: a take is never held up behind it.
void MainWindow::offerLeftovers() {
    if (leftovers_.empty() || session_->state() != recording::RecordingSession::State::Idle) return;
    recovery_->offer(std::exchange(leftovers_, {}));
}

// The meter, and the recorder's small fragments for it, only while a recording can be seen.
void MainWindow::runMeter() {
    电平表_输入->setRunning(meterRuns(session_->state(), exposure_->exposed()));
}

// Beside the window, not in its way: the recording goes on, and nothing waits for an answer.
void MainWindow::showLossNotice(const QString& notice) {
    messages_->inform(QStringLiteral("部分声音丢失"), notice, {});
}

void MainWindow::onMonitorTick() {
    app::monitorTick({状态条, 标签_录制大小, 编辑框1, 按钮1}, services_.recorder);
    if (!exposure_->exposed()) 时钟_监控->stop();  // a window not shown by its first tick
}

void MainWindow::onPlayClicked() { app::playSaved(*编辑框1, services_.player); }

void MainWindow::onFormatSelectionChanged() {
    formatChoice_ =
        recording::chooseFormat(formatChoice_, 组合框_线路数->currentIndex(),
                                组合框_采样率->currentIndex(), 组合框_采用大小->currentIndex());
}

}  // namespace velmora::app
