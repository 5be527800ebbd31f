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

int pixelsOf(double db, int width) {
    return int(std::lround((db - kMeterFloorDb) / -kMeterFloorDb * width));
}

// The rows of the bars: one for mono (and when empty), two for stereo, 2 px apart.
QRect barRow(int rows, int row) {
    if (rows < 2) return {0, 3, LevelMeter::kWidth, 6};
    return {0, row * 7, LevelMeter::kWidth, 5};
}

class LevelMeterAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit LevelMeterAccessible(LevelMeter* meter)
        : QAccessibleWidget(meter, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Value) return QAccessibleWidget::text(t);
        if (meter()->reading().channels == 0) return {};
        return QStringLiteral("%1 dB").arg(std::lround(meter()->valueDb()));
    }
    QVariant currentValue() const override { return meter()->valueDb(); }
    void setCurrentValue(const QVariant&) override {}  // read only
    QVariant maximumValue() const override { return 0.0; }
    QVariant minimumValue() const override { return kMeterFloorDb; }
    QVariant minimumStepSize() const override { return 0.0; }

  private:
    const LevelMeter* meter() const { return static_cast<const LevelMeter*>(object()); }
};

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
    return std::clamp(20.0 * std::log10(double(peak)), kMeterFloorDb, 0.0);
}

MeterReading MeterBallistics::follow(const audio::InputLevels& levels, std::int64_t nowMs) {
    if (levels.channels <= 0) {
        *this = {};
        return reading_;
    }
    const int channels = std::min(levels.channels, int(levels.peak.size()));
    if (levels.serial != serial_ || channels != reading_.channels) {
        serial_ = levels.serial;
        reading_.channels = channels;
        reading_.silent = levels.silentSeconds >= kSilentSeconds;
        for (int c = 0; c < channels; ++c) {
            ChannelReading& shown = reading_.channel[c];
            shown.levelDb = peakToDb(levels.peak[c]);
            if (shown.levelDb >= shown.holdDb) {
                shown.holdDb = shown.levelDb;
                heldAt_[c] = nowMs;
            }
            if (levels.clipped[c]) clippedAt_[c] = nowMs;
        }
    }
    for (int c = 0; c < channels; ++c) {
        ChannelReading& shown = reading_.channel[c];
        if (nowMs - heldAt_[c] >= kHoldMs) {
            shown.holdDb = shown.levelDb;
            heldAt_[c] = nowMs;
        }
        shown.clip = clippedAt_[c] && nowMs - *clippedAt_[c] < kClipMs;
    }
    return reading_;
}

MeterPicture pictureOf(const MeterReading& reading, int width) {
    MeterPicture picture;
    picture.channels = reading.channels;
    picture.silent = reading.silent;
    for (int c = 0; c < reading.channels; ++c) {
        const ChannelReading& shown = reading.channel[c];
        picture.level[c] = pixelsOf(shown.levelDb, width);
        picture.hold[c] =
            shown.holdDb > kMeterFloorDb ? std::max(1, pixelsOf(shown.holdDb, width)) : 0;
        picture.clip[c] = shown.clip;
    }
    return picture;
}

QString meterToolTip(bool running, const QString& inputName, bool silent) {
    if (!running) return QStringLiteral("输入电平：录音时显示");
    QString text =
        QStringLiteral("输入：%1").arg(inputName.isEmpty() ? QStringLiteral("未知") : inputName);
    if (silent)
        text += QStringLiteral("\n无信号：输入已连续 %1 秒静音，请检查麦克风是否静音或已拔出")
                    .arg(MeterBallistics::kSilentSeconds);
    return text;
}

bool meterRuns(recording::RecordingSession::State state, bool exposed) {
    using State = recording::RecordingSession::State;
    return exposed &&
           (state == State::Starting || state == State::Recording || state == State::Paused);
}

LevelMeter::LevelMeter(audio::Recorder& recorder, QWidget* parent)
    : QWidget(parent), recorder_(recorder) {
    static const bool accessible = (QAccessible::installFactory(accessibleMeter), true);
    Q_UNUSED(accessible);
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::NoFocus);
    // It paints all of its rectangle, so a repaint leaves the status bar beneath untouched.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("输入电平"));
    timer_.setInterval(kPollMs);
    connect(&timer_, &QTimer::timeout, this, &LevelMeter::poll);
    clock_.start();
    describe();
}

// The recorder outlives the window: it need not keep small fragments for a meter that is gone.
LevelMeter::~LevelMeter() {
    if (isRunning()) recorder_.setLevelsWanted(false);
}

void LevelMeter::setRunning(bool running) {
    if (running == isRunning()) return;
    if (running) {
        recorder_.setLevelsWanted(true);
        inputName_ = recorder_.inputName();
        timer_.start();
        poll();
    } else {
        timer_.stop();
        recorder_.setLevelsWanted(false);
        ballistics_ = {};
        show({});
    }
    describe();
}

void LevelMeter::setInputName(const QString& name) {
    inputName_ = name;
    describe();
}

double LevelMeter::valueDb() const {
    double loudest = kMeterFloorDb;
    for (int c = 0; c < reading_.channels; ++c) {
        loudest = std::max(loudest, reading_.channel[c].levelDb);
    }
    return loudest;
}

void LevelMeter::poll() { show(ballistics_.follow(recorder_.levels(), clock_.elapsed())); }

void LevelMeter::show(const MeterReading& reading) {
    const bool silenceChanged = reading.silent != reading_.silent;
    reading_ = reading;
    const MeterPicture picture = pictureOf(reading, kBarWidth);
    if (picture != picture_) {
        picture_ = picture;
        update();
    }
    if (silenceChanged) describe();
    // A screen reader hears the value change now and then, not at the meter's pace.
    const double db = std::round(valueDb());
    const std::int64_t now = clock_.elapsed();
    if (QAccessible::isActive() && db != announcedDb_ && now - announcedAt_ >= kAnnounceEveryMs) {
        announcedDb_ = db;
        announcedAt_ = now;
        QAccessibleValueChangeEvent event(this, valueDb());
        QAccessible::updateAccessibility(&event);
    }
}

void LevelMeter::describe() {
    const QString text = meterToolTip(isRunning(), inputName_, reading_.silent);
    if (text == toolTip()) return;
    setToolTip(text);
    setAccessibleDescription(text);
    // A tooltip on screen keeps the text it was opened with.
    if (QToolTip::isVisible() && underMouse()) QToolTip::showText(QCursor::pos(), text, this);
}

void LevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPalette& colours = palette();
    const QColor groove = colours.color(QPalette::Dark);
    painter.fillRect(rect(), colours.color(QPalette::Window));
    const int rows = std::max(1, picture_.channels);
    const int yellowFrom = pixelsOf(kYellowFromDb, kBarWidth);
    const int redFrom = pixelsOf(kRedFromDb, kBarWidth);
    for (int c = 0; c < rows; ++c) {
        const QRect row = barRow(rows, c);
        const QRect bar(row.left(), row.top(), kBarWidth, row.height());
        const QRect clipBox(kWidth - kClipWidth, row.top(), kClipWidth, row.height());
        if (picture_.silent) {
            // No signal: hatched, outlined grooves, unlike the empty solid ones at idle.
            for (const QRect& box : {bar, clipBox}) {
                painter.fillRect(box, QBrush(groove, Qt::BDiagPattern));
                painter.setPen(groove);
                painter.drawRect(box.adjusted(0, 0, -1, -1));
            }
            continue;
        }
        painter.fillRect(bar, groove);
        painter.fillRect(clipBox, picture_.clip[c] ? kRed : groove);
        const int level = picture_.level[c];
        painter.fillRect(QRect(0, row.top(), std::min(level, yellowFrom), row.height()), kGreen);
        if (level > yellowFrom) {
            painter.fillRect(
                QRect(yellowFrom, row.top(), std::min(level, redFrom) - yellowFrom, row.height()),
                kYellow);
        }
        if (level > redFrom) {
            painter.fillRect(QRect(redFrom, row.top(), level - redFrom, row.height()), kRed);
        }
        if (picture_.hold[c] > 0) {
            painter.fillRect(QRect(picture_.hold[c] - 1, row.top(), 1, row.height()),
                             colours.color(QPalette::WindowText));
        }
    }
}

}  // namespace velmora::app
