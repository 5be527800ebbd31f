#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QMainWindow>

#include "app/RecordedSound.h"
#include "audio/common/Recorder.h"
#include "audio/common/SoundPlayer.h"
#include "audio/devices/InputDevices.h"
#include "platform/Dialogs.h"
#include "platform/Notifications.h"
#include "recording/Format.h"
#include "recording/InputChoice.h"
#include "recording/InputNotices.h"
#include "recording/RecordingSession.h"
#include "storage/RecordingStore.h"

class QComboBox;
class QIcon;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace velmora::app {
class InputChooser;
class LevelMeter;
class Notices;
class StatusBar;
class WindowExposure;
}  // namespace velmora::app
namespace velmora::recording {
class BackgroundTask;
class Recovery;
class SaveFlow;
}  // namespace velmora::recording

namespace velmora::app {

// The name that ties the running program to its desktop entry (org.velmora.recorder.desktop).
inline constexpr const char* kDesktopFileName = "org.velmora.recorder";

// The program's icon: "velmora" from the desktop's icon theme, else the pictures built into the
// program (the installed PNGs). PNG, because the SVG needs Qt's SVG icon engine, which a Qt
// installation need not have and which costs start-up time and memory when it loads.
QIcon programIcon();

// What the window works with. The dialogs default to the window's own Qt ones; tests pass
// stand-ins that answer them.
struct WindowServices {
    audio::Recorder& recorder;
    audio::SoundPlayer& player;
    storage::RecordingStore& store;
    platform::FileDialog* saveDialog = nullptr;
    platform::MessageBoxes* messages = nullptr;
    platform::ProgressDialogs* progress = nullptr;
    // The sound server's devices for the input chooser, and where the choice is kept; without
    // them the chooser offers the default input and the choice lasts for the run.
    audio::InputDevices* devices = nullptr;
    recording::ChoiceStore* choices = nullptr;
    // The desktop's notices; without them every notice shows in the status bar.
    platform::Notifications* notifications = nullptr;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // The window's title, which users, window rules, screen readers and the tests of the built
    // program know it by: kept as it is, and not the package's version (1.0, CMakeLists.txt) nor
    // the one the update check compares (1.1, update::kCurrentVersion).
    static constexpr const char* kWindowTitle = "Velmorav1.0";
    // The client area of the window, 200 x 256 pixels outside: its controls end at
    // 184 px across, and the 20 px status bar from 198 px down ends at its bottom edge. The rest
    // of the 200 x 256 was the frame and title bar of the desktop it was drawn on.
    static constexpr int kClientWidth = 192;
    static constexpr int kStatusBarTop = 198;
    static constexpr int kStatusBarHeight = 20;
    static constexpr int kClientHeight = kStatusBarTop + kStatusBarHeight;
    // Where the window opens; a window manager may place it otherwise.
    static constexpr QPoint kOpeningPosition{50, 50};
    // The width of the status bar's part0, enough for 状态：, which it shows for the whole run.
    static constexpr int kStatusPart0Width = 50;
    // The monitor tick: twice a second while the window can be seen, often enough for a size that
    // grows as one watches, and rare enough to cost nothing while idle.
    static constexpr int kMonitorIntervalMs = 500;

    explicit MainWindow(WindowServices services, QWidget* parent = nullptr);
    ~MainWindow() override;

    platform::MessageBoxes& messages() { return *messages_; }
    recording::FormatChoice formatChoice() const { return formatChoice_; }
    recording::InputChoice& inputChoice() { return *inputChoice_; }

    // The controls, at fixed pixel geometry for a 12 px CJK font. Each name is also the control's
    // objectName, which is what screen readers and the window tests find it by.
    QLabel* 标签5;
    QLineEdit* 编辑框1;
    QLabel* 标签1;
    QComboBox* 组合框_线路数;
    QPushButton* 按钮1;
    QLabel* 标签2;
    QComboBox* 组合框_采样率;
    QPushButton* 按钮_录制;
    QLabel* 标签3;
    QComboBox* 组合框_采用大小;
    QPushButton* 按钮_暂停录制;
    QLabel* 标签4;
    QLabel* 标签_录制大小;
    StatusBar* 状态条;
    LevelMeter* 电平表_输入;      // at the right end of 状态条
    InputChooser* 按钮_选择输入;  // beside it
    QTimer* 时钟_监控;

  signals:
    // Emitted once, from the event loop, after the window was created and shown.
    void creationCompleted();

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private slots:
    void onRecordClicked();
    void onPauseClicked();
    void onMonitorTick();
    void onPlayClicked();
    void onFormatSelectionChanged();
    void showCaptions(recording::RecordingSession::State state);
    void lookForLeftovers();
    void offerLeftovers();
    void runMeter();
    void showLossNotice(const QString& notice);

  private:
    void placeControls();
    void placeStatusBar();
    void makeRecording();
    void connectControls();
    void startMonitor();
    void runMonitor(bool exposed);
    void followWhatIsRecorded();
    void tellMeterWhatIsRecorded();

    WindowServices services_;
    std::unique_ptr<platform::FileDialog> ownSaveDialog_;
    std::unique_ptr<platform::MessageBoxes> ownMessages_;
    std::unique_ptr<platform::ProgressDialogs> ownProgress_;
    platform::FileDialog* saveDialog_;
    platform::MessageBoxes* messages_;
    platform::ProgressDialogs* progress_;
    std::unique_ptr<recording::SaveFlow> saveFlow_;
    std::unique_ptr<recording::RecordingSession> session_;
    std::unique_ptr<recording::Recovery> recovery_;
    recording::MemoryChoiceStore ownChoices_;
    std::unique_ptr<recording::InputChoice> inputChoice_;
    std::unique_ptr<recording::InputNotices> inputNotices_;
    Notices* notices_ = nullptr;
    recording::FormatChoice formatChoice_;
    // What the meter says is recorded: the choice it was told last, and the side a mix went on
    // with once the other stopped, until another choice or the next recording.
    recording::InputSelection meterChoice_;
    std::optional<RecordedSound> sideLeft_;
    WindowExposure* exposure_;
    bool secondClickOfDouble_ = false;  // the record button's last press was one
    // The look for left-over recordings at start, off the UI thread, and what it found, until
    // no recording runs.
    std::unique_ptr<recording::BackgroundTask> lookingForLeftovers_;
    std::vector<storage::LeftoverRecording> leftovers_;
};

}  // namespace velmora::app
