// Mapping the three format combo boxes to the format a recording takes.

#include <QTest>

#include "recording/Format.h"

using velmora::base::AudioFormat;
using velmora::recording::FormatChoice;

// QTest carries column values by their registered meta-type, so both structs must be declared at
// global scope before addColumn and QFETCH name them.
Q_DECLARE_METATYPE(FormatChoice)
Q_DECLARE_METATYPE(AudioFormat)

class FormatTest : public QObject {
    Q_OBJECT
  private slots:
    void chooseFormat_data() {
        QTest::addColumn<FormatChoice>("current");
        QTest::addColumn<int>("channelsIndex");
        QTest::addColumn<int>("rateIndex");
        QTest::addColumn<int>("sizeIndex");
        QTest::addColumn<FormatChoice>("expected");

        // The held values differ from what the indexes in its rows would pick, so a kept field
        // can't pass for a chosen one.
        const FormatChoice none;
        const FormatChoice held{2, 22050, 8};
        QTest::newRow("mono 8000 8") << none << 0 << 0 << 0 << FormatChoice{1, 8000, 8};
        QTest::newRow("stereo 11025 16") << none << 1 << 1 << 1 << FormatChoice{2, 11025, 16};
        QTest::newRow("22050") << none << 0 << 2 << 1 << FormatChoice{1, 22050, 16};
        QTest::newRow("44100") << none << 0 << 3 << 1 << FormatChoice{1, 44100, 16};
        // Channels have no held value to fall back on: only index 0 gives mono, so 5 and -1 both
        // give 2.
        QTest::newRow("any other channel index is stereo")
            << none << 5 << 3 << 1 << FormatChoice{2, 44100, 16};
        QTest::newRow("no channel selection is stereo")
            << none << -1 << 3 << 1 << FormatChoice{2, 44100, 16};
        // Index 4 is one past 44100. Only the rate falls back: 22050 stays, while channels go from
        // 2 to 1 and size from 8 to 16.
        QTest::newRow("rate out of list keeps the held rate")
            << held << 0 << 4 << 1 << FormatChoice{1, 22050, 16};
        QTest::newRow("no rate selection keeps it")
            << held << 0 << -1 << 1 << FormatChoice{1, 22050, 16};
        QTest::newRow("size out of list keeps the held size")
            << held << 1 << 0 << 2 << FormatChoice{2, 8000, 8};
        // A 0 marks a field not yet chosen, which formatToRecord later fills in.
        QTest::newRow("never chosen stays 0") << none << 0 << -1 << -1 << FormatChoice{1, 0, 0};
    }
    void chooseFormat() {
        QFETCH(FormatChoice, current);
        QFETCH(int, channelsIndex);
        QFETCH(int, rateIndex);
        QFETCH(int, sizeIndex);
        QFETCH(FormatChoice, expected);
        QCOMPARE(velmora::recording::chooseFormat(current, channelsIndex, rateIndex, sizeIndex),
                 expected);
    }

    void formatToRecord_data() {
        QTest::addColumn<FormatChoice>("choice");
        QTest::addColumn<AudioFormat>("expected");
        QTest::newRow("never changed: what the boxes show at start")
            << FormatChoice{} << AudioFormat{1, 44100, 16};
        QTest::newRow("chosen") << FormatChoice{2, 8000, 8} << AudioFormat{2, 8000, 8};
        // Each 0 is replaced by itself: the chosen 2 channels stay, and rate and size become 44100
        // and 16.
        QTest::newRow("only channels chosen") << FormatChoice{2, 0, 0} << AudioFormat{2, 44100, 16};
    }
    void formatToRecord() {
        QFETCH(FormatChoice, choice);
        QFETCH(AudioFormat, expected);
        QCOMPARE(velmora::recording::formatToRecord(choice), expected);
    }
};

// No application object is created, so cases added here can't rely on an event loop.
QTEST_APPLESS_MAIN(FormatTest)
#include "FormatTest.moc"
