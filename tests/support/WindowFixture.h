#pragma once

// The main window on the scripted stand-ins, as the window tests make it: a test class derives
// from WindowFixture beside QObject and makes and shows the window in its init() or
// initTestCase().

#include <memory>

#include <QTest>

#include "app/MainWindow.h"
#include "audio/devices/InputDevices.h"
#include "support/StandIns.h"

namespace velmora::test {

// A server's devices as the test sets them.
class ListedDevices : public audio::InputDevices {
  public:
    audio::DeviceList list;
    audio::DeviceList current() const override { return list; }
    void set(const audio::DeviceList& devices) {
        list = devices;
        emit changed(list);
    }
};

class WindowFixture {
  protected:
    ScriptedRecorder recorder_;
    RecordingPlayer player_;
    ScriptedFileDialog dialog_;
    RecordingMessageBoxes messages_;
    ScratchStore store_;
    std::unique_ptr<app::MainWindow> window_;

    // The stand-ins as the window's services, to which a test may add devices or a choice store.
    app::WindowServices services() {
        return {recorder_, player_, store_.store, &dialog_, &messages_};
    }
    void makeWindow(const app::WindowServices& services) {
        window_ = std::make_unique<app::MainWindow>(services);
    }
    void makeWindow() { makeWindow(services()); }
    // Shows the window; whether it was exposed in time.
    [[nodiscard]] bool showWindow() {
        window_->show();
        return QTest::qWaitForWindowExposed(window_.get());
    }
};

}  // namespace velmora::test
