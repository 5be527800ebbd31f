// The sound server's devices as the chooser lists them, on the test server: the inputs without
// monitors, the outputs with theirs, the defaults, and each kept current as a source is plugged
// in or out, an output comes or goes, or the default moves, without a capture stream.

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include "audio/devices/PulseDevices.h"
#include "support/SoundServer.h"

using velmora::audio::DeviceList;
using velmora::audio::PulseDevices;
using namespace velmora::test;

namespace {

// Waits up to 5 s for the list to satisfy `holds`.
template <typename Holds>
bool becomes(PulseDevices& devices, Holds&& holds) {
    return QTest::qWaitFor([&] { return holds(devices.current()); }, 5000);
}

int loadNullSink(const QString& name) {
    const CommandResult loaded =
        pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
               QStringLiteral("sink_name=") + name,
               QStringLiteral("sink_properties=device.description=") + name});
    return loaded.ok() ? QString::fromUtf8(loaded.out).trimmed().toInt() : -1;
}

}  // namespace

class PulseDevicesTest : public QObject {
    Q_OBJECT
  private slots:
    void listsInputsOutputsAndDefaults() {
        PulseDevices devices;
        QVERIFY(becomes(devices, [](const DeviceList& list) { return list.connected; }));
        const DeviceList list = devices.current();
        QCOMPARE(list.defaultInput, QStringLiteral("velmora_in.monitor"));
        QCOMPARE(list.defaultOutput, QStringLiteral("velmora_out"));
        for (const auto& input : list.inputs) QVERIFY(!input.name.endsWith(u".monitor"));
        const auto* out = list.output(QStringLiteral("velmora_out"));
        QVERIFY(out);
        QCOMPARE(out->device.description, QStringLiteral("velmora_out"));
        QCOMPARE(out->monitor, QStringLiteral("velmora_out.monitor"));
        // The default input here is a monitor: it is named by its output.
        QCOMPARE(list.describeSource(list.defaultInput), QStringLiteral("velmora_in"));
    }

    // Plugged in, the default moved to it, plugged out: each shows within a few seconds, and
    // nothing ever records.
    void followsTheServer() {
        PulseDevices devices;
        QSignalSpy changes(&devices, &PulseDevices::changed);
        QVERIFY(becomes(devices, [](const DeviceList& list) { return list.connected; }));
        const std::size_t streams = sourceOutputs().value_or(std::vector<SourceOutput>{}).size();

        const QString name =
            QStringLiteral("velmora_devices_%1").arg(QCoreApplication::applicationPid());
        PipeSource source(QDir::tempPath() + QStringLiteral("/") + name + QStringLiteral(".fifo"),
                          name, 44100, 1);
        QVERIFY2(source.isLoaded(), qPrintable(source.error()));
        QVERIFY(becomes(devices, [&](const DeviceList& list) { return list.input(name); }));
        QCOMPARE(devices.current().input(name)->description, name);
        {
            ScopedDefaultSource moved(name);
            QVERIFY(moved.isSet());
            QVERIFY(becomes(devices, [&](const DeviceList& l) { return l.defaultInput == name; }));
        }
        QVERIFY(becomes(devices, [&](const DeviceList& l) { return l.defaultInput != name; }));
        QVERIFY(source.unload());
        QVERIFY(becomes(devices, [&](const DeviceList& list) { return !list.input(name); }));

        const QString sink = name + QStringLiteral("_out");
        const int module = loadNullSink(sink);
        QVERIFY(module >= 0);
        QVERIFY(becomes(devices, [&](const DeviceList& list) { return list.output(sink); }));
        QCOMPARE(devices.current().output(sink)->monitor, sink + QStringLiteral(".monitor"));
        QVERIFY(unloadModule(module));
        QVERIFY(becomes(devices, [&](const DeviceList& list) { return !list.output(sink); }));

        QCOMPARE(sourceOutputs().value_or(std::vector<SourceOutput>{}).size(), streams);
        // Each change was told, from the watcher's thread, as a whole list.
        QVERIFY(changes.count() >= 6);
        QCOMPARE(changes.last().at(0).value<DeviceList>(), devices.current());
    }
};

QTEST_GUILESS_MAIN(PulseDevicesTest)
#include "PulseDevicesTest.moc"
