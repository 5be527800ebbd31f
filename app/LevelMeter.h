#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <QColor>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "app/RecordedSound.h"
#include "audio/common/Recorder.h"
#include "recording/RecordingSession.h"

namespace velmora::app {

// The meter's scale: peak level in dBFS, from kMeterFloorDb (anything quieter reads as that) to 0.
inline constexpr double kMeterFloorDb = dsp::kShownFloorDb;

// A linear peak (fraction of full scale) on the meter's scale.
double peakToDb(float peak);

// What the meter shows of one channel.
struct ChannelReading {
    double levelDb = kMeterFloorDb;  // the latest peak
    double holdDb = kMeterFloorDb;   // the peak-hold mark
    bool clip = false;               // the clip mark is lit

    friend bool operator==(const ChannelReading&, const ChannelReading&) = default;
};

struct MeterReading {
    int channels = 0;  // 0: empty, nothing recording
    std::array<ChannelReading, 2> channel{};
    bool silent = false;  // the input has given digital silence long enough to say so

    friend bool operator==(const MeterReading&, const MeterReading&) = default;
};

// Follows the recorder's levels over time: the latest peak, a hold mark that stays for kHoldMs
// and then falls back to the level of the moment, a clip mark lit until kClipMs after the last
// clip, and silence once it has lasted kSilentSeconds.
class MeterBallistics {
  public:
    static constexpr std::int64_t kHoldMs = 1500;
    static constexpr std::int64_t kClipMs = 2000;
    static constexpr double kSilentSeconds = 3.0;

    // Takes what the recorder reports at nowMs (a steady clock in milliseconds) and returns what
    // the meter shows then. A delivery counts once, however often it is read (its serial).
    MeterReading follow(const dsp::InputLevels& levels, std::int64_t nowMs);
    // When the reading would change by itself, with no louder delivery: a hold mark above its
    // level falls back, a clip mark goes out, or a silence reaches kSilentSeconds. None while
    // nothing is left to change.
    std::optional<std::int64_t> nextChange() const;

  private:
    MeterReading reading_;
    std::optional<std::int64_t> silentFrom_;  // when the silence began, while it is not shown yet
    std::optional<std::uint64_t> serial_;
    std::array<std::int64_t, 2> heldAt_{};
    std::array<std::optional<std::int64_t>, 2> clippedAt_{};
};

// The reading in whole pixels of a bar `width` pixels long: what a repaint would change.
struct MeterPicture {
    int channels = 0;
    std::array<int, 2> level{};
    std::array<int, 2> hold{};  // 0: no mark
    std::array<bool, 2> clip{};
    bool silent = false;

    friend bool operator==(const MeterPicture&, const MeterPicture&) = default;
};
MeterPicture pictureOf(const MeterReading& reading, int width);

// The contrast of two colours, from 1 (the same light) to 21 (black on white), as accessibility
// guidelines measure it.
double contrastRatio(const QColor& a, const QColor& b);

// The colours the meter paints with on a palette. The outlines and the no-signal hatching mix the
// window's text colour into its background until they stand at least kMinContrast from it, and
// the clip mark's red is lightened or darkened as far; green, yellow and red keep their hues.
struct MeterColours {
    static constexpr double kMinContrast = 3.0;
    QColor window;  // the background
    QColor edge;    // outlines of the bars and the clip marks, and the no-signal hatching
    QColor hold;    // the peak-hold mark
    QColor green, yellow, red;
};
MeterColours meterColours(const QPalette& palette);

// The meter's tooltip, also its accessible description: which input is recorded, and whether it
// has gone silent, with what to check for what is recorded (the microphone, what the computer
// plays, or both).
QString meterToolTip(bool running, const QString& inputName, bool silent, RecordedSound recorded);

// Whether the meter runs: while a recording is under way (paused too, as capture still listens)
// and the window can be seen.
bool meterRuns(recording::RecordingSession::State state, bool exposed);

// The live input level meter of the status bar: one thin outlined bar per recorded channel, lit
// from the left, with an outlined clip mark after it; both hatched while the input is silent. While
// it runs it reads the recorder's levels when the recorder says they changed enough to show, and
// when its marks fall back, at most kFrameMs apart; it repaints only when what it shows changed.
// While the input holds steady it does nothing. While it does not run, it is empty and the
// recorder is told that nobody wants the levels.
class LevelMeter : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 12;
    static constexpr int kClipWidth = 4;
    static constexpr int kBarWidth = kWidth - kClipWidth - 1;
    static constexpr int kLevelWidth = kBarWidth - 2;  // inside its outline
    // The least time between two looks at the levels: 20 frames a second at most, whatever the
    // server's pieces are.
    static constexpr int kFrameMs = 50;

    explicit LevelMeter(audio::Recorder& recorder, QWidget* parent = nullptr);
    ~LevelMeter() override;

    void setRunning(bool running);
    bool isRunning() const { return running_; }
    // Whether it waits to look again: a mark to fall back, a silence to show, or levels that came
    // sooner than kFrameMs after the last look.
    bool isWaiting() const { return timer_.isActive(); }
    void setInputName(const QString& name);
    void setRecordedSound(RecordedSound recorded);

    const MeterReading& reading() const { return reading_; }
    // The loudest channel's level, as the accessible value.
    double valueDb() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void levelsCame();
    void look();
    void show(const MeterReading& reading);
    void describe();

    audio::Recorder& recorder_;
    bool running_ = false;
    QTimer timer_;  // single shot: the next look
    QElapsedTimer clock_;
    std::int64_t lookedAt_ = 0;
    MeterBallistics ballistics_;
    MeterReading reading_;
    MeterPicture picture_;
    MeterColours colours_;
    QString inputName_;
    RecordedSound recorded_ = RecordedSound::Microphone;
    double announcedDb_ = kMeterFloorDb;
    std::int64_t announcedAt_ = 0;
};

}  // namespace velmora::app
