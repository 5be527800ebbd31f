#pragma once

// A second recording of the default input, made with parec beside the recorder under test. The
// test input is a sine played into a null sink, and a sound server that misses a cycle, as the
// test machines' servers do now and then, puts a stretch of silence into it that every client
// records. A take whose tone breaks while the witness heard a gap too tells nothing about the
// recorder: such a case reports itself skipped, saying so, instead of failing or passing.

#include <cstdint>
#include <cstring>
#include <vector>

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QTest>

#include "support/RecordedTone.h"

namespace velmora::test {

class InputWitness {
  public:
    static constexpr int kRate = 22050;

    // Returns once the witness hears the input, past the silence a new stream starts with.
    InputWitness() {
        process_.start(QStringLiteral("parec"),
                       {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                        QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=1"),
                        QStringLiteral("--latency-msec=20")});
        if (!process_.waitForStarted(3000)) return;
        QElapsedTimer clock;
        clock.start();
        while (process_.bytesAvailable() < kSkipBytes && clock.elapsed() < 3000)
            process_.waitForReadyRead(100);
        listening_ = process_.bytesAvailable() >= kSkipBytes;
        process_.read(kSkipBytes);
    }
    ~InputWitness() { stop(); }
    InputWitness(const InputWitness&) = delete;
    InputWitness& operator=(const InputWitness&) = delete;

    // Whether the input itself fell silent while the witness listened. A witness that heard
    // nothing cannot tell, and says no: the recorder's own checks then decide.
    bool inputBroke() {
        stop();
        if (!listening_ || heard_.size() < 2 * kSkipBytes) return false;
        std::vector<double> samples(std::size_t(heard_.size() / 2));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            std::int16_t value;
            std::memcpy(&value, heard_.constData() + 2 * i, sizeof value);
            samples[i] = value / 32768.0;
        }
        // The last few milliseconds may be cut off mid-sample by the stop.
        samples.resize(samples.size() - kRate / 50);
        const Tone tone = measureTone(samples, kRate, 16);
        return tone.longestQuiet > tone.quietLimit;
    }

  private:
    static constexpr qint64 kSkipBytes = kRate / 10 * 2;  // 100 ms

    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        heard_ += process_.readAll();
        process_.terminate();
        process_.waitForFinished(2000);
        heard_ += process_.readAll();
    }

    QProcess process_;
    QByteArray heard_;
    bool listening_ = false;
};

}  // namespace velmora::test

// QVERIFY2 of a tone taken from the default input while `witness` listened: skipped instead when
// the tone broke and the input itself broke too.
#define VELMORA_VERIFY_TONE(tone, witness, what)                                            \
    do {                                                                                    \
        if (!(tone).clean() && (witness).inputBroke())                                      \
            QSKIP(qPrintable(QStringLiteral("the input itself fell silent, as parec heard " \
                                            "it beside the recorder: ") +                   \
                             (what)));                                                      \
        QVERIFY2((tone).clean(), qPrintable(what));                                         \
    } while (false)
