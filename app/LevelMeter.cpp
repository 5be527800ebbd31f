/*
 * Turns the recorder's peak levels into a small painted bar display with hold, clip and silence
 * marks. A levelsCame signal or the single-shot timer leads to look(), which passes the levels and
 * the clock's time through MeterBallistics to show(); that reduces the reading to whole pixels and
 * asks for a repaint only when those differ. paintEvent() draws from the stored picture and
 * colours alone. All times come from one clock, started in the constructor, and looking works only
 * after setRunning(true), which also tells the recorder that levels are wanted.
 */
#include "LevelMeter.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QCursor>
#include <QPainter>
#include <QToolTip>

namespace velmora::app {

namespace {

const QColor kGreen(0x2e, 0xa0, 0x43);
const QColor kYellow(0xe0, 0xb0, 0x00);
const QColor kRed(0xe0, 0x24, 0x24);
// Where the bar turns yellow and red: a healthy voice peaks in the green.
constexpr double kYellowFromDb = -12.0;
constexpr double kRedFromDb = -3.0;
constexpr std::int64_t kAnnounceEveryMs = 500;

// The relative luminance of an sRGB colour.
double luminance(const QColor& colour) {
    // Undoes the sRGB transfer curve, since the weights below hold for linear light only.
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black gives 0 and white 1; contrastRatio() gets its range of 1
    // to 21 from that.
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// Blends each channel linearly: a share of 0 gives `from`, 1 gives `toward`. Alpha is not carried
// over.
QColor mixed(const QColor& from, const QColor& toward, double share) {
    const auto mix = [share](double a, double b) { return a + (b - a) * share; };
    return QColor::fromRgbF(float(mix(from.redF(), toward.redF())),
                            float(mix(from.greenF(), toward.greenF())),
                            float(mix(from.blueF(), toward.blueF())));
}

// `colour` moved toward `toward` from `share` on, in steps of a twentieth, until it stands
// MeterColours::kMinContrast from `background`; black or white, whichever stands further, when
// even `toward` does not.
QColor standingOut(const QColor& colour, const QColor& toward, const QColor& background,
                   double share) {
    // The starting share itself is tried first, so from 0 a colour that already stands out comes
    // back unchanged.
    for (; share <= 1.0; share += 0.05) {
        const QColor candidate = mixed(colour, toward, share);
        if (contrastRatio(candidate, background) >= MeterColours::kMinContrast) return candidate;
    }
    const QColor black(Qt::black), white(Qt::white);
    return contrastRatio(black, background) > contrastRatio(white, background) ? black : white;
}

// Linear in decibels: the floor gives 0 and 0 dB the full width. Were the floor -60, -12 dB in 57
// pixels would be 48 / 60 * 57 = 45.6, so 46.
int pixelsOf(double db, int width) {
    return int(std::lround((db - kMeterFloorDb) / -kMeterFloorDb * width));
}

// The rows of the bars: one for mono (and when empty), two for stereo, 2 px apart.
QRect barRow(int rows, int row) {
    // Both layouts fit the widget's 12 pixels: mono takes rows 3 to 8, stereo 0 to 4 and 7 to 11.
    if (rows < 2) return {0, 3, LevelMeter::kWidth, 6};
    return {0, row * 7, LevelMeter::kWidth, 5};
}

// Reads the meter's state at the time of each query and keeps no copy, so it agrees with what
// show() stored last.
class LevelMeterAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit LevelMeterAccessible(LevelMeter* meter)
        : QAccessibleWidget(meter, QAccessible::ProgressBar) {}

    // Qt finds the value interface only through this cast; without it the meter would have a role
    // but no readable value.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Value) return QAccessibleWidget::text(t);
        // With nothing recorded the text is empty, rather than the floor that valueDb() returns
        // then.
        if (meter()->reading().channels == 0) return {};
        return QStringLiteral("%1 dB").arg(std::lround(meter()->valueDb()));
    }
    QVariant currentValue() const override { return meter()->valueDb(); }
    void setCurrentValue(const QVariant&) override {}  // read only
    QVariant maximumValue() const override { return 0.0; }
    QVariant minimumValue() const override { return kMeterFloorDb; }
    QVariant minimumStepSize() const override { return 0.0; }

  private:
    // The cast holds because accessibleMeter() makes this object for a LevelMeter only.
    const LevelMeter* meter() const { return static_cast<const LevelMeter*>(object()); }
};

// Returning null for other classes lets Qt go on to its other factories.
QAccessibleInterface* accessibleMeter(const QString& className, QObject* object) {
    if (className == QLatin1String(LevelMeter::staticMetaObject.className()) && object &&
        object->isWidgetType()) {
        return new LevelMeterAccessible(static_cast<LevelMeter*>(object));
    }
    return nullptr;
}

}  // namespace

double peakToDb(float peak) {
    if (!(peak > 0.0f)) return kMeterFloorDb;  // silence, and NaN
    // Half of full scale gives 20 * log10(0.5), about -6 dB; a peak above 1 is held at 0.
    return std::clamp(20.0 * std::log10(double(peak)), kMeterFloorDb, 0.0);
}

MeterReading MeterBallistics::follow(const dsp::InputLevels& levels, std::int64_t nowMs) {
    // Forgetting the serial too makes the next delivery count as new, and no old hold or clip mark
    // carries over into it.
    if (levels.channels <= 0) {
        *this = {};
        return reading_;
    }
    // Input with more channels than the arrays hold is shown by its first two.
    const int channels = std::min(levels.channels, int(levels.peak.size()));
    // Only a new delivery, or another channel count, touches the levels and the silence; the
    // time-driven part further down runs on each call.
    if (levels.serial != serial_ || channels != reading_.channels) {
        serial_ = levels.serial;
        reading_.channels = channels;
        reading_.silent = levels.silentSeconds >= kSilentSeconds;
        silentFrom_.reset();
        // Dated back to where the silence began: 1.2 s of it reported at 10000 gives 8800, so
        // nextChange() asks for a look at 11800.
        if (levels.silentSeconds > 0 && !reading_.silent)
            silentFrom_ = nowMs - std::int64_t(std::floor(levels.silentSeconds * 1000.0));
        for (int c = 0; c < channels; ++c) {
            ChannelReading& shown = reading_.channel[c];
            shown.levelDb = peakToDb(levels.peak[c]);
            // An equal peak renews the hold as well, so a steady tone keeps its mark from
            // expiring.
            if (shown.levelDb >= shown.holdDb) {
                shown.holdDb = shown.levelDb;
                heldAt_[c] = nowMs;
            }
            if (levels.clipped[c]) clippedAt_[c] = nowMs;
        }
    }
    // Runs for a repeated serial too, which is how marks fall back when the timer looks again
    // without new levels.
    for (int c = 0; c < channels; ++c) {
        ChannelReading& shown = reading_.channel[c];
        // The mark drops in one step, at exactly the time nextChange() names: held since 2000, it
        // falls at 3500. A strict > here would make that look come too early.
        if (nowMs - heldAt_[c] >= kHoldMs) {
            shown.holdDb = shown.levelDb;
            heldAt_[c] = nowMs;
        }
        // Goes out at exactly kClipMs after the last clip, again matching nextChange().
        shown.clip = clippedAt_[c] && nowMs - *clippedAt_[c] < kClipMs;
    }
    return reading_;
}

// The earliest of the pending times, judged from the reading that follow() left; call it after
// follow().
std::optional<std::int64_t> MeterBallistics::nextChange() const {
    std::optional<std::int64_t> next;
    const auto atLeast = [&next](std::int64_t at) { next = next ? std::min(*next, at) : at; };
    for (int c = 0; c < reading_.channels; ++c) {
        const ChannelReading& shown = reading_.channel[c];
        if (shown.holdDb > shown.levelDb) atLeast(heldAt_[c] + kHoldMs);
        // A lit clip implies a stored time, as follow() sets the flag only from clippedAt_, so
        // there is a value to read.
        if (shown.clip) atLeast(*clippedAt_[c] + kClipMs);
    }
    if (silentFrom_) atLeast(*silentFrom_ + std::int64_t(kSilentSeconds * 1000));
    return next;
}

MeterPicture pictureOf(const MeterReading& reading, int width) {
    MeterPicture picture;
    picture.channels = reading.channels;
    picture.silent = reading.silent;
    for (int c = 0; c < reading.channels; ++c) {
        const ChannelReading& shown = reading.channel[c];
        picture.level[c] = pixelsOf(shown.levelDb, width);
        // A hold above the floor gets at least pixel 1, even if it rounds to 0, because 0 means no
        // mark.
        picture.hold[c] =
            shown.holdDb > kMeterFloorDb ? std::max(1, pixelsOf(shown.holdDb, width)) : 0;
        picture.clip[c] = shown.clip;
    }
    return picture;
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 keeps the divisor above zero for black: white on black is 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

MeterColours meterColours(const QPalette& palette) {
    MeterColours colours;
    colours.window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    // Half way to the text colour at least: firm at a glance, lighter than the text itself.
    colours.edge = standingOut(colours.window, text, colours.window, 0.5);
    colours.hold = text;
    colours.green = kGreen;
    colours.yellow = kYellow;
    // Near 0.18 black and white contrast equally with the window, so this moves red toward the one
    // with more room.
    const bool darkWindow = luminance(colours.window) < 0.18;
    colours.red =
        standingOut(kRed, darkWindow ? QColor(Qt::white) : QColor(Qt::black), colours.window, 0.0);
    return colours;
}

QString meterToolTip(bool running, const QString& inputName, bool silent, RecordedSound recorded) {
    if (!running) return QStringLiteral("输入电平：录音时显示");
    QString text =
        QStringLiteral("输入：%1").arg(inputName.isEmpty() ? QStringLiteral("未知") : inputName);
    if (!silent) return text;
    const double seconds = MeterBallistics::kSilentSeconds;
    switch (recorded) {
        case RecordedSound::Microphone:
            return text +
                   QStringLiteral("\n无信号：输入已连续 %1 秒静音，请检查麦克风是否静音或已拔出")
                       .arg(seconds);
        case RecordedSound::ComputerSound:
            return text + QStringLiteral(
                              "\n无信号：电脑播放的声音已连续 %1 秒静音，请检查电脑是否在播放声音")
                              .arg(seconds);
        // Leaves the switch for the text that names both sources.
        case RecordedSound::Both:
            break;
    }
    return text + QStringLiteral(
                      "\n无信号：麦克风和电脑播放的声音已连续 %1 秒静音，"
                      "请检查麦克风是否静音或已拔出，电脑是否在播放声音")
                      .arg(seconds);
}

bool meterRuns(recording::RecordingSession::State state, bool exposed) {
    using State = recording::RecordingSession::State;
    return exposed &&
           (state == State::Starting || state == State::Recording || state == State::Paused);
}

LevelMeter::LevelMeter(audio::Recorder& recorder, QWidget* parent)
    : QWidget(parent), recorder_(recorder) {
    // A static initialiser runs once, so further meters do not install the factory again.
    static const bool accessible = (QAccessible::installFactory(accessibleMeter), true);
    Q_UNUSED(accessible);
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::NoFocus);
    // It paints all of its rectangle, so a repaint leaves the status bar beneath untouched.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("输入电平"));
    colours_ = meterColours(palette());
    // Precise: a coarse timer may fire before a mark is due to fall.
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &LevelMeter::look);
    connect(&recorder_, &audio::Recorder::levelsCame, this, &LevelMeter::levelsCame);
    // Must start before the first look(), since elapsed() has no meaning on a clock that was not
    // started.
    clock_.start();
    describe();
}

// The recorder outlives the window: it need not keep small fragments for a meter that is gone.
LevelMeter::~LevelMeter() {
    if (isRunning()) recorder_.setLevelsWanted(false);
}

void LevelMeter::setRunning(bool running) {
    // A repeated call changes nothing, so the recorder is told only of real changes and a running
    // meter keeps its marks.
    if (running == isRunning()) return;
    // Set before look(), which returns at once while this is false.
    running_ = running;
    if (running) {
        recorder_.setLevelsWanted(true);
        inputName_ = recorder_.inputName();
        look();
    } else {
        timer_.stop();
        recorder_.setLevelsWanted(false);
        // Cleared so that the next recording does not begin with this one's hold and clip marks.
        ballistics_ = {};
        show({});
    }
    // show() describes only a change of silence; the running state and the input's name need this
    // call.
    describe();
}

void LevelMeter::setInputName(const QString& name) {
    inputName_ = name;
    describe();
}

void LevelMeter::setRecordedSound(RecordedSound recorded) {
    recorded_ = recorded;
    describe();
}

double LevelMeter::valueDb() const {
    double loudest = kMeterFloorDb;
    for (int c = 0; c < reading_.channels; ++c) {
        loudest = std::max(loudest, reading_.channel[c].levelDb);
    }
    return loudest;
}

// New levels: looked at now, or kFrameMs after the last look when that is later.
void LevelMeter::levelsCame() {
    if (!running_) return;
    // With the last look at 1000, levels coming at 1020 are looked at in 30 ms.
    const std::int64_t due = lookedAt_ + kFrameMs;
    const std::int64_t now = clock_.elapsed();
    if (now >= due) return look();
    // A pending wait is only ever shortened. The longer one, say for a hold mark, is not lost:
    // look() works it out afresh.
    if (!timer_.isActive() || timer_.remainingTime() > due - now) timer_.start(int(due - now));
}

// Takes the levels and shows them; waits then only for what would change by itself.
void LevelMeter::look() {
    // look() is also called directly, with a wait possibly pending; that one is now out of date.
    timer_.stop();
    if (!running_) return;
    // The same time serves the ballistics and the wait below, so the two cannot drift apart.
    lookedAt_ = clock_.elapsed();
    show(ballistics_.follow(recorder_.levels(), lookedAt_));
    if (const auto next = ballistics_.nextChange()) {
        // A silence the recorder has not delivered up to its end yet is looked at once more
        // after the least wait, not at once over and over.
        timer_.start(int(std::max<std::int64_t>(*next - lookedAt_, kFrameMs)));
    }
}

void LevelMeter::show(const MeterReading& reading) {
    // Compared before reading_ is overwritten; describe() below then needs the new value in place.
    const bool silenceChanged = reading.silent != reading_.silent;
    reading_ = reading;
    const MeterPicture picture = pictureOf(reading, kLevelWidth);
    // Level changes smaller than a pixel end here without a repaint.
    if (picture != picture_) {
        picture_ = picture;
        update();
    }
    if (silenceChanged) describe();
    // A screen reader hears the value change now and then, not at the meter's pace.
    const double db = std::round(valueDb());
    const std::int64_t now = clock_.elapsed();
    // The change must show in whole decibels and come at least kAnnounceEveryMs after the last
    // announcement.
    if (QAccessible::isActive() && db != announcedDb_ && now - announcedAt_ >= kAnnounceEveryMs) {
        announcedDb_ = db;
        announcedAt_ = now;
        QAccessibleValueChangeEvent event(this, valueDb());
        QAccessible::updateAccessibility(&event);
    }
}

void LevelMeter::describe() {
    const QString text = meterToolTip(isRunning(), inputName_, reading_.silent, recorded_);
    // Unchanged text stops here, so an open tooltip is not shown again for nothing.
    if (text == toolTip()) return;
    setToolTip(text);
    setAccessibleDescription(text);
    // A tooltip on screen keeps the text it was opened with.
    if (QToolTip::isVisible() && underMouse()) QToolTip::showText(QCursor::pos(), text, this);
}

void LevelMeter::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // The colours are kept because finding them takes a search for contrast, too much to
        // repeat on each paint.
        colours_ = meterColours(palette());
        update();
    }
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const MeterColours& colours = colours_;
    // WA_OpaquePaintEvent leaves the background to this fill; without it old pixels would remain.
    painter.fillRect(rect(), colours.window);
    painter.setPen(colours.edge);
    // An empty meter still draws one row of outlines, from the picture's zeroed first entry.
    const int rows = std::max(1, picture_.channels);
    const int yellowFrom = pixelsOf(kYellowFromDb, kLevelWidth);
    const int redFrom = pixelsOf(kRedFromDb, kLevelWidth);
    for (int c = 0; c < rows; ++c) {
        const QRect row = barRow(rows, c);
        const QRect bar(row.left(), row.top(), kBarWidth, row.height());
        const QRect clipBox(kWidth - kClipWidth, row.top(), kClipWidth, row.height());
        // A one-pixel pen draws a rectangle one pixel wider and higher than its size, hence the
        // -1. The bar covers columns 0 to 58 and the clip box 60 to 63, with a gap at 59.
        painter.drawRect(bar.adjusted(0, 0, -1, -1));
        const QRect inside = bar.adjusted(1, 1, -1, -1);
        if (picture_.silent) {
            // No signal: hatched inside the outlines, unlike the empty ones at idle.
            painter.drawRect(clipBox.adjusted(0, 0, -1, -1));
            for (const QRect& box : {inside, clipBox.adjusted(1, 1, -1, -1)})
                painter.fillRect(box, QBrush(colours.edge, Qt::BDiagPattern));
            // Silence replaces level, hold and clip marks for this row.
            continue;
        }
        // A clip lights the whole mark, its outline too.
        if (picture_.clip[c])
            painter.fillRect(clipBox, colours.red);
        else
            painter.drawRect(clipBox.adjusted(0, 0, -1, -1));
        const int level = picture_.level[c];
        // Fills from `from` up to but not including `to`; a colour the level does not reach has
        // `to` at or below `from` and draws nothing.
        const auto segment = [&](int from, int to, const QColor& colour) {
            if (to > from)
                painter.fillRect(
                    QRect(inside.left() + from, inside.top(), to - from, inside.height()), colour);
        };
        // Were yellow to start at 46 and red at 54, a level of 50 would paint 46 green pixels and
        // 4 yellow.
        segment(0, std::min(level, yellowFrom), colours.green);
        segment(yellowFrom, std::min(level, redFrom), colours.yellow);
        segment(redFrom, level, colours.red);
        // Drawn last, over the bar. The mark counts from 1, so 1 to 57 land on the inner columns 0
        // to 56.
        if (picture_.hold[c] > 0) {
            painter.fillRect(
                QRect(inside.left() + picture_.hold[c] - 1, inside.top(), 1, inside.height()),
                colours.hold);
        }
    }
}

}  // namespace velmora::app
