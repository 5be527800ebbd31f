// What the input chooser offers and what each choice records, for the devices a server may have:
// the menu's items, texts and check mark; the sources a recording opens, falling back to the
// default input when a chosen device is missing, and saying so; the choice kept across runs by
// device name.

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "recording/InputChoice.h"

using velmora::audio::DeviceList;
using velmora::recording::InputChoice;
using velmora::recording::InputSelection;
using velmora::recording::MemoryChoiceStore;
using velmora::recording::RecordSources;
using velmora::recording::SettingsChoiceStore;
using Kind = InputSelection::Kind;

namespace {

// A laptop with a USB headset: two microphones, speakers and the headset's output.
DeviceList laptop() {
    // The fixture the other device lists and most rows start from. Its order matters: rows and
    // indexed checks below count menu items by it, so a device added or moved here shifts their
    // numbers.
    DeviceList devices;
    devices.connected = true;
    // Each device is name, description, port, profile. The last two are empty here because the
    // descriptions already differ; namesTellDevicesApart fills them in.
    devices.inputs = {{"mic", "内置麦克风", {}, {}}, {"usb", "USB 耳机", {}, {}}};
    // An output holds its device, then the name and description of the monitor source that records
    // what it plays. The headset's monitor has no description, so its texts can only come from the
    // output itself.
    devices.outputs = {{{"speakers", "扬声器", {}, {}}, "speakers.monitor", "Monitor of 扬声器"},
                       {{"headset", "USB 耳机 输出", {}, {}}, "headset.monitor", {}}};
    // The defaults refer to devices by name, not by position, so they must match names in the
    // lists above.
    devices.defaultInput = "mic";
    devices.defaultOutput = "speakers";
    return devices;
}

// Drops the last output, the headset. The speakers stay, so defaultOutput still names a listed
// device.
DeviceList oneOutput() {
    DeviceList devices = laptop();
    devices.outputs.pop_back();
    return devices;
}

// The menu's items as "text" with a leading "✓ " on the checked item, its headings left out.
QStringList shown(const std::vector<velmora::recording::MenuSection>& sections) {
    QStringList texts;
    for (const auto& section : sections)
        for (const auto& item : section.items) texts << (item.checked ? "✓ " : "") + item.text;
    return texts;
}

std::vector<velmora::recording::MenuItem> items(const InputSelection& selection,
                                                const DeviceList& devices) {
    // Flattens the sections in menu order, so an index here is the index in shown(): for laptop()
    // 0 to 2 are the inputs, 3 to 5 the outputs and 6 both together.
    std::vector<velmora::recording::MenuItem> all;
    for (const auto& section : velmora::recording::menuSections(selection, devices))
        all.insert(all.end(), section.items.begin(), section.items.end());
    return all;
}

}  // namespace

Q_DECLARE_METATYPE(InputSelection)
Q_DECLARE_METATYPE(RecordSources)

class InputChoiceTest : public QObject {
    Q_OBJECT
  private slots:
    // Runs before the other slots. Test mode makes QStandardPaths answer with test locations,
    // which keeps files placed through it, such as a kept choice, apart from the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void menu_data() {
        QTest::addColumn<DeviceList>("devices");
        QTest::addColumn<InputSelection>("selection");
        QTest::addColumn<QStringList>("menu");
        const QStringList all = {"系统默认输入（内置麦克风）", "内置麦克风", "USB 耳机",
                                 "电脑播放的声音（扬声器）",   "扬声器",     "USB 耳机 输出",
                                 "麦克风和电脑播放的声音"};
        // Copies the list and marks one entry, so each row states only which item is checked:
        // checking(2) turns the third text into "✓ USB 耳机" and leaves the other six as they are.
        auto checking = [&](int i) {
            QStringList menu = all;
            menu[i] = "✓ " + menu[i];
            return menu;
        };
        QTest::newRow("nothing chosen") << laptop() << InputSelection{} << checking(0);
        QTest::newRow("the headset")
            << laptop() << InputSelection{Kind::Input, "usb", {}} << checking(2);
        QTest::newRow("what the computer plays")
            << laptop() << InputSelection{Kind::DefaultOutput, {}, {}} << checking(3);
        QTest::newRow("what the headset plays")
            << laptop() << InputSelection{Kind::Output, "headset", {}} << checking(5);
        QTest::newRow("both") << laptop() << InputSelection{Kind::Both, "usb", {}} << checking(6);
        // No input is named "gone", so the mark goes to item 0, the source that would really be
        // recorded. The kept description "旧耳机" appears nowhere in the menu.
        QTest::newRow("a headset unplugged: the default, which is recorded")
            << laptop() << InputSelection{Kind::Input, "gone", "旧耳机"} << checking(0);
        // With a single output, the item for what the computer plays already covers it, so the
        // list shrinks from seven items to five.
        QTest::newRow("one output: no item of its own")
            << oneOutput() << InputSelection{Kind::DefaultOutput, {}, {}}
            << QStringList{"系统默认输入（内置麦克风）", "内置麦克风", "USB 耳机",
                           "✓ 电脑播放的声音（扬声器）", "麦克风和电脑播放的声音"};
        // The default input now names a source that is not among the inputs. Its text has to be
        // found through the output owning that monitor, here the speakers.
        DeviceList monitorDefault = laptop();
        monitorDefault.defaultInput = "speakers.monitor";
        QTest::newRow("a monitor as the default input: named by its output")
            << monitorDefault << InputSelection{}
            << QStringList{"✓ 系统默认输入（扬声器）", "内置麦克风", "USB 耳机",
                           "电脑播放的声音（扬声器）", "扬声器",     "USB 耳机 输出",
                           "麦克风和电脑播放的声音"};
        // An empty list is not connected and has no defaults, so the items that follow a default
        // remain, without a device name in brackets.
        QTest::newRow("no sound server")
            << DeviceList{} << InputSelection{}
            << QStringList{"✓ 系统默认输入", "电脑播放的声音", "麦克风和电脑播放的声音"};
    }
    void menu() {
        QFETCH(DeviceList, devices);
        QFETCH(InputSelection, selection);
        QFETCH(QStringList, menu);
        // Compares the whole list, so a missing, extra or reordered item fails as well as a wrong
        // text or mark.
        QCOMPARE(shown(velmora::recording::menuSections(selection, devices)), menu);
    }

    // Under three headings: the inputs, what the computer plays, and the two together.
    void sections() {
        const auto sections = velmora::recording::menuSections(InputSelection{}, laptop());
        QStringList headings;
        for (const auto& section : sections) headings << section.heading;
        QCOMPARE(headings, (QStringList{"麦克风", "电脑播放的声音", "两边一起"}));
        // The default plus two microphones, then the default plus two outputs, then the single
        // item for both: seven in all, as in menu_data.
        QCOMPARE(sections[0].items.size(), std::size_t(3));
        QCOMPARE(sections[1].items.size(), std::size_t(3));
        QCOMPARE(sections[2].items.size(), std::size_t(1));
    }

    // A card whose source and sink share a description, two microphones of one make, and an
    // input with no description: each item reads differently, by port, by profile or by name.
    void namesTellDevicesApart_data() {
        QTest::addColumn<DeviceList>("devices");
        QTest::addColumn<QStringList>("menu");
        using velmora::audio::SoundDevice;
        using velmora::audio::SoundOutput;
        DeviceList card;
        card.connected = true;
        // The input and the first output share description and profile, leaving the port as the
        // first detail that separates them. HDMI is unique and gets no suffix.
        card.inputs = {{"alsa_input.analog", "内置音频模拟立体声", "麦克风", "模拟立体声双工"}};
        card.outputs = {{{"alsa_output.analog", "内置音频模拟立体声", "扬声器", "模拟立体声双工"},
                         "alsa_output.analog.monitor",
                         "Monitor of 内置音频模拟立体声"},
                        {{"hdmi", "HDMI", {}, {}}, "hdmi.monitor", "Monitor of HDMI"}};
        card.defaultInput = "alsa_input.analog";
        card.defaultOutput = "alsa_output.analog";
        QTest::newRow("source and sink of one card: by port")
            << card
            << QStringList{"✓ 系统默认输入（内置音频模拟立体声 · 麦克风）",
                           "内置音频模拟立体声 · 麦克风",
                           "电脑播放的声音（内置音频模拟立体声 · 扬声器）",
                           "内置音频模拟立体声 · 扬声器",
                           "HDMI",
                           "麦克风和电脑播放的声音"};
        // Starts from the card's outputs but replaces its inputs, so the default input has to be
        // renamed too.
        DeviceList twins = card;
        twins.inputs = {{"usb-1", "USB 麦克风", "麦克风", "单声道"},
                        {"usb-2", "USB 麦克风", "麦克风", "立体声"},
                        {"usb-3", "", {}, {}}};
        twins.defaultInput = "usb-3";
        // Leaves only the analog output. No input shares its description any more, so the expected
        // text drops the port that the card's row needed.
        twins.outputs.pop_back();
        QTest::newRow("two of one make: by profile; no description: by name")
            << twins
            << QStringList{"✓ 系统默认输入（usb-3）",
                           "USB 麦克风 · 单声道",
                           "USB 麦克风 · 立体声",
                           "usb-3",
                           "电脑播放的声音（内置音频模拟立体声）",
                           "麦克风和电脑播放的声音"};
        // Port and profile now match as well, so only the device name is left to tell the two
        // apart, giving "USB 麦克风 · usb-1" and "USB 麦克风 · usb-2".
        DeviceList same = twins;
        same.inputs = {{"usb-1", "USB 麦克风", "麦克风", "单声道"},
                       {"usb-2", "USB 麦克风", "麦克风", "单声道"}};
        same.defaultInput = "usb-1";
        QTest::newRow("alike in all but the name")
            << same
            << QStringList{"✓ 系统默认输入（USB 麦克风 · usb-1）", "USB 麦克风 · usb-1",
                           "USB 麦克风 · usb-2", "电脑播放的声音（内置音频模拟立体声）",
                           "麦克风和电脑播放的声音"};
    }
    void namesTellDevicesApart() {
        QFETCH(DeviceList, devices);
        QFETCH(QStringList, menu);
        const QStringList shownMenu =
            shown(velmora::recording::menuSections(InputSelection{}, devices));
        QCOMPARE(shownMenu, menu);
        // Holds for each row whatever its expected list says: a monitor's own description must not
        // reach the user.
        for (const QString& text : shownMenu)
            QVERIFY2(!text.contains(u"Monitor of"), qPrintable(text));
    }

    // Each item chooses what it says; both takes the microphone chosen before it.
    void itemsChooseWhatTheySay() {
        // Starts with the headset chosen, so the item for both, last in the list, has a microphone
        // to take over.
        const auto chosen = items(InputSelection{Kind::Input, "usb", {}}, laptop());
        QCOMPARE(chosen[1].selection, (InputSelection{Kind::Input, "mic", {}}));
        QCOMPARE(chosen[5].selection, (InputSelection{Kind::Output, "headset", {}}));
        QCOMPARE(chosen.back().selection, (InputSelection{Kind::Both, "usb", {}}));
        const auto fresh = items(InputSelection{}, laptop());
        // With no microphone chosen, the item for both keeps an empty name, which stands for the
        // default input.
        QCOMPARE(fresh.back().selection, (InputSelection{Kind::Both, {}, {}}));
    }

    // RecordSources holds the source to open, a second source recorded along with it, and
    // fellBack. An empty first name means the system's default input, so the default row expects
    // no "mic" there even though the description names that device.
    void sources_data() {
        QTest::addColumn<InputSelection>("selection");
        QTest::addColumn<RecordSources>("sources");
        QTest::addColumn<QString>("described");
        QTest::newRow("default") << InputSelection{} << RecordSources{}
                                 << "系统默认输入（内置麦克风）";
        QTest::newRow("an input") << InputSelection{Kind::Input, "usb", {}}
                                  << RecordSources{"usb", {}, false} << "USB 耳机";
        // The missing device is not in the list, so the notice can name it only by the description
        // kept in the selection.
        QTest::newRow("an input that is gone")
            << InputSelection{Kind::Input, "gone", "旧耳机"} << RecordSources{{}, {}, true}
            << "没有找到“旧耳机”，改录系统默认输入（内置麦克风）";
        QTest::newRow("what the computer plays")
            << InputSelection{Kind::DefaultOutput, {}, {}}
            << RecordSources{"speakers.monitor", {}, false} << "电脑播放的声音（扬声器）";
        QTest::newRow("an output")
            << InputSelection{Kind::Output, "headset", {}}
            << RecordSources{"headset.monitor", {}, false} << "电脑播放的声音（USB 耳机 输出）";
        // A missing output falls back to the default input, not to the default output's monitor.
        QTest::newRow("an output that is gone")
            << InputSelection{Kind::Output, "hdmi", "HDMI"} << RecordSources{{}, {}, true}
            << "没有找到“HDMI”，改录系统默认输入（内置麦克风）";
        QTest::newRow("both, the default microphone")
            << InputSelection{Kind::Both, {}, {}} << RecordSources{{}, "speakers.monitor", false}
            << "麦克风（内置麦克风）和电脑播放的声音（扬声器）";
        QTest::newRow("both, the headset") << InputSelection{Kind::Both, "usb", {}}
                                           << RecordSources{"usb", "speakers.monitor", false}
                                           << "麦克风（USB 耳机）和电脑播放的声音（扬声器）";
        // Only the microphone side falls back. The speakers' monitor is still recorded, and
        // fellBack is set all the same.
        QTest::newRow("both, the headset gone")
            << InputSelection{Kind::Both, "gone", "旧耳机"}
            << RecordSources{{}, "speakers.monitor", true}
            << "没有找到“旧耳机”，改录麦克风（内置麦克风）和电脑播放的声音（扬声器）";
    }
    void sources() {
        QFETCH(InputSelection, selection);
        QFETCH(RecordSources, sources);
        QFETCH(QString, described);
        // Both calls get the same selection and devices, so what is recorded and what the user is
        // told are checked against each other.
        QCOMPARE(velmora::recording::resolve(selection, laptop()), sources);
        QCOMPARE(velmora::recording::describe(selection, laptop()), described);
    }

    // A headset chosen, then unplugged and plugged in again: the choice stays, what is recorded
    // follows.
    void theChoiceOutlivesItsDevice() {
        // Declared before the choice that uses it, so it is destroyed after it.
        MemoryChoiceStore store;
        InputChoice choice(store);
        QSignalSpy changes(&choice, &InputChoice::changed);
        choice.setDevices(laptop());
        choice.choose({Kind::Input, "usb", "USB 耳机"});
        DeviceList unplugged = laptop();
        unplugged.inputs.pop_back();
        choice.setDevices(unplugged);
        QVERIFY(choice.sources().fellBack);
        choice.setDevices(laptop());
        QCOMPARE(choice.sources(), (RecordSources{"usb", {}, false}));
        // One each for the first list, the choice, the unplugging and the replugging.
        QCOMPARE(changes.count(), 4);
        choice.setDevices(laptop());  // the same list again: nothing changed
        QCOMPARE(changes.count(), 4);
    }

    // The same input chosen again, under a description that reads otherwise now, changes
    // nothing: the selection stays what was kept, and nothing is told.
    void theSameInputAgainChangesNothing() {
        MemoryChoiceStore store;
        InputChoice choice(store);
        // Chosen before the spies exist, so their counts start from zero for the second choice.
        choice.choose({Kind::Input, "usb", "USB 耳机"});
        QSignalSpy changes(&choice, &InputChoice::changed);
        QSignalSpy chosen(&choice, &InputChoice::chosen);
        choice.choose({Kind::Input, "usb", "USB 耳机 2"});
        // The description is checked by itself, in the selection and in the store, since it is the
        // only part the second choice altered.
        QCOMPARE(choice.selection().description, QStringLiteral("USB 耳机"));
        QCOMPARE(store.load()->description, QStringLiteral("USB 耳机"));
        QCOMPARE(changes.count(), 0);
        QCOMPARE(chosen.count(), 0);
    }

    // Kept by name and description in the config folder, read back by the next run, with
    // 消除回声 where the user said; a file that holds something else is no choice.
    void keptAcrossRuns() {
        // A file left by an earlier run would make the first load() return a choice.
        QFile::remove(SettingsChoiceStore::path());
        {
            SettingsChoiceStore store;
            QVERIFY(!store.load());
            InputChoice choice(store);
            QCOMPARE(choice.selection(), InputSelection{});
            choice.choose({Kind::Both, "usb", "USB 耳机"});
            // No value means the user has not said, which is distinct from both true and false.
            QCOMPARE(choice.cancelEcho(), std::nullopt);
            choice.setCancelEcho(false);
            // Another input chosen keeps it.
            choice.choose({Kind::Input, "usb", "USB 耳机"});
            choice.choose({Kind::Both, "usb", "USB 耳机"});
        }
        // The first store and choice ended with the block above, so these new ones can know the
        // choice only from what was kept.
        SettingsChoiceStore store;
        InputChoice next(store);
        QCOMPARE(next.selection(), (InputSelection{Kind::Both, "usb", "USB 耳机"}));
        QCOMPARE(next.selection().description, QStringLiteral("USB 耳机"));
        QCOMPARE(next.cancelEcho(), std::optional<bool>(false));
        // Truncating removes the valid choice, leaving a kind that is no known one. Closing writes
        // the text out before load() reads it.
        QFile file(SettingsChoiceStore::path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[input]\nkind=42\n");
        file.close();
        QVERIFY(!store.load());
        // Leaves no unusable file behind for later runs.
        QFile::remove(SettingsChoiceStore::path());
    }
};

// Runs the slots with a QCoreApplication, so this test needs no display.
QTEST_GUILESS_MAIN(InputChoiceTest)
#include "InputChoiceTest.moc"
