// The input level meter: its scale, hold and clip marks and silence over time, what it paints
// and when, its tooltip and accessible face, and how the window runs it.

#include <cmath>
#include <functional>
#include <limits>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "app/LevelMeter.h"
#include "app/MainWindow.h"
#include "app/StatusBar.h"
#include "support/StandIns.h"
#include "support/TestMain.h"

using velmora::app::LevelMeter;
using velmora::app::MainWindow;
using velmora::app::MeterBallistics;
using velmora::app::MeterReading;
using velmora::dsp::InputLevels;

namespace {

struct Step {
    qint64 atMs;
    InputLevels levels;
};
using Steps = QList<Step>;

// A delivery of one or two channels (the channel count is the number of peaks).
InputLevels delivery(std::uint64_t serial, std::initializer_list<float> peaks,
                     std::initializer_list<bool> clips = {}, double silentSeconds = 0) {
    InputLevels levels;
    levels.channels = int(peaks.size());
    std::copy(peaks.begin(), peaks.end(), levels.peak.begin());
    std::copy(clips.begin(), clips.end(), levels.clipped.begin());
    levels.silentSeconds = silentSeconds;
    levels.serial = serial;
    return levels;
}

// "level/hold" in dB for each channel, "+clip" when lit, then "silent": readable table cells.
QString shown(const MeterReading& reading) {
    if (reading.channels == 0) return QStringLiteral("empty");
    QStringList channels;
    for (int c = 0; c < reading.channels; ++c) {
        const auto& channel = reading.channel[c];
        channels << QStringLiteral("%1/%2%3")
                        .arg(channel.levelDb, 0, 'f', 1)
                        .arg(channel.holdDb, 0, 'f', 1)
                        .arg(channel.clip ? QStringLiteral("+clip") : QString());
    }
    return channels.join(QStringLiteral(" | ")) +
           (reading.silent ? QStringLiteral(" silent") : QString());
}

// Counts a widget's paint events and keeps the rectangle of the last.
struct PaintCounter : QObject {
    int paints = 0;
    QRect lastRect;
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            lastRect = static_cast<QPaintEvent*>(event)->rect();
        }
        return false;
    }
};

// A recorder whose input changes between any two looks, as a loud, lively one does.
class LivelyRecorder : public velmora::test::ScriptedRecorder {
  public:
    InputLevels levels() const override {
        ++serial_;
        return delivery(serial_, {serial_ % 2 ? 0.5f : 0.05f});
    }

  private:
    mutable std::uint64_t serial_ = 0;
};

bool isBackground(QRgb pixel, const QWidget& widget) {
    return pixel == widget.palette().color(QPalette::Window).rgb();
}
// The level colours, as against the greys of outlines, hatching and background.
bool isColoured(QRgb pixel) { return QColor(pixel).hsvSaturation() > 120; }
bool isRed(QRgb pixel) {
    const QColor colour(pixel);
    return isColoured(pixel) && (colour.hsvHue() < 15 || colour.hsvHue() > 345);
}
// Outline and hatching: painted, in a grey.
bool isEdge(QRgb pixel, const QWidget& widget) {
    return !isBackground(pixel, widget) && !isColoured(pixel);
}

// The middle line of each row of bars: the runs of painted pixels down the left edge.
QList<int> rowMiddles(const QImage& image, const QWidget& meter) {
    QList<int> middles;
    for (int y = 0, from = -1; y <= image.height(); ++y) {
        const bool painted = y < image.height() && !isBackground(image.pixel(0, y), meter);
        if (painted && from < 0) from = y;
        if (!painted && from >= 0) {
            middles << (from + y - 1) / 2;
            from = -1;
        }
    }
    return middles;
}

// A palette as a desktop's colour scheme gives it: the window, its text, and the dark shade the
// meter once drew its grooves in.
QPalette scheme(const char* window, const char* text, const char* dark) {
    QPalette palette{QColor(window), QColor(window)};
    palette.setColor(QPalette::WindowText, QColor(text));
    palette.setColor(QPalette::Dark, QColor(dark));
    return palette;
}

}  // namespace

Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(InputLevels)

class LevelMeterTest : public QObject {
    Q_OBJECT

    std::unique_ptr<velmora::test::ScriptedRecorder> scripted_;
    velmora::test::RecordingPlayer player_;
    velmora::test::ScriptedFileDialog dialog_;
    velmora::test::RecordingMessageBoxes messages_;
    velmora::test::ScratchStore store_;

    velmora::test::ScriptedRecorder& recorder() { return *scripted_; }

    // A shown window whose session records, as after a click on 开始录制 and the first audio.
    std::unique_ptr<MainWindow> recordingWindow(velmora::audio::Recorder& recorder) {
        auto window = std::make_unique<MainWindow>(
            velmora::app::WindowServices{recorder, player_, store_.store, &dialog_, &messages_});
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
        QTest::mouseClick(window->按钮_录制, Qt::LeftButton);
        // The recording's file is made off the UI thread first; the meter runs once the recorder
        // was asked to start.
        if (!QTest::qWaitFor([&] { return window->电平表_输入->isRunning(); })) return nullptr;
        emit recorder.started();
        return window->按钮_录制->text() == QStringLiteral("停止录制") ? std::move(window)
                                                                       : nullptr;
    }

  private slots:
    void init() { scripted_ = std::make_unique<velmora::test::ScriptedRecorder>(); }
    void cleanup() { scripted_.reset(); }

    void peakToDb_data() {
        QTest::addColumn<float>("peak");
        QTest::addColumn<double>("db");
        QTest::newRow("full scale") << 1.0f << 0.0;
        QTest::newRow("half") << 0.5f << -6.0206;
        QTest::newRow("a tenth") << 0.1f << -20.0;
        QTest::newRow("the floor") << 0.001f << -60.0;
        QTest::newRow("below the floor") << 0.0002f << -60.0;
        QTest::newRow("one step of 16 bits") << float(1.0 / 32768) << -60.0;
        QTest::newRow("zero") << 0.0f << -60.0;
        QTest::newRow("negative") << -0.5f << -60.0;
        QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << -60.0;
        QTest::newRow("over full scale") << 1.5f << 0.0;
    }
    void peakToDb() {
        QFETCH(float, peak);
        QFETCH(double, db);
        QVERIFY2(std::abs(velmora::app::peakToDb(peak) - db) < 0.001,
                 qPrintable(QString::number(velmora::app::peakToDb(peak))));
    }

    void ballistics_data() {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QString>("last");  // what the meter shows after the last step
        QTest::addColumn<qint64>("next");   // when it changes by itself then; -1: it does not

        // clang-format off
        QTest::newRow("mono") << Steps{{0, delivery(1, {0.5f})}} << "-6.0/-6.0" << qint64(-1);
        QTest::newRow("stereo, sound on the left only")
            << Steps{{0, delivery(1, {0.5f, 0.0f})}} << "-6.0/-6.0 | -60.0/-60.0" << qint64(-1);
        QTest::newRow("hold stays for 1.5 s")
            << Steps{{0, delivery(1, {0.5f})}, {100, delivery(2, {0.1f})},
                     {1499, delivery(3, {0.1f})}}
            << "-20.0/-6.0" << qint64(1500);
        QTest::newRow("hold falls back after 1.5 s")
            << Steps{{0, delivery(1, {0.5f})}, {100, delivery(2, {0.1f})},
                     {1500, delivery(3, {0.1f})}}
            << "-20.0/-20.0" << qint64(-1);
        QTest::newRow("hold falls back while no delivery comes")
            << Steps{{0, delivery(1, {0.5f})}, {100, delivery(2, {0.1f})},
                     {1600, delivery(2, {0.1f})}}
            << "-20.0/-20.0" << qint64(-1);
        QTest::newRow("a higher peak holds anew")
            << Steps{{0, delivery(1, {0.5f})}, {1000, delivery(2, {1.0f})},
                     {1100, delivery(3, {0.1f})}, {2499, delivery(4, {0.1f})}}
            << "-20.0/0.0" << qint64(2500);
        QTest::newRow("holds per channel")
            << Steps{{0, delivery(1, {0.5f, 0.1f})}, {100, delivery(2, {0.1f, 0.5f})},
                     {1550, delivery(3, {0.1f, 0.1f})}}
            << "-20.0/-20.0 | -20.0/-6.0" << qint64(1600);
        QTest::newRow("clip lit until 2 s after the last")
            << Steps{{0, delivery(1, {1.0f}, {true})}, {1000, delivery(2, {1.0f}, {true})},
                     {1500, delivery(3, {0.5f})}, {2999, delivery(4, {0.5f})}}
            << "-6.0/-6.0+clip" << qint64(3000);
        QTest::newRow("clip out 2 s after the last")
            << Steps{{0, delivery(1, {1.0f}, {true})}, {1000, delivery(2, {1.0f}, {true})},
                     {3000, delivery(3, {0.5f})}}
            << "-6.0/-6.0" << qint64(-1);
        QTest::newRow("clip on the right only")
            << Steps{{0, delivery(1, {0.5f, 1.0f}, {false, true})}} << "-6.0/-6.0 | 0.0/0.0+clip" << qint64(2000);
        // The recorder's clip flag stays up until its next delivery; read again, it is one clip.
        QTest::newRow("a delivery read again counts once")
            << Steps{{0, delivery(7, {1.0f}, {true})}, {1000, delivery(7, {1.0f}, {true})},
                     {2000, delivery(7, {1.0f}, {true})}}
            << "0.0/0.0" << qint64(-1);
        QTest::newRow("not silent before 3 s")
            << Steps{{0, delivery(1, {0.0f}, {}, 2.5)}, {50, delivery(2, {0.0f}, {}, 2.99)}}
            << "-60.0/-60.0" << qint64(60);
        QTest::newRow("silent from 3 s")
            << Steps{{0, delivery(1, {0.0f}, {}, 2.99)}, {50, delivery(2, {0.0f}, {}, 3.0)}}
            << "-60.0/-60.0 silent" << qint64(-1);
        QTest::newRow("sound ends the silence")
            << Steps{{0, delivery(1, {0.0f, 0.0f}, {}, 5.0)}, {50, delivery(2, {0.1f, 0.0f})}}
            << "-20.0/-20.0 | -60.0/-60.0" << qint64(-1);
        QTest::newRow("the end of a recording empties it")
            << Steps{{0, delivery(1, {1.0f}, {true})}, {100, InputLevels{}}} << "empty" << qint64(-1);
        QTest::newRow("the next recording starts afresh")
            << Steps{{0, delivery(5, {1.0f}, {true})}, {100, InputLevels{}},
                     {200, delivery(1, {0.1f})}}
            << "-20.0/-20.0" << qint64(-1);
        QTest::newRow("stereo after mono")
            << Steps{{0, delivery(1, {0.5f})}, {100, InputLevels{}},
                     {200, delivery(1, {0.1f, 0.5f})}}
            << "-20.0/-20.0 | -6.0/-6.0" << qint64(-1);
        // clang-format on
    }
    void ballistics() {
        QFETCH(Steps, steps);
        QFETCH(QString, last);
        QFETCH(qint64, next);
        MeterBallistics ballistics;
        MeterReading reading;
        for (const Step& step : steps) reading = ballistics.follow(step.levels, step.atMs);
        QCOMPARE(shown(reading), last);
        QCOMPARE(ballistics.nextChange().value_or(-1), next);
    }

    void picture_data() {
        QTest::addColumn<double>("levelDb");
        QTest::addColumn<double>("holdDb");
        QTest::addColumn<int>("levelPixels");
        QTest::addColumn<int>("holdPixels");
        QTest::newRow("floor, no hold mark") << -60.0 << -60.0 << 0 << 0;
        QTest::newRow("full scale") << 0.0 << 0.0 << 60 << 60;
        QTest::newRow("half way") << -30.0 << -20.0 << 30 << 40;
        QTest::newRow("a hold just above the floor shows") << -60.0 << -59.9 << 0 << 1;
    }
    void picture() {
        QFETCH(double, levelDb);
        QFETCH(double, holdDb);
        QFETCH(int, levelPixels);
        QFETCH(int, holdPixels);
        MeterReading reading;
        reading.channels = 1;
        reading.channel[0] = {levelDb, holdDb, false};
        const auto picture = velmora::app::pictureOf(reading, 60);
        QCOMPARE(picture.level[0], levelPixels);
        QCOMPARE(picture.hold[0], holdPixels);
        // Less than a pixel of change paints nothing new.
        reading.channel[0].levelDb += 0.2;
        QCOMPARE(velmora::app::pictureOf(reading, 60).level[0], levelPixels);
    }

    // Silence is told with what to check for what is recorded.
    void toolTip_data() {
        using velmora::app::RecordedSound;
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<RecordedSound>("recorded");
        QTest::addColumn<QString>("text");
        const auto microphone = RecordedSound::Microphone;
        QTest::newRow("idle") << false << "" << false << microphone << "输入电平：录音时显示";
        QTest::newRow("idle, a name left over")
            << false << "内置音频 模拟立体声" << true << microphone << "输入电平：录音时显示";
        QTest::newRow("recording")
            << true << "内置音频 模拟立体声" << false << microphone << "输入：内置音频 模拟立体声";
        QTest::newRow("input not known yet") << true << "" << false << microphone << "输入：未知";
        QTest::newRow("a silent microphone")
            << true << "USB 耳机" << true << microphone
            << "输入：USB 耳机\n无信号：输入已连续 3 秒静音，请检查麦克风是否静音或已拔出";
        QTest::newRow("nothing played")
            << true << "内置音频 模拟立体声" << true << RecordedSound::ComputerSound
            << "输入：内置音频 模拟立体声\n"
               "无信号：电脑播放的声音已连续 3 秒静音，请检查电脑是否在播放声音";
        QTest::newRow("both silent")
            << true << "USB 耳机" << true << RecordedSound::Both
            << "输入：USB 耳机\n无信号：麦克风和电脑播放的声音已连续 3 秒静音，"
               "请检查麦克风是否静音或已拔出，电脑是否在播放声音";
    }
    void toolTip() {
        QFETCH(bool, running);
        QFETCH(QString, input);
        QFETCH(bool, silent);
        QFETCH(velmora::app::RecordedSound, recorded);
        QFETCH(QString, text);
        QCOMPARE(velmora::app::meterToolTip(running, input, silent, recorded), text);
    }

    // A monitor is what the computer plays, as the default input too; anything mixed in is.
    void recordedSound_data() {
        using velmora::app::RecordedSound;
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("defaultInput");
        QTest::addColumn<RecordedSound>("recorded");
        QTest::newRow("the default input") << ""
                                           << ""
                                           << "mic" << RecordedSound::Microphone;
        QTest::newRow("a monitor as the default input")
            << ""
            << ""
            << "speakers.monitor" << RecordedSound::ComputerSound;
        QTest::newRow("an input") << "mic"
                                  << ""
                                  << "speakers.monitor" << RecordedSound::Microphone;
        QTest::newRow("a monitor") << "speakers.monitor"
                                   << ""
                                   << "mic" << RecordedSound::ComputerSound;
        QTest::newRow("both") << ""
                              << "speakers.monitor"
                              << "mic" << RecordedSound::Both;
        QTest::newRow("no server") << ""
                                   << ""
                                   << "" << RecordedSound::Microphone;
    }
    void recordedSound() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, defaultInput);
        QFETCH(velmora::app::RecordedSound, recorded);
        velmora::audio::DeviceList devices;
        devices.connected = true;
        devices.inputs = {{QStringLiteral("mic"), QStringLiteral("麦克风"), {}, {}}};
        devices.outputs = {{{QStringLiteral("speakers"), QStringLiteral("扬声器"), {}, {}},
                            QStringLiteral("speakers.monitor"), {}}};
        devices.defaultInput = defaultInput;
        QCOMPARE(velmora::app::recordedSound({first, second, false}, devices), recorded);
    }

    // What it paints, read off its pixels: one outlined bar per channel, lit from the left, the
    // clip mark at the right end, and hatching inside the outlines for silence.
    void paints_data() {
        QTest::addColumn<InputLevels>("levels");
        QTest::addColumn<QList<bool>>("barLit");   // per row
        QTest::addColumn<QList<bool>>("clipLit");  // per row
        QTest::addColumn<bool>("hatched");
        QTest::newRow("mono") << delivery(1, {0.5f}) << QList<bool>{true} << QList<bool>{false}
                              << false;
        QTest::newRow("left only") << delivery(1, {0.5f, 0.0f}) << QList<bool>{true, false}
                                   << QList<bool>{false, false} << false;
        QTest::newRow("right clips")
            << delivery(1, {0.5f, 1.0f}, {false, true}) << QList<bool>{true, true}
            << QList<bool>{false, true} << false;
        QTest::newRow("silent") << delivery(1, {0.0f, 0.0f}, {}, 3.5) << QList<bool>{false, false}
                                << QList<bool>{false, false} << true;
    }
    void paints() {
        QFETCH(InputLevels, levels);
        QFETCH(QList<bool>, barLit);
        QFETCH(QList<bool>, clipLit);
        QFETCH(bool, hatched);
        recorder().inputLevels = levels;
        LevelMeter meter(recorder());
        meter.setRunning(true);
        const QImage image = meter.grab().toImage();
        QCOMPARE(image.size(), QSize(LevelMeter::kWidth, LevelMeter::kHeight));

        const QList<int> middles = rowMiddles(image, meter);
        QCOMPARE(middles.size(), barLit.size());
        for (int r = 0; r < middles.size(); ++r) {
            const int y = middles[r];
            QVERIFY(isEdge(image.pixel(0, y), meter));  // the outline
            QCOMPARE(isColoured(image.pixel(2, y)), barLit[r]);
            QCOMPARE(isRed(image.pixel(LevelMeter::kWidth - 2, y)), clipLit[r]);
            // Hatching crosses the middle line inside the outline; an unlit bar shows only the
            // background there.
            int lines = 0;
            for (int x = 2; x < LevelMeter::kBarWidth - 2; ++x)
                lines += isEdge(image.pixel(x, y), meter);
            QCOMPARE(lines >= 3, hatched);
        }
    }

    // At idle: one empty outlined bar and clip mark, nothing inside them, whatever the levels.
    void idleIsAnEmptyOutline() {
        LevelMeter meter(recorder());
        recorder().inputLevels = delivery(1, {0.5f, 0.5f});  // not read while it does not run
        const QImage image = meter.grab().toImage();
        const QList<int> middles = rowMiddles(image, meter);
        QCOMPARE(middles.size(), 1);
        QRect bar;
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < LevelMeter::kBarWidth; ++x) {
                if (isBackground(image.pixel(x, y), meter)) continue;
                QVERIFY2(isEdge(image.pixel(x, y), meter),
                         qPrintable(QString("at %1,%2").arg(x).arg(y)));
                bar |= QRect(x, y, 1, 1);
                ++painted;
            }
        }
        QCOMPARE(bar.width(), LevelMeter::kBarWidth);
        QCOMPARE(painted, 2 * (bar.width() + bar.height()) - 4);  // the outline alone
        QVERIFY(isEdge(image.pixel(LevelMeter::kWidth - 1, middles[0]), meter));
        QVERIFY(isBackground(image.pixel(LevelMeter::kWidth - 2, middles[0]), meter));
        QCOMPARE(meter.reading(), MeterReading{});
        QVERIFY(!recorder().levelsWanted);
    }

    void contrastRatio_data() {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("either way round") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
        QTest::newRow("the same") << QColor(0x35, 0x35, 0x35) << QColor(0x35, 0x35, 0x35) << 1.0;
        QTest::newRow("#767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
        QTest::newRow("the light groove of old")
            << QColor(0x9f, 0x9f, 0x9f) << QColor(0xef, 0xef, 0xef) << 2.30;
        QTest::newRow("the dark groove of old")
            << QColor(0x1e, 0x1e, 0x1e) << QColor(0x35, 0x35, 0x35) << 1.36;
    }
    void contrastRatio() {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        const double measured = velmora::app::contrastRatio(a, b);
        QVERIFY2(std::abs(measured - ratio) < 0.01, qPrintable(QString::number(measured)));
    }

    // On the light, dark and high-contrast palettes of desktops, read off the painted pixels:
    // the outline of the empty bar, the unlit rest of a running one, the clip mark lit and not,
    // and the no-signal hatching all stand at least 3:1 from the window; green, yellow and red
    // still climb from left to right.
    void standsOutOnEveryPalette_data() {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("light (Fusion)") << scheme("#efefef", "#000000", "#9f9f9f");
        QTest::newRow("dark (Adwaita-Dark)") << scheme("#353535", "#eeeeec", "#1e1e1e");
        QTest::newRow("darker (qt6ct)") << scheme("#222020", "#ffffff", "#302f2e");
        QTest::newRow("high contrast (Adwaita-HighContrast)")
            << scheme("#fdfdfc", "#272c2e", "#e3e3dd");
        QTest::newRow("high contrast, black") << scheme("#000000", "#ffffff", "#000000");
    }
    void standsOutOnEveryPalette() {
        QFETCH(QPalette, palette);
        const QColor window = palette.color(QPalette::Window);
        QStringList faint;
        const auto check = [&](const QImage& image, int x, int y, const char* what) {
            const double ratio = velmora::app::contrastRatio(QColor(image.pixel(x, y)), window);
            if (ratio < 3.0)
                faint << QStringLiteral("%1 at %2,%3: %4:1")
                             .arg(what)
                             .arg(x)
                             .arg(y)
                             .arg(ratio, 0, 'f', 2);
        };
        const auto painted = [&](const InputLevels& levels, bool running) {
            recorder().inputLevels = levels;
            LevelMeter meter(recorder());
            meter.setPalette(palette);
            meter.setRunning(running);
            return meter.grab().toImage();
        };
        constexpr int bar = LevelMeter::kBarWidth,
                      clip = LevelMeter::kWidth - LevelMeter::kClipWidth;

        // Idle: the outline all round the empty bar and the clip mark.
        const QImage idle = painted({}, false);
        const int top = 3, bottom = 8;  // the one row's outline
        for (int x = 0; x < LevelMeter::kWidth; ++x) {
            if (x == bar) continue;  // between the two
            check(idle, x, top, "idle outline, top");
            check(idle, x, bottom, "idle outline, bottom");
        }
        for (int y = top; y <= bottom; ++y) {
            for (int x : {0, bar - 1, clip, LevelMeter::kWidth - 1})
                check(idle, x, y, "idle outline, side");
        }
        QCOMPARE(idle.pixel(bar / 2, (top + bottom) / 2), window.rgb());  // empty inside

        // Running at -20 dB on the left, clipping on the right.
        const QImage running = painted(delivery(1, {0.1f, 1.0f}, {false, true}), true);
        for (int x = bar / 2 + 2; x < bar; ++x) check(running, x, 0, "unlit rest, outline");
        check(running, LevelMeter::kWidth - 2, 9, "lit clip mark");
        check(running, LevelMeter::kWidth - 1, 7, "lit clip mark's edge");
        for (int x = clip; x < LevelMeter::kWidth; ++x) check(running, x, 0, "unlit clip mark");
        // The right bar at full scale: green, then yellow, then red.
        QList<int> hues;
        for (int x = 1; x < bar - 1; ++x) {
            if (!isColoured(running.pixel(x, 9))) continue;  // the hold mark
            const int hue = QColor(running.pixel(x, 9)).hsvHue();
            if (hues.isEmpty() || hues.last() != hue) hues << hue;
        }
        QVERIFY2(hues.size() >= 3, qPrintable(QString::number(hues.size())));
        QVERIFY2(hues.first() > 90 && hues.first() < 150, "starts green");
        QVERIFY2(std::any_of(hues.begin(), hues.end(), [](int h) { return h > 40 && h < 65; }),
                 "yellow after");
        QVERIFY2(hues.last() < 15 || hues.last() > 345, "ends red");

        // No signal: hatching inside both bars and both clip marks.
        const QImage silent = painted(delivery(1, {0.0f, 0.0f}, {}, 3.5), true);
        for (const int y : {2, 9}) {
            int lines = 0;
            for (int x = 1; x < bar - 1; ++x) {
                if (QColor(silent.pixel(x, y)) == window) continue;
                check(silent, x, y, "hatching");
                ++lines;
            }
            QVERIFY2(lines >= 4, qPrintable(QString("%1 hatch lines at y %2").arg(lines).arg(y)));
        }
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join("\n")));
    }

    // Running asks the recorder for its levels and their name; stopping empties the meter and
    // lets the recorder go back to its cheapest flow.
    void runningAsksTheRecorder() {
        recorder().input = QStringLiteral("内置音频 模拟立体声");
        recorder().inputLevels = delivery(1, {0.5f});
        {
            LevelMeter meter(recorder());
            meter.setRunning(true);
            QVERIFY(recorder().levelsWanted);
            QCOMPARE(meter.reading().channels, 1);
            QCOMPARE(meter.toolTip(), QStringLiteral("输入：内置音频 模拟立体声"));
            QCOMPARE(meter.accessibleDescription(), meter.toolTip());

            recorder().hand(delivery(2, {0.0f}, {}, 3.0));
            QTRY_VERIFY(meter.reading().silent);
            QVERIFY(meter.toolTip().endsWith(QStringLiteral("请检查麦克风是否静音或已拔出")));
            QCOMPARE(meter.accessibleDescription(), meter.toolTip());
            meter.setInputName(QStringLiteral("USB 耳机"));
            QVERIFY(meter.toolTip().startsWith(QStringLiteral("输入：USB 耳机\n无信号")));

            meter.setRunning(false);
            QVERIFY(!recorder().levelsWanted);
            QCOMPARE(meter.reading(), MeterReading{});
            QCOMPARE(meter.toolTip(), QStringLiteral("输入电平：录音时显示"));
            meter.setRunning(true);
        }
        QVERIFY2(!recorder().levelsWanted, "a meter gone wants no levels");
    }

    void accessibleAsAMeterInDb() {
        recorder().inputLevels = delivery(1, {0.1f, 0.5f});
        LevelMeter meter(recorder());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&meter);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::ProgressBar);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("输入电平"));
        QVERIFY(!accessible->state().focusable);
        QAccessibleValueInterface* value = accessible->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->minimumValue().toDouble(), -60.0);
        QCOMPARE(value->maximumValue().toDouble(), 0.0);
        QCOMPARE(value->currentValue().toDouble(), -60.0);
        QCOMPARE(accessible->text(QAccessible::Value), QString());

        meter.setRunning(true);  // the louder channel gives the value
        QVERIFY(std::abs(value->currentValue().toDouble() + 6.02) < 0.01);
        QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("-6 dB"));
        QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("输入：未知"));
    }

    // In the window: inside the right end of part1, clear of its texts, the parts and the
    // window's fixed geometry, and out of the Tab order.
    void placedInThePartsEnd() {
        MainWindow window({recorder(), player_, store_.store, &dialog_, &messages_});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LevelMeter* meter = window.findChild<LevelMeter*>(QStringLiteral("电平表_输入"));
        QCOMPARE(meter, window.电平表_输入);
        QLabel* part = window.状态条->part(1);
        QCOMPARE(part->geometry(), QRect(50, 0, MainWindow::kClientWidth - 50, 20));
        QCOMPARE(window.size(), QSize(MainWindow::kClientWidth, MainWindow::kClientHeight));
        const QRect inPart = meter->geometry().translated(-part->pos());  // both in 状态条
        QCOMPARE(meter->parentWidget(), window.状态条);
        QVERIFY2(part->contentsRect().contains(inPart),
                 qPrintable(QString("meter at %1,%2").arg(inPart.x()).arg(inPart.y())));
        QCOMPARE(part->width() - inPart.right() - 1, part->frameWidth() + 2);
        QCOMPARE(inPart.top(), (part->height() - LevelMeter::kHeight) / 2);
        for (const QString& text : {QStringLiteral("录制中……"), QStringLiteral("就绪")}) {
            const int textEnd = part->contentsRect().left() + part->indent() +
                                part->fontMetrics().horizontalAdvance(text);
            QVERIFY2(textEnd + 4 <= inPart.left(), qPrintable(text));
        }
        QVERIFY(meter->isVisible());
        QCOMPARE(meter->focusPolicy(), Qt::NoFocus);
    }

    // The window runs the meter, and asks the recorder for levels, only while a recording is
    // under way and the window can be seen.
    void windowRunsItWhileARecordingIsSeen() {
        MainWindow window({recorder(), player_, store_.store, &dialog_, &messages_});
        const auto unmapped = [&](bool unmap) {
            QProcess xdotool;
            xdotool.start(QStringLiteral("xdotool"),
                          {unmap ? QStringLiteral("windowunmap") : QStringLiteral("windowmap"),
                           QString::number(window.winId())});
            QVERIFY(xdotool.waitForFinished(5000));
            QCOMPARE(xdotool.exitCode(), 0);
        };
        const struct {
            const char* what;
            std::function<void()> act;
            bool runs;
        } steps[] = {
            {"shown, idle", [&] { window.show(); }, false},
            {"record clicked", [&] { QTest::mouseClick(window.按钮_录制, Qt::LeftButton); }, true},
            {"first audio", [&] { emit recorder().started(); }, true},
            {"minimized", [&] { window.showMinimized(); }, false},
            {"restored", [&] { window.showNormal(); }, true},
            {"paused", [&] { QTest::mouseClick(window.按钮_暂停录制, Qt::LeftButton); }, true},
            {"hidden", [&] { window.hide(); }, false},
            {"shown again", [&] { window.show(); }, true},
            {"unmapped by another program", [&] { unmapped(true); }, false},
            {"mapped again", [&] { unmapped(false); }, true},
            {"stop clicked", [&] { QTest::mouseClick(window.按钮_录制, Qt::LeftButton); }, false},
            {"saved or given up",
             [&] {
                 emit recorder().stopped();
                 dialog_.answer(QString());  // 取消: the recording is given up
             },
             false},
            {"the next recording",
             [&] {
                 // Once the last one is given up in the background.
                 QTRY_VERIFY((QTest::mouseClick(window.按钮_录制, Qt::LeftButton),
                              recorder().calls.count(QStringLiteral("start")) == 2));
                 emit recorder().started();
             },
             true},
            {"input lost", [&] { emit recorder().faulted(QStringLiteral("录音设备已断开")); },
             false},
        };
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        for (const auto& step : steps) {
            step.act();
            QTRY_VERIFY2(window.电平表_输入->isRunning() == step.runs, step.what);
            QVERIFY2(recorder().levelsWanted == step.runs, step.what);
        }
    }

    // While it runs it repaints its own rectangle when the level moves, and not while it stands
    // still; it looks at the levels only when the recorder hands them over, and waits for nothing
    // but a mark due to fall back.
    void repaintsWhenTheLevelMoves() {
        recorder().recording = true;
        recorder().inputLevels = delivery(1, {0.5f});
        const auto window = recordingWindow(recorder());
        QVERIFY(window);
        LevelMeter* meter = window->电平表_输入;
        QTRY_COMPARE(meter->reading().channels, 1);
        // Past the first tick, which writes 录制中…… into the part beneath.
        QTRY_COMPARE_WITH_TIMEOUT(window->状态条->partText(1), QStringLiteral("录制中……"), 2000);
        QTRY_VERIFY(!meter->isWaiting());
        PaintCounter meterPaints(meter), partPaints(window->状态条->part(1)),
            barPaints(window->状态条);
        const auto hand = [&](const InputLevels& levels) {
            const int looks = recorder().looks;
            recorder().hand(levels);
            return QTest::qWaitFor([&] { return recorder().looks > looks; });
        };

        const struct {
            const char* what;
            InputLevels levels;
            int paints;  // after it, in all
        } steps[] = {
            {"the same level", delivery(2, {0.5f}), 0},
            {"less than a pixel louder", delivery(3, {0.505f}), 0},
            {"14 dB quieter", delivery(4, {0.1f}), 1},
            {"the same again", delivery(5, {0.1f}), 1},
        };
        for (const auto& step : steps) {
            QVERIFY2(hand(step.levels), step.what);
            QCoreApplication::processEvents();  // the paint it asked for, if any
            QVERIFY2(
                meterPaints.paints == step.paints,
                qPrintable(QStringLiteral("%1: %2 paints").arg(step.what).arg(meterPaints.paints)));
        }
        QCOMPARE(meterPaints.lastRect, meter->rect());
        // Its -6 dB hold mark waits to fall back to -20 dB, 1.5 s after the peak: one more paint.
        QVERIFY(meter->isWaiting());
        QTRY_COMPARE_WITH_TIMEOUT(meterPaints.paints, 2, 2500);
        QVERIFY(std::abs(meter->reading().channel[0].holdDb + 20.0) < 0.01);
        // Standing still now: nothing waits, and nothing is looked at or painted.
        QVERIFY(!meter->isWaiting());
        const int looks = recorder().looks;
        QTest::qWait(300);
        QCOMPARE(recorder().looks, looks);
        QCOMPARE(meterPaints.paints, 2);
        QCOMPARE(partPaints.paints, 0);
        QCOMPARE(barPaints.paints, 0);
    }

    // Levels handed over far more often than a meter needs: looked at and painted at most
    // 1000 / kFrameMs times a second.
    void repaintsAtMost20TimesASecond() {
        LivelyRecorder recorder;
        recorder.recording = true;
        const auto window = recordingWindow(recorder);
        QVERIFY(window);
        QTimer handing;
        connect(&handing, &QTimer::timeout, &recorder, &LivelyRecorder::levelsCame);
        handing.start(5);
        PaintCounter paints(window->电平表_输入);
        QTest::qWait(1000);
        QVERIFY2(paints.paints <= 21, qPrintable(QString::number(paints.paints)));
        QVERIFY2(paints.paints >= 5, qPrintable(QString::number(paints.paints)));
    }

    void tooltipFollowsTheInput() {
        recorder().input = QStringLiteral("内置音频 模拟立体声");
        const auto window = recordingWindow(recorder());
        QVERIFY(window);
        LevelMeter* meter = window->电平表_输入;
        QCOMPARE(meter->toolTip(), QStringLiteral("输入：内置音频 模拟立体声"));
        emit recorder().inputChanged(QStringLiteral("USB 耳机 单声道"));  // moved by the server
        QCOMPARE(meter->toolTip(), QStringLiteral("输入：USB 耳机 单声道"));
        QCOMPARE(meter->accessibleDescription(), QStringLiteral("输入：USB 耳机 单声道"));
    }
};

VELMORA_TEST_MAIN(LevelMeterTest)
#include "LevelMeterTest.moc"
