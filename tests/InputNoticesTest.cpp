// What the user is told when what a recording takes from changes without being asked: the notice
// says what the file gets now, read from the sources the recorder says its streams are on, names
// what stopped, never by a monitor's "Monitor of …", and comes once for each change; the user's
// own choice is not told back.

#include <QSignalSpy>
#include <QTest>

#include "recording/InputChoice.h"
#include "recording/InputNotices.h"
#include "support/StandIns.h"

using velmora::audio::DeviceList;
using velmora::recording::InputChoice;
using velmora::recording::InputNotices;
using velmora::recording::InputSelection;
using velmora::recording::MemoryChoiceStore;
using velmora::recording::Notice;
using Kind = InputSelection::Kind;

namespace {

// Handed to InputNotices as its settling time. The waits below last four times as long, 120 ms, so
// changing this value scales both together.
constexpr int kSettleMs = 30;

// The monitor's name and description are derived from the output's: "speakers" gives
// "speakers.monitor" and "Monitor of 扬声器". The rows report streams in either form.
velmora::audio::SoundOutput output(const QString& name, const QString& description) {
    return {{name, description, {}, {}}, name + ".monitor", "Monitor of " + description};
}

// The unplug step in told() falls back to "hdmi" by name, so that output must stay in this list.
DeviceList laptop() {
    DeviceList devices;
    devices.connected = true;
    devices.inputs = {{"mic", "内置麦克风", {}, {}}, {"usb", "USB 耳机", {}, {}}};
    devices.outputs = {output("speakers", "扬声器"), output("hdmi", "HDMI")};
    devices.defaultInput = "mic";
    devices.defaultOutput = "speakers";
    return devices;
}

}  // namespace

// addColumn and QFETCH need the type known to Qt's metatype system. The macro specialises a global
// template, so it cannot move into the anonymous namespace above.
Q_DECLARE_METATYPE(InputSelection)

class InputNoticesTest : public QObject {
    Q_OBJECT
  private slots:
    // Each row: the choice, the names the streams begin on, then what happens, one step a line
    // ("first NAME", "mixed NAME", "mixed", "mixed-stopped NAME", "microphone-stopped NAME",
    // "unplug DEVICE", "choose DEVICE", "settle"); and the notices, in order.
    void told_data() {
        QTest::addColumn<InputSelection>("selection");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("notices");
        const InputSelection both{Kind::Both, "usb", "USB 耳机"};
        // The closing settle separates the start from what follows. Rows without a settle of their
        // own test what is told about the start itself.
        const QStringList bothBegin{"first USB 耳机", "mixed Monitor of 扬声器", "settle"};
        QTest::newRow("output removed in a mix; the server moved the stream to the new default")
            << both << bothBegin + QStringList{"unplug speakers", "mixed Monitor of HDMI"}
            << QStringList{"“扬声器”停止了，录音继续录麦克风（USB 耳机）和电脑播放的声音（HDMI）"};
        // Unplugging makes HDMI the default output, yet the notice must not mention it: the mixed
        // name was emptied, and the recorder's streams count, not the default.
        QTest::newRow("output removed in a mix; nothing else to mix")
            << both
            << bothBegin +
                   QStringList{"mixed-stopped Monitor of 扬声器", "mixed", "unplug speakers"}
            << QStringList{"“扬声器”停止了，录音继续录麦克风（USB 耳机）"};
        // The monitor becomes the first stream and the mixed one is emptied. With the final wait
        // in told(), three settlings follow the change, for one notice.
        QTest::newRow("microphone unplugged in a mix: once, however often it settles")
            << both << bothBegin + QStringList{"microphone-stopped USB 耳机",
                                               "mixed",
                                               "first Monitor of 扬声器",
                                               "unplug usb",
                                               "settle",
                                               "settle"}
            << QStringList{"“USB 耳机”停止了，录音继续录电脑播放的声音（扬声器）"};
        QTest::newRow("chosen input unplugged: the default input takes over")
            << InputSelection{Kind::Input, "usb", "USB 耳机"}
            << QStringList{"first USB 耳机", "settle", "unplug usb", "first 内置麦克风"}
            << QStringList{"“USB 耳机”停止了，录音继续录麦克风（内置麦克风）"};
        // Nothing is unplugged and no stop is reported, so the wording tells of a move and not of
        // a stop.
        QTest::newRow("stream moved by the server, its input still there")
            << InputSelection{} << QStringList{"first 内置麦克风", "settle", "first USB 耳机"}
            << QStringList{"录音从“内置麦克风”改录麦克风（USB 耳机）"};
        QTest::newRow("what the computer plays, its output gone")
            << InputSelection{Kind::DefaultOutput, {}, {}}
            << QStringList{"first Monitor of 扬声器", "settle", "unplug speakers",
                           "first Monitor of HDMI"}
            << QStringList{"“扬声器”停止了，录音继续录电脑播放的声音（HDMI）"};
        // The stop carries the source's name, not its description, and no mixed stream was ever
        // reported; the expected "扬声器" can only come from the device list.
        QTest::newRow("what the computer plays did not open beside the microphone")
            << both << QStringList{"first USB 耳机", "mixed-stopped speakers.monitor", "mixed"}
            << QStringList{"“扬声器”停止了，录音继续录麦克风（USB 耳机）"};
        QTest::newRow("the user's own choice is not told back")
            << InputSelection{}
            << QStringList{"first 内置麦克风", "settle", "choose usb", "first USB 耳机", "settle"}
            << QStringList{};
        // "gone" is in neither list of laptop(), so the notice has to take its name from the saved
        // selection.
        QTest::newRow("the chosen input missing at the start: the default input instead")
            << InputSelection{Kind::Input, "gone", "旧耳机"} << QStringList{"first 内置麦克风"}
            << QStringList{"没有找到“旧耳机”，改录系统默认输入（内置麦克风）"};
    }
    void told() {
        QFETCH(InputSelection, selection);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, notices);
        velmora::test::ScriptedRecorder recorder;
        MemoryChoiceStore store;
        // Saved before InputChoice is built on the store, not made through choose(), which stands
        // for the user choosing during the take.
        store.save(selection);
        InputChoice choice(store);
        DeviceList devices = laptop();
        choice.setDevices(devices);
        // Built after the first setDevices(), so that it cannot hear the starting list as a
        // change.
        InputNotices told(recorder, choice, kSettleMs);
        QSignalSpy spy(&told, &InputNotices::noticed);
        emit recorder.started();
        // qWait runs the event loop, which timers and queued signals need; a plain sleep would
        // hold them up.
        const auto settle = [&] { QTest::qWait(kSettleMs * 4); };
        for (const QString& step : steps) {
            const QString word = step.section(' ', 0, 0);
            // "mixed Monitor of HDMI" leaves "Monitor of HDMI" here; "mixed" alone leaves an empty
            // name, meaning no mixed stream.
            const QString rest = step.section(' ', 1);
            if (word == "first") {
                emit recorder.inputChanged(rest);
            } else if (word == "mixed") {
                emit recorder.mixedInputChanged(rest);
            } else if (word == "mixed-stopped") {
                emit recorder.mixedInputStopped(rest);
            } else if (word == "microphone-stopped") {
                emit recorder.microphoneSideStopped(rest);
            } else if (word == "unplug") {
                // A step does not say which kind of device it unplugs, so both lists are searched.
                // The default output is corrected before setDevices(), so that the choice is not
                // given a default that has gone.
                std::erase_if(devices.inputs, [&](const auto& d) { return d.name == rest; });
                std::erase_if(devices.outputs,
                              [&](const auto& o) { return o.device.name == rest; });
                if (devices.defaultOutput == rest) devices.defaultOutput = "hdmi";
                choice.setDevices(devices);
            } else if (word == "choose") {
                choice.choose({Kind::Input, rest, {}});
            } else {
                // A misspelt step lands here and fails the row instead of being passed over.
                QCOMPARE(word, QStringLiteral("settle"));
                settle();
            }
        }
        // Gives the last step's notice time to come, and a surplus one time to show itself.
        settle();
        QStringList heard;
        for (const QList<QVariant>& notice : spy) {
            const Notice n = notice.at(0).value<Notice>();
            QCOMPARE(n.brief, QStringLiteral("输入已变"));
            QVERIFY2(!n.whole.contains(u"Monitor of"), qPrintable(n.whole));
            heard << n.whole;
        }
        // Comparing whole lists checks wording, order and count at once; a repeated notice fails,
        // as does one in a row that expects none.
        QCOMPARE(heard, notices);
    }

    // A take that ends forgets its sources: the next one is told nothing of them.
    void aNewTakeStartsAfresh() {
        velmora::test::ScriptedRecorder recorder;
        MemoryChoiceStore store;
        InputChoice choice(store);
        choice.setDevices(laptop());
        InputNotices told(recorder, choice, kSettleMs);
        QSignalSpy spy(&told, &InputNotices::noticed);
        // Here the name comes before started(), the reverse of told(), so both orders are covered.
        emit recorder.inputChanged("内置麦克风");
        emit recorder.started();
        QTest::qWait(kSettleMs * 4);
        emit recorder.stopped();
        // The empty name clears the first take's input. If the microphone were still remembered,
        // the USB name after it would look like the server's move in told_data(), which does earn
        // a notice.
        emit recorder.inputChanged({});
        emit recorder.inputChanged("USB 耳机");
        emit recorder.started();
        // Without this wait the count would be zero even if a notice were on its way.
        QTest::qWait(kSettleMs * 4);
        QCOMPARE(spy.count(), 0);
    }
};

QTEST_GUILESS_MAIN(InputNoticesTest)
#include "InputNoticesTest.moc"
