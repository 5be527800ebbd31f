// Saving a recording as MP3, FLAC or Opus. Every format, channel count, rate and sample size the
// recorder makes: ffprobe sees the codec, channels and length, FLAC decodes back to the very
// samples, and MP3 and Opus keep each channel's tone at its pitch and level. Then the saves that
// must fail through the save flow, each told with what to change and asked again with the target
// and the recording as they were: a suffix not offered, a name that is only a suffix, a read-only
// folder, a full disk. Last, 取消 at each point of an encode: at its start, part-way and with the
// file complete, which ask again with no word, and once the file is in place, which keeps it.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "recording/SaveFlow.h"
#include "storage/SaveFormat.h"
#include "storage/SaveLocation.h"
#include "storage/SaveRecording.h"
#include "storage/WavWriter.h"
#include "support/FailingDisk.h"
#include "support/SaveFiles.h"
#include "support/Spectrum.h"
#include "support/StandIns.h"
#include "support/TestMain.h"

using velmora::base::AudioFormat;
using velmora::storage::SaveFormat;
using namespace velmora::test;

namespace {

// Each channel's own tone, so that channels swapped or mixed show.
constexpr double kTones[] = {440, 550};
// Half of full scale, which leaves a codec room to overshoot without clipping. It also bounds the
// noise, and it is the level the decibel check measures against.
constexpr double kAmplitude = 0.5;
// At 11025 Hz this gives 16537.5 frames. writeTake and the check on the last progress value both
// cut that to 16537, so they have to keep rounding the same way.
constexpr double kSeconds = 1.5;

// The folders for the cases that need a file system of their own: a full one and a read-only
// one, mounted as root in a mount namespace of the test's own, which goes with the process.
struct Mounts {
    // Empty unless all the mounts succeeded; whyNoFull then holds the reason the skipped case
    // gives.
    QString full;      // 256 KiB of tmpfs
    QString readOnly;  // holds 1.flac, "an older file"
    QString whyNoFull;
};
// One object for the whole process: prepareMounts fills it before the application exists, the test
// cases read it to decide whether to skip, and main reads it again to unmount.
Mounts& mounts() {
    static Mounts m;
    return m;
}

// Before the first thread: a process joins a new mount namespace only while it has one.
void prepareMounts(const QString& base) {
    Mounts& m = mounts();
    const QString full = base + QStringLiteral("/full"), readOnly = base + QStringLiteral("/ro");
    QDir().mkpath(full);
    QDir().mkpath(readOnly);
    // The encoded names are kept in variables because the system calls below take bare pointers
    // into them.
    const QByteArray f = QFile::encodeName(full), r = QFile::encodeName(readOnly);
    const bool root = ::geteuid() == 0;
    // The chain stops at the first call that fails, so errno still belongs to that call when the
    // reason is made. Making every mount private comes straight after the unshare: otherwise the
    // two tmpfs mounts could spread back to the namespace the process came from.
    if (root && (::unshare(CLONE_NEWNS) != 0 ||
                 ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount("velmora-full", f.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                         "size=256k,mode=0755") != 0 ||
                 ::mount("velmora-ro", r.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                         "size=64k,mode=0755") != 0)) {
        m.whyNoFull = QStringLiteral("no tmpfs could be mounted: %1").arg(strerror(errno));
    } else if (!root) {
        m.whyNoFull = QStringLiteral("only root can mount a small file system to fill");
    } else {
        m.full = full;
    }
    // The old file has to be written now, while the folder still takes writes; the step below
    // closes it.
    writeFile(readOnly + QStringLiteral("/1.flac"), "an older file");
    // Root writes anywhere a mode allows none: its folder is a read-only mount instead.
    if (root && m.full.isEmpty()) return;
    // Root remounts the tmpfs read-only, and any other user takes the write permission off the
    // folder. The path is recorded only if that worked, so an empty readOnly means the case must
    // be skipped.
    if (root ? ::mount(nullptr, r.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0
             : ::chmod(r.constData(), 0555) == 0)
        m.readOnly = readOnly;
}

// A recording as the recorder leaves it: `seconds` of each channel's tone, or of white noise,
// which no codec can make much smaller.
bool writeTake(const QString& path, const AudioFormat& format, double seconds, bool noise = false) {
    // The file is cut to nothing if it exists, so a take left under the same name by an earlier
    // row cannot leak into this one.
    velmora::base::UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    QString reason;
    // The writer takes over the descriptor. Why it could not be made is dropped here; the caller
    // only learns that the take was not written.
    auto writer = velmora::storage::WavWriter::create(std::move(fd), format, reason);
    if (!writer) return false;
    // The fixed seed gives the same noise on every run, so how far it compresses does not vary.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-kAmplitude, kAmplitude);
    const auto frames = std::int64_t(seconds * format.sampleRate);
    QByteArray block;
    for (std::int64_t f = 0; f < frames; ++f) {
        for (int c = 0; c < format.channels; ++c) {
            // The phase is worked out from the frame number rather than added up step by step, so
            // rounding errors do not pile up over a 60 s take.
            const double v = noise ? uniform(random)
                                   : kAmplitude * std::sin(2 * std::numbers::pi * kTones[c] *
                                                           double(f) / format.sampleRate);
            // 8-bit WAV samples are unsigned with silence at 128: a peak of 0.5 becomes 192 and
            // -0.5 becomes 64.
            if (format.bitsPerSample == 8) {
                block.append(char(std::clamp<long>(std::lround(v * 128) + 128, 0, 255)));
            } else {
                // 16-bit samples are signed and stored low byte first: 0.5 becomes 16384, written
                // as 0x00 0x40.
                const auto s = std::int16_t(std::lround(v * 32767));
                block.append(char(s & 0xff)).append(char((s >> 8) & 0xff));
            }
        }
        // Samples go out in blocks of about 64 KiB. The second condition sends the short block
        // left at the last frame, which would otherwise be lost.
        if (block.size() >= 65536 || f + 1 == frames) {
            if (!writer->append(block.constData(), std::size_t(block.size()))) return false;
            block.clear();
        }
    }
    return writer->finish();
}

// The samples of a take as 16-bit values, 8-bit ones scaled up as every decoder does.
std::vector<std::int16_t> samplesOf(const QByteArray& wav, const AudioFormat& format) {
    // Skips the four letters of the chunk's name and its four-byte size. All that follows counts
    // as samples, so this holds only while the data chunk is the last in the file.
    const QByteArray data = wav.mid(wav.indexOf("data") + 8);
    std::vector<std::int16_t> samples;
    if (format.bitsPerSample == 8) {
        // Undoes the offset of 128 and fills the upper byte: 192 becomes 16384, and 0 becomes
        // -32768.
        for (char byte : data) samples.push_back(std::int16_t((int(quint8(byte)) - 128) * 256));
    } else {
        for (qsizetype i = 0; i + 1 < data.size(); i += 2)
            samples.push_back(std::int16_t(quint8(data[i]) | (quint8(data[i + 1]) << 8)));
    }
    return samples;
}

// How a helper program ended. `ok` means it ran to its end and returned 0; `error` is then
// whatever it wrote to standard error, which may be empty.
struct Run {
    bool ok = false;
    QByteArray out;
    QString error;
};

// Runs a program to its end, for at most 60 s. One that cannot be started, crashes or runs over
// the time comes back with `ok` false and a message made here instead of its own output.
Run run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        result.error = program + QStringLiteral(" did not finish");
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.error = QString::fromUtf8(process.readAllStandardError());
    result.ok = process.exitCode() == 0;
    return result;
}

// A failed ffprobe gives an empty object. Lookups in it yield empty strings and zeros, so the
// caller's comparisons fail instead of crashing.
QJsonObject probe(const QString& path) {
    const Run probed = run(QStringLiteral("ffprobe"),
                           {"-v", "error", "-show_streams", "-show_format", "-of", "json", path});
    return probed.ok ? QJsonDocument::fromJson(probed.out).object() : QJsonObject();
}

// Every tag of the file and its stream, keys in lower case.
QMap<QString, QString> tagsOf(const QJsonObject& probed) {
    QMap<QString, QString> tags;
    // The container comes first and the streams after it, and insert replaces, so where both have
    // a tag the stream's value wins. Both are needed because formats differ in where they keep
    // tags: Ogg files carry them on the stream.
    QList<QJsonObject> holders{probed[QLatin1String("format")].toObject()};
    for (const QJsonValue& stream : probed[QLatin1String("streams")].toArray())
        holders << stream.toObject();
    for (const QJsonObject& holder : holders) {
        const QJsonObject t = holder[QLatin1String("tags")].toObject();
        for (auto it = t.begin(); it != t.end(); ++it)
            tags.insert(it.key().toLower(), it.value().toString());
    }
    return tags;
}

// The decoded file as `sampleFormat` ("s16le", "f32le") at the codec's own rate.
QByteArray decode(const QString& path, const QString& sampleFormat) {
    // The last argument sends the samples to standard output, where run collects them. An empty
    // result means that ffmpeg failed.
    const Run decoded =
        run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-f", sampleFormat, "-acodec",
                                       QStringLiteral("pcm_") + sampleFormat, "-"});
    return decoded.ok ? decoded.out : QByteArray();
}

struct Heard {
    double frequency = 0;   // of the strongest bin, Hz
    double resolution = 0;  // Hz a bin
    double amplitude = 0;   // of the expected tone, by correlation
};

// Channel `c` of interleaved floats at `rate`, from the middle, away from the codec's edges.
Heard listen(const std::vector<float>& samples, int channels, int rate, int c, double tone) {
    // Drops a tenth at each end: 72000 frames leave 7200 up to 64800.
    const std::size_t frames = samples.size() / std::size_t(channels);
    const std::size_t from = frames / 10, to = frames - frames / 10;
    const velmora::test::Strongest strongest =
        velmora::test::strongestFrequency(to - from, rate, [&](std::size_t i) {
            return samples[(from + i) * std::size_t(channels) + std::size_t(c)];
        });
    Heard heard;
    heard.resolution = strongest.resolution;
    heard.frequency = strongest.frequency;
    // Correlating with both sine and cosine makes the result independent of the phase, which a
    // codec's delay shifts. For a tone of amplitude A over N frames the two sums combine to A·N/2,
    // so the factor 2/N below gives A back.
    double s = 0, k = 0;
    for (std::size_t f = from; f < to; ++f) {
        const double v = samples[f * std::size_t(channels) + std::size_t(c)];
        const double phase = 2 * std::numbers::pi * tone * double(f) / rate;
        s += v * std::sin(phase);
        k += v * std::cos(phase);
    }
    heard.amplitude = 2 * std::hypot(s, k) / double(to - from);
    return heard;
}

QString suffixOf(SaveFormat format) { return velmora::storage::saveFileFormat(format).suffix; }

}  // namespace

class EncodingTest : public QObject {
    Q_OBJECT

    TemporaryDir work_;
    // Takes lie in a folder of their own, so that writing one does not change the listing of the
    // work folder that a failed save is checked against.
    QString recordings_;
    bool keep_ = false;

    // Hidden files are listed too, so that a temporary file left behind under a dotted name shows
    // as a difference.
    QStringList filesIn(const QString& dir) const {
        return QDir(dir).entryList(QDir::Files | QDir::Hidden);
    }

  private slots:
    // Runs once before the cases; a failure here stops the whole class. A missing tool is thus
    // named once rather than failing every row in an unclear way.
    void initTestCase() {
        QVERIFY(work_.isValid());
        recordings_ = work_.filePath(QStringLiteral("recordings"));
        QVERIFY(QDir().mkpath(recordings_));
        for (const char* tool : {"ffprobe", "ffmpeg"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(), tool);
    }

    void cleanup() {
        failing_disk::heal();
        keep_ = keep_ || QTest::currentTestFailed();
    }

    void cleanupTestCase() {
        if (!keep_) return;
        work_.setAutoRemove(false);
        qInfo("the files of the failed cases are kept in %s", qPrintable(work_.path()));
    }

    void encodes_data() {
        QTest::addColumn<SaveFormat>("format");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("bits");
        // Every format with a codec.
        for (const auto& format : velmora::storage::saveFileFormats()) {
            if (!format.codec) continue;
            for (int channels : {1, 2})
                for (int rate : {8000, 11025, 22050, 44100})
                    for (int bits : {8, 16})
                        QTest::addRow("%s %s %d Hz %d-bit", format.codec,
                                      channels == 1 ? "mono" : "stereo", rate, bits)
                            << format.format << channels << rate << bits;
        }
    }

    void encodes() {
        QFETCH(SaveFormat, format);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(int, bits);
        const AudioFormat recorded{channels, rate, bits};
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString take = recordings_ + QStringLiteral("/%1.wav").arg(tag);
        QVERIFY(writeTake(take, recorded, kSeconds));
        const QByteArray wav = contentsOf(take);
        const QString target = work_.filePath(QStringLiteral("%1.%2").arg(tag, suffixOf(format)));

        QList<std::int64_t> done;
        const auto saved = velmora::storage::saveRecording(
            take, target,
            [&](std::int64_t d, std::int64_t total) {
                done << d;
                return d <= total;
            },
            velmora::storage::saveFileFormat(format));
        QVERIFY2(saved.ok, qPrintable(saved.reason));
        QVERIFY(!QFile::exists(take));
        QVERIFY(done.size() >= 2 && done.first() == 0);
        QCOMPARE(done.last(), std::int64_t(kSeconds * rate));

        const QJsonObject probed = probe(target);
        const QJsonObject stream = probed[QLatin1String("streams")].toArray().at(0).toObject();
        const QString codec[] = {"pcm", "mp3", "flac", "opus"};
        QCOMPARE(stream[QLatin1String("codec_name")].toString(), codec[int(format)]);
        QCOMPARE(stream[QLatin1String("channels")].toInt(), channels);
        // Within one of the codec's frames: MPEG-1 has 1152 samples, MPEG-2 and 2.5 have 576,
        // Opus 20 ms; FLAC tells its length exactly.
        const double frame = format == SaveFormat::Mp3    ? (rate >= 32000 ? 1152.0 : 576.0) / rate
                             : format == SaveFormat::Opus ? 0.020
                                                          : 1.0 / rate;
        // ffprobe counts an MP3's encoder delay in, and starts it that much later.
        const double seconds = stream[QLatin1String("duration")].toString().toDouble() -
                               stream[QLatin1String("start_time")].toString().toDouble();
        QVERIFY2(std::abs(seconds - kSeconds) <= frame,
                 qPrintable(QStringLiteral("%1 s of %2 s").arg(seconds).arg(kSeconds)));
        const int decodedRate = stream[QLatin1String("sample_rate")].toString().toInt();
        if (format != SaveFormat::Opus) QCOMPARE(decodedRate, rate);

        const QMap<QString, QString> tags = tagsOf(probed);
        const QStringList values = tags.values();
        QVERIFY2(
            std::any_of(values.begin(), values.end(),
                        [](const QString& v) { return v.startsWith(QLatin1String("Velmora")); }),
            qPrintable(values.join(QLatin1String(" | "))));
        QVERIFY2(tags.value(QStringLiteral("date"))
                     .startsWith(QString::number(QDate::currentDate().year())),
                 qPrintable(tags.value(QStringLiteral("date"))));

        if (format == SaveFormat::Flac) {
            QCOMPARE(stream[QLatin1String("bits_per_raw_sample")].toString().toInt(), bits);
            const QByteArray pcm = decode(target, QStringLiteral("s16le"));
            const std::vector<std::int16_t> expected = samplesOf(wav, recorded);
            QCOMPARE(std::size_t(pcm.size()), expected.size() * 2);
            QVERIFY(std::memcmp(pcm.constData(), expected.data(), std::size_t(pcm.size())) == 0);
            return;
        }
        const QByteArray pcm = decode(target, QStringLiteral("f32le"));
        std::vector<float> samples(std::size_t(pcm.size()) / sizeof(float));
        std::memcpy(samples.data(), pcm.constData(), samples.size() * sizeof(float));
        // Decoded, the padding at either end is gone.
        const double decoded = double(samples.size()) / channels / decodedRate;
        QVERIFY2(std::abs(decoded - kSeconds) <= frame,
                 qPrintable(QStringLiteral("%1 s decoded of %2 s").arg(decoded).arg(kSeconds)));
        for (int c = 0; c < channels; ++c) {
            const Heard heard = listen(samples, channels, decodedRate, c, kTones[c]);
            QVERIFY2(std::abs(heard.frequency - kTones[c]) <= 2 * heard.resolution,
                     qPrintable(QStringLiteral("channel %1: strongest at %2 Hz, not %3 Hz")
                                    .arg(c)
                                    .arg(heard.frequency)
                                    .arg(kTones[c])));
            const double db = 20 * std::log10(heard.amplitude / kAmplitude);
            QVERIFY2(std::abs(db) <= 1.0,
                     qPrintable(QStringLiteral("channel %1: the tone %2 dB off").arg(c).arg(db)));
        }
    }

    // Saves that cannot succeed, through the flow: the user is told why and what to change, the
    // dialog asks again with the name and type chosen, and the target, its folder and the
    // recording stay as they were.
    void failedSaveIsToldAndKeepsEverything_data() {
        QTest::addColumn<QString>("target");  // @work: the work folder; @full, @ro: the mounts
        QTest::addColumn<bool>("noise");      // the recording is noise, else a tone
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("remedy");
        const QString type = QStringLiteral("请另选一种文件类型。");
        const QString name = QStringLiteral("请另选一个文件名。");
        const QString place = QStringLiteral("请另选一个位置。");
        QTest::newRow("an extension not offered")
            << "@work/录音.m4a" << false << 1.0
            << "不能保存成“.m4a”文件，只能保存成 .wav、.mp3、.flac、.opus 文件" << type;
        QTest::newRow("no extension at all")
            << "@work/录音." << false << 1.0
            << "文件名没有扩展名，只能保存成 .wav、.mp3、.flac、.opus 文件" << name;
        QTest::newRow("only an extension")
            << "@work/.mp3" << false << 1.0 << "文件名只有扩展名，没有名字" << name;
        QTest::newRow("only blanks before the extension")
            << "@work/ .flac" << false << 1.0 << "文件名只有扩展名，没有名字" << name;
        QTest::newRow("a read-only folder")
            << "@ro/1.flac" << false << 1.0
            << (::geteuid() == 0 ? "这个位置是只读的" : "没有写入这个位置的权限") << place;
        QTest::newRow("a full disk") << "@full/1.flac" << true << 3.0 << "磁盘空间不足" << place;
    }

    void failedSaveIsToldAndKeepsEverything() {
        QFETCH(QString, target);
        QFETCH(bool, noise);
        QFETCH(double, seconds);
        QFETCH(QString, reason);
        QFETCH(QString, remedy);
        if (target.startsWith(QLatin1String("@full")) && mounts().full.isEmpty())
            QSKIP(qPrintable(mounts().whyNoFull));
        if (target.startsWith(QLatin1String("@ro")) && mounts().readOnly.isEmpty())
            QSKIP("the read-only folder could not be made");
        target.replace(QLatin1String("@work"), work_.path())
            .replace(QLatin1String("@full"), mounts().full)
            .replace(QLatin1String("@ro"), mounts().readOnly);
        const QString folder = QFileInfo(target).absolutePath();
        if (!target.startsWith(mounts().readOnly) || mounts().readOnly.isEmpty())
            QVERIFY(writeFile(target, "an older file"));
        const QStringList before = filesIn(folder);
        const QString take = recordings_ + QStringLiteral("/failed.wav");
        QVERIFY(writeTake(take, {2, 44100, 16}, seconds, noise));
        const QByteArray recorded = contentsOf(take);

        ScriptedFileDialog dialog;
        RecordingMessageBoxes messages;
        RecordingProgressDialogs progress;
        dialog.answers = {target, QString()};
        const QString base = work_.filePath(QStringLiteral("base"));
        velmora::recording::SaveFlow flow(dialog, messages, progress, base);
        QSignalSpy cancelled(&flow, &velmora::recording::SaveFlow::cancelled);
        QVERIFY(flow.start(take));
        QVERIFY(QTest::qWaitFor([&] { return !flow.busy(); }, 60000));

        QCOMPARE(messages.warnings.size(), 1);
        QCOMPARE(messages.warnings[0].first, QStringLiteral("保存失败"));
        QCOMPARE(messages.warnings[0].second,
                 QStringLiteral("录音没能保存到“%1”：%2。\n%3").arg(target, reason, remedy));
        const QString proposed = velmora::storage::fileInDirectory(base, QStringLiteral("1.wav"));
        QCOMPARE(dialog.proposed, (QStringList{proposed, target}));
        QCOMPARE(cancelled.size(), 1);
        QCOMPARE(contentsOf(target), QByteArray("an older file"));
        QCOMPARE(filesIn(folder), before);
        QCOMPARE(contentsOf(take), recorded);
        QFile::remove(take);
    }

    // 取消 in 正在保存… brings the save dialog back with the name and type chosen, and no box:
    // at the start of an encode, part-way, and with the file complete and on disk, held there
    // before it takes the target's place. Once it is in place (held at its folder's sync), the
    // cancel comes too late: the file stays saved, and the user is told so.
    void cancelledEncode_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("when");  // "open", "part-way", "complete", "in place"
        QTest::newRow("at the start") << "一小时.mp3" << 1.0 << "open";
        QTest::newRow("part-way through a long encode") << "1.opus" << 60.0 << "part-way";
        QTest::newRow("the file complete, not yet in place") << "一小时.mp3" << 1.0 << "complete";
        QTest::newRow("the file in place") << "一小时.flac" << 1.0 << "in place";
    }

    void cancelledEncode() {
        QFETCH(QString, name);
        QFETCH(double, seconds);
        QFETCH(QString, when);
        const QString folder = work_.filePath(QStringLiteral("cancelled"));
        QVERIFY(QDir().mkpath(folder));
        const QString target = folder + QLatin1Char('/') + name;
        QVERIFY(writeFile(target, "an older file"));
        const QStringList before = filesIn(folder);
        const QString take = recordings_ + QStringLiteral("/cancelled.wav");
        QVERIFY(writeTake(take, {2, 44100, 16}, seconds));
        const QByteArray recorded = contentsOf(take);

        ScriptedFileDialog dialog;
        RecordingMessageBoxes messages;
        RecordingProgressDialogs progress;
        dialog.answers = {target, QString()};
        bool pressed = false;
        const auto press = [&] {
            if (!std::exchange(pressed, true)) progress.cancel();
        };
        progress.onOpen = [&] {
            if (when == u"open") press();
        };
        progress.onValue = [&](int permille) {
            if (when == u"part-way" && permille >= 300) press();
        };
        const bool held = when == u"complete" || when == u"in place";
        if (held)
            failing_disk::stall(
                QFile::encodeName(folder),
                when == u"complete" ? failing_disk::Call::Sync : failing_disk::Call::FullSync,
                1000);
        const QString base = work_.filePath(QStringLiteral("base"));
        velmora::recording::SaveFlow flow(dialog, messages, progress, base);
        QSignalSpy cancelled(&flow, &velmora::recording::SaveFlow::cancelled);
        QSignalSpy saved(&flow, &velmora::recording::SaveFlow::saved);
        QVERIFY(flow.start(take));
        if (held) {
            QVERIFY(QTest::qWaitFor([] { return failing_disk::stalled() == 1; }, 20000));
            // Held after the last block: the whole file is written, in place or not yet.
            QCOMPARE(contentsOf(target) == QByteArray("an older file"), when == u"complete");
            press();
        }
        QVERIFY(QTest::qWaitFor([&] { return !flow.busy(); }, 60000));
        QVERIFY(pressed);
        const QString proposed = velmora::storage::fileInDirectory(base, QStringLiteral("1.wav"));
        QCOMPARE(messages.warnings, {});

        if (when == u"in place") {
            QCOMPARE(saved.size(), 1);
            QCOMPARE(saved.first(), (QVariantList{take, target}));
            QCOMPARE(messages.informations.size(), 1);
            QCOMPARE(messages.informations[0].first, QStringLiteral("录音已保存"));
            QCOMPARE(messages.informations[0].second,
                     QStringLiteral("取消之前，录音已经保存到“%1”。").arg(target));
            QCOMPARE(dialog.proposed, QStringList{proposed});
            QVERIFY(!QFile::exists(take));
            const QJsonObject stream =
                probe(target)[QLatin1String("streams")].toArray().at(0).toObject();
            QCOMPARE(stream[QLatin1String("codec_name")].toString(), QStringLiteral("flac"));
            QFile::remove(target);
            return;
        }
        QCOMPARE(messages.informations.size(), 0);
        QCOMPARE(saved.size(), 0);
        QCOMPARE(cancelled.size(), 1);
        // Asked again with the name, whose suffix chooses the type.
        QCOMPARE(dialog.proposed, (QStringList{proposed, target}));
        QCOMPARE(contentsOf(target), QByteArray("an older file"));
        QCOMPARE(filesIn(folder), before);
        QCOMPARE(contentsOf(take), recorded);
        if (when == u"part-way")
            QVERIFY2(progress.values.last() < 1000,
                     qPrintable(QString::number(progress.values.last())));
        QFile::remove(take);
        QFile::remove(target);
    }

    // The dialog offers what the flow can write, WAV first.
    void theDialogOffersEveryFormat() {
        ScriptedFileDialog dialog;
        RecordingMessageBoxes messages;
        RecordingProgressDialogs progress;
        dialog.answers = {QString()};
        velmora::recording::SaveFlow flow(dialog, messages, progress, work_.path());
        const QString take = recordings_ + QStringLiteral("/offered.wav");
        QVERIFY(writeTake(take, {1, 8000, 8}, 0.1));
        QVERIFY(flow.start(take));
        QVERIFY(QTest::qWaitFor([&] { return !flow.busy(); }, 5000));
        const QList<velmora::platform::FileType> expected{{"录音文件(*.wav)", "wav"},
                                                          {"MP3 音频(*.mp3)", "mp3"},
                                                          {"FLAC 无损音频(*.flac)", "flac"},
                                                          {"Opus 音频(*.opus)", "opus"}};
        QCOMPARE(dialog.types, expected);
        QFile::remove(take);
    }

    void encodedRates_data() {
        QTest::addColumn<SaveFormat>("format");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("encoded");
        // Opus takes 8, 12, 16, 24 or 48 kHz, so other rates go up to the next of these, which
        // loses no pitch range: 11025 becomes 12000. Above the top there is only 48000, the limit
        // for MP3 too, while MP3 and FLAC both keep 11025 as it is.
        QTest::newRow("Opus 8000") << SaveFormat::Opus << 8000 << 8000;
        QTest::newRow("Opus 11025") << SaveFormat::Opus << 11025 << 12000;
        QTest::newRow("Opus 22050") << SaveFormat::Opus << 22050 << 24000;
        QTest::newRow("Opus 44100") << SaveFormat::Opus << 44100 << 48000;
        QTest::newRow("Opus 96000") << SaveFormat::Opus << 96000 << 48000;
        QTest::newRow("MP3 11025") << SaveFormat::Mp3 << 11025 << 11025;
        QTest::newRow("MP3 96000") << SaveFormat::Mp3 << 96000 << 48000;
        QTest::newRow("FLAC 11025") << SaveFormat::Flac << 11025 << 11025;
    }

    void encodedRates() {
        QFETCH(SaveFormat, format);
        QFETCH(int, rate);
        QFETCH(int, encoded);
        QCOMPARE(velmora::storage::encodedRate(velmora::storage::saveFileFormat(format), rate),
                 encoded);
    }
};

// The test has a main of its own because the mounts must be made before QCoreApplication, which
// may start threads.
int main(int argc, char** argv) {
    // The mount points go beside the test, with the mounts, once it ends.
    const QString mountBase =
        QDir::tempPath() + QStringLiteral("/velmora-encoding-test-%1").arg(::getpid());
    prepareMounts(mountBase);
    QCoreApplication app(argc, argv);
    EncodingTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    const int failures = QTest::qExec(&test, argc, argv);
    runFailed() = failures != 0;
    // Detaching works even if something in the mount is still open. Without root the unmount fails
    // harmlessly, and it is the mode given back that lets the old file be deleted.
    for (const QString& mounted : {mounts().full, mounts().readOnly}) {
        if (mounted.isEmpty()) continue;
        ::umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
        ::chmod(QFile::encodeName(mounted).constData(), 0755);
    }
    // Comes after the unmounting, since a mount point in use cannot be removed.
    QDir(mountBase).removeRecursively();
    return failures;
}

#include "EncodingTest.moc"
