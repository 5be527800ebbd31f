// The WAV writer: a plain PCM header at every size under 4 GiB in every format, readable while
// recording, RF64 past 4 GiB, whole frames kept when the file takes no more, and the header
// repaired after a kill. Each file is read back by libsndfile, sox, ffprobe and Python's wave.

#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <sndfile.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "storage/WavWriter.h"
#include "support/ScopedLimits.h"
#include "support/TestMain.h"

using velmora::base::AudioFormat;
using velmora::base::UniqueFd;
using velmora::storage::repairWav;
using velmora::storage::WavWriter;
using velmora::test::FileSizeLimit;
using Room = WavWriter::Rf64Room;

Q_DECLARE_METATYPE(AudioFormat)
Q_DECLARE_METATYPE(WavWriter::Rf64Room)

namespace {

constexpr std::int64_t kGiB = std::int64_t(1) << 30;

// The byte at `index` of the synthetic audio: no period that a block or a frame divides.
unsigned char audioByte(std::int64_t index) {
    const std::uint64_t x = std::uint64_t(index) * 0x9E3779B97F4A7C15ull;
    return (unsigned char)(x >> 56);
}

std::vector<unsigned char> audio(std::int64_t from, std::int64_t count) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) bytes[std::size_t(i)] = audioByte(from + i);
    return bytes;
}

UniqueFd openRw(const QString& path, int flags = 0) {
    return UniqueFd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | flags, 0600));
}

std::unique_ptr<WavWriter> newWriter(const QString& path, const AudioFormat& format,
                                     Room room = Room::Automatic) {
    QString reason;
    auto writer = WavWriter::create(openRw(path, O_CREAT | O_EXCL), format, reason, room);
    if (!writer) qWarning() << "no writer:" << reason;
    return writer;
}

bool appendAudio(WavWriter& writer, std::int64_t bytes) {
    const auto data = audio(writer.dataBytes(), bytes);
    return writer.append(data.data(), data.size());
}

QByteArray fileHead(const QString& path, qint64 bytes) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(bytes) : QByteArray();
}

std::uint32_t le32(const QByteArray& b, int at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.constData() + at, 4);
    return v;
}
std::uint16_t le16(const QByteArray& b, int at) {
    std::uint16_t v = 0;
    std::memcpy(&v, b.constData() + at, 2);
    return v;
}
std::uint64_t le64(const QByteArray& b, int at) {
    std::uint64_t v = 0;
    std::memcpy(&v, b.constData() + at, 8);
    return v;
}

// Whether the insert layout is available where the tests write: ext4 and XFS have it.
bool canInsertIn(const QString& folder) {
    const QString path = folder + QStringLiteral("/probe.wav");
    QString reason;
    const bool ok = WavWriter::create(openRw(path, O_CREAT | O_EXCL), AudioFormat{}, reason,
                                      Room::InsertBlock) != nullptr;
    QFile::remove(path);
    return ok;
}

// Checks that the file starts with a plain PCM header (tag 1, 16-byte fmt chunk) of
// `headerBytes`, declaring `data` bytes of audio.
void checkPcmHeader(const QString& path, const AudioFormat& f, std::int64_t data, int headerBytes) {
    const QByteArray h = fileHead(path, headerBytes);
    QCOMPARE(h.size(), headerBytes);
    QCOMPARE(h.left(4), QByteArray("RIFF"));
    QCOMPARE(std::int64_t(le32(h, 4)), headerBytes - 8 + data);
    QCOMPARE(h.mid(8, 4), QByteArray("WAVE"));
    int fmt = 12;
    if (headerBytes == 80) {
        QCOMPARE(h.mid(12, 4), QByteArray("JUNK"));
        QCOMPARE(le32(h, 16), 28u);
        fmt = 48;
    }
    QCOMPARE(h.mid(fmt, 4), QByteArray("fmt "));
    QCOMPARE(le32(h, fmt + 4), 16u);
    QCOMPARE(le16(h, fmt + 8), 1);
    QCOMPARE(int(le16(h, fmt + 10)), f.channels);
    QCOMPARE(int(le32(h, fmt + 12)), f.sampleRate);
    QCOMPARE(le32(h, fmt + 16), std::uint32_t(f.sampleRate * f.frameBytes()));
    QCOMPARE(int(le16(h, fmt + 20)), f.frameBytes());
    QCOMPARE(int(le16(h, fmt + 22)), f.bitsPerSample);
    QCOMPARE(h.mid(fmt + 24, 4), QByteArray("data"));
    QCOMPARE(std::int64_t(le32(h, fmt + 28)), data);
}

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning() << program << arguments << process.readAllStandardError();
        return QStringLiteral("failed");
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// What libsndfile reads: frames, channels, rate and the container, or nothing.
struct SndfileView {
    std::int64_t frames = -1;
    int channels = 0;
    int sampleRate = 0;
    int container = 0;
};
SndfileView readBySndfile(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) return {};
    sf_close(file);
    return {info.frames, info.channels, info.samplerate, info.format & SF_FORMAT_TYPEMASK};
}

// The raw bytes of `frames` frames from frame `from`, as libsndfile reads them.
QByteArray framesBySndfile(const QString& path, std::int64_t from, std::int64_t frames,
                           int frameSize) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) return {};
    QByteArray bytes(frames * frameSize, '\0');
    sf_seek(file, from, SEEK_SET);
    bytes.resize(sf_read_raw(file, bytes.data(), bytes.size()));
    sf_close(file);
    return bytes;
}

QByteArray expectedFrames(std::int64_t from, std::int64_t frames, int frameSize) {
    const auto bytes = audio(from * frameSize, frames * frameSize);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Checks that libsndfile and ffprobe, and for RIFF files sox and Python's wave too, each see
// `frames` frames of the format.
void checkReaders(const QString& path, const AudioFormat& f, std::int64_t frames, bool rf64) {
    const SndfileView sndfile = readBySndfile(path);
    QCOMPARE(sndfile.frames, frames);
    QCOMPARE(sndfile.channels, f.channels);
    QCOMPARE(sndfile.sampleRate, f.sampleRate);
    QCOMPARE(sndfile.container, rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV);

    // sox reads an RF64 file through to its end to learn its length, a minute for 5 GiB.
    if (!rf64)
        QCOMPARE(run(QStringLiteral("soxi"), {QStringLiteral("-s"), path}),
                 QString::number(frames));
    if (frames > 0) {
        const QString probe =
            run(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=codec_name,channels,sample_rate,duration_ts"),
                 QStringLiteral("-of"), QStringLiteral("default=nw=1"), path});
        QCOMPARE(probe, QStringLiteral("codec_name=%1\nsample_rate=%2\nchannels=%3\nduration_ts=%4")
                            .arg(f.bitsPerSample == 8 ? "pcm_u8" : "pcm_s16le")
                            .arg(f.sampleRate)
                            .arg(f.channels)
                            .arg(frames));
    }
    if (!rf64) {
        const QString wave =
            run(QStringLiteral(VELMORA_PYTHON),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys, wave\n"
                                "w = wave.open(sys.argv[1])\n"
                                "print(w.getnframes(), w.getnchannels(), w.getsampwidth(), "
                                "w.getframerate())"),
                 path});
        QCOMPARE(wave, QStringLiteral("%1 %2 %3 %4")
                           .arg(frames)
                           .arg(f.channels)
                           .arg(f.bitsPerSample / 8)
                           .arg(f.sampleRate));
    }
}

std::int64_t freeBytes(const QString& folder) {
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0) return 0;
    return std::int64_t(fs.f_bavail) * std::int64_t(fs.f_frsize);
}

// Appends synthetic audio as fast as the disk takes it until the writer holds `until` bytes.
bool feed(WavWriter& writer, std::int64_t until) {
    // Not a divisor of any block size, so that audio moved by a block reads wrong.
    constexpr std::int64_t kPeriod = 4 * 1048573;
    static const std::vector<unsigned char> pattern = audio(0, kPeriod);
    while (writer.dataBytes() < until) {
        const std::int64_t at = writer.dataBytes() % kPeriod;
        const std::int64_t size = std::min(kPeriod - at, until - writer.dataBytes());
        if (!writer.append(pattern.data() + at, std::size_t(size))) return false;
    }
    return true;
}

unsigned char periodicByte(std::int64_t index) { return audioByte(index % (4 * 1048573)); }

QByteArray expectedPeriodic(std::int64_t from, std::int64_t count) {
    QByteArray bytes(count, '\0');
    for (std::int64_t i = 0; i < count; ++i) bytes[qsizetype(i)] = char(periodicByte(from + i));
    return bytes;
}

}  // namespace

class WavWriterTest : public QObject {
    Q_OBJECT

  private:
    // Beside the test program, on disk where the build is: the temporary folder may be a tmpfs,
    // where the 44-byte layout cannot be had.
    velmora::test::TemporaryDir dir_{QCoreApplication::applicationDirPath() +
                                     QStringLiteral("/wav-XXXXXX")};
    bool canInsert_ = false;
    int fileNumber_ = 0;

    QString newPath() { return dir_.filePath(QStringLiteral("%1.wav").arg(++fileNumber_)); }
    void needLayout(Room room) {
        if (room == Room::InsertBlock && !canInsert_)
            QSKIP("the build folder's file system cannot insert blocks (not ext4 or XFS)");
    }

    static void addFormatRows() {
        QTest::addColumn<AudioFormat>("format");
        QTest::addColumn<Room>("room");
        const struct {
            const char* name;
            AudioFormat format;
        } formats[] = {{"8-bit mono 8000", {1, 8000, 8}},
                       {"8-bit stereo 11025", {2, 11025, 8}},
                       {"16-bit mono 22050", {1, 22050, 16}},
                       {"16-bit stereo 44100", {2, 44100, 16}}};
        for (const auto& row : formats) {
            QTest::addRow("%s, 44-byte", row.name) << row.format << Room::InsertBlock;
            QTest::addRow("%s, JUNK", row.name) << row.format << Room::ReserveJunk;
        }
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        canInsert_ = canInsertIn(dir_.path());
    }

    // Mid-recording the header declares what came before the last checkpoint, and the audio
    // after it is on disk beyond; after finish it declares all.
    void headerIsPlainPcm_data() { addFormatRows(); }
    void headerIsPlainPcm() {
        QFETCH(AudioFormat, format);
        QFETCH(Room, room);
        needLayout(room);
        const int header = room == Room::InsertBlock ? 44 : 80;
        const int frame = format.frameBytes();
        for (const std::int64_t frames : {0, 1, 4411, 300001}) {
            const QString path = newPath();
            auto writer = newWriter(path, format, room);
            QVERIFY(writer);
            checkPcmHeader(path, format, 0, header);
            QVERIFY(appendAudio(*writer, frames * frame));
            QVERIFY(writer->checkpoint());
            QVERIFY(appendAudio(*writer, 777 * frame));
            checkPcmHeader(path, format, frames * frame, header);
            checkReaders(path, format, frames, false);
            QVERIFY(writer->finish());
            const std::int64_t all = frames + 777;
            QCOMPARE(writer->dataBytes(), all * frame);
            QCOMPARE(QFileInfo(path).size(), header + all * frame);
            checkPcmHeader(path, format, all * frame, header);
            checkReaders(path, format, all, false);
            QCOMPARE(framesBySndfile(path, 0, all, frame), expectedFrames(0, all, frame));
        }
    }

    void automaticLayoutIsCanonicalWhereItCan() {
        const QString path = newPath();
        auto writer = newWriter(path, AudioFormat{});
        QVERIFY(writer);
        QVERIFY(writer->finish());
        QCOMPARE(QFileInfo(path).size(), canInsert_ ? 44 : 80);
        // tmpfs cannot insert: the JUNK layout there.
        if (QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
            velmora::test::TemporaryDir shm(QStringLiteral("/dev/shm/velmora-test-XXXXXX"));
            QVERIFY(shm.isValid());
            const QString onShm = shm.filePath(QStringLiteral("a.wav"));
            auto other = newWriter(onShm, AudioFormat{});
            QVERIFY(other);
            QVERIFY(other->finish());
            QCOMPARE(QFileInfo(onShm).size(), canInsertIn(shm.path()) ? 44 : 80);
        }
    }

    // Frames cut between two appends wait for their rest: the file holds whole frames only.
    void framesSplitBetweenAppends() {
        const AudioFormat format{2, 44100, 16};
        const QString path = newPath();
        auto writer = newWriter(path, format);
        QVERIFY(writer);
        const auto data = audio(0, 4 * 1000 + 3);
        std::size_t done = 0;
        for (std::size_t piece = 1; done < data.size(); piece = piece % 7 + 1) {
            const std::size_t size = std::min(piece, data.size() - done);
            QVERIFY(writer->append(data.data() + done, size));
            done += size;
            QCOMPARE(writer->dataBytes(), std::int64_t(done / 4 * 4));
        }
        QVERIFY(writer->finish());
        QCOMPARE(framesBySndfile(path, 0, 1000, 4), expectedFrames(0, 1000, 4));
        QCOMPARE(QFileInfo(path).size(), (canInsert_ ? 44 : 80) + 4000);
    }

    // The first audio goes into the file at once; after it, audio held up to the limit goes in
    // in one piece once more comes, and the checkpoint and the writer's end write out what is
    // held. Frames cut between appends still wait for their rest.
    void heldAudioIsWrittenInOnePiece() {
        const AudioFormat format{2, 44100, 16};
        const QString path = newPath();
        const qint64 header = canInsert_ ? 44 : 80;
        const auto data = audio(0, 4000);
        const struct {
            std::size_t bytes;  // appended
            qint64 onDisk;      // audio in the file after it
        } steps[] = {{401, 400}, {400, 400}, {599, 400}, {3, 1400}, {500, 1400}, {97, 1400}};
        {
            auto writer = newWriter(path, format);
            QVERIFY(writer);
            writer->holdUpTo(1000);
            std::size_t done = 0;
            for (const auto& step : steps) {
                QVERIFY(writer->append(data.data() + done, step.bytes));
                done += step.bytes;
                QCOMPARE(writer->dataBytes(), std::int64_t(done / 4 * 4));
                QCOMPARE(QFileInfo(path).size() - header, step.onDisk);
            }
            QVERIFY(writer->checkpoint());
            QCOMPARE(QFileInfo(path).size() - header, qint64(done / 4 * 4));
            QVERIFY(writer->append(data.data() + done, 600));
            QCOMPARE(QFileInfo(path).size() - header, qint64(done / 4 * 4));
        }  // gone without finish(), as when a recording is cut short: what it held is kept
        QCOMPARE(QFileInfo(path).size(), header + 2600);
        checkPcmHeader(path, format, 2600, int(header));
        QCOMPARE(framesBySndfile(path, 0, 650, 4), expectedFrames(0, 650, 4));
    }

    void rejectsOtherFormats_data() {
        QTest::addColumn<AudioFormat>("format");
        QTest::addRow("24-bit") << AudioFormat{2, 44100, 24};
        QTest::addRow("3 channels") << AudioFormat{3, 44100, 16};
        QTest::addRow("999 Hz") << AudioFormat{1, 999, 16};
        QTest::addRow("192001 Hz") << AudioFormat{1, 192001, 16};
    }
    void rejectsOtherFormats() {
        QFETCH(AudioFormat, format);
        QString reason;
        QVERIFY(!WavWriter::create(openRw(newPath(), O_CREAT), format, reason));
        QCOMPARE(reason, QStringLiteral("不支持这种录音格式"));
        // The rates at the ends of the range are taken.
        for (const int rate : {1000, 192000})
            QVERIFY(newWriter(newPath(), AudioFormat{1, rate, 8}));
    }

    // A file size limit stops the writes as a full disk would: what fitted stays, as whole
    // frames, declared by the header.
    void appendFailureKeepsWholeFrames_data() {
        QTest::addColumn<AudioFormat>("format");
        QTest::addColumn<int>("spare");  // bytes the limit leaves beyond whole frames
        QTest::addRow("8-bit mono") << AudioFormat{1, 8000, 8} << 0;
        QTest::addRow("16-bit mono, half a frame") << AudioFormat{1, 22050, 16} << 1;
        QTest::addRow("16-bit stereo, whole") << AudioFormat{2, 44100, 16} << 0;
        QTest::addRow("16-bit stereo, 3 bytes") << AudioFormat{2, 44100, 16} << 3;
    }
    void appendFailureKeepsWholeFrames() {
        QFETCH(AudioFormat, format);
        QFETCH(int, spare);
        const int frame = format.frameBytes();
        const QString path = newPath();
        auto writer = newWriter(path, format);
        QVERIFY(writer);
        const int header = int(QFileInfo(path).size());
        const std::int64_t fits = 5000;
        {
            FileSizeLimit limit(rlim_t(header + fits * frame + spare));
            QVERIFY(appendAudio(*writer, 1000 * frame));
            QVERIFY(writer->checkpoint());
            QVERIFY(!appendAudio(*writer, 10000 * frame));
            QCOMPARE(writer->reason(), QStringLiteral("文件太大，这个位置存不下"));
            QCOMPARE(writer->dataBytes(), fits * frame);
            QVERIFY(!appendAudio(*writer, frame));
            QVERIFY(writer->finish());
        }
        QCOMPARE(QFileInfo(path).size(), header + fits * frame);
        checkPcmHeader(path, format, fits * frame, header);
        checkReaders(path, format, fits, false);
        QCOMPARE(framesBySndfile(path, 0, fits, frame), expectedFrames(0, fits, frame));
    }

    // A child writes, checkpoints, writes on and is killed; a torn last frame is left behind.
    // The repaired header declares every whole frame and the torn one is gone.
    void repairedAfterKill_data() { addFormatRows(); }
    void repairedAfterKill() {
        QFETCH(AudioFormat, format);
        QFETCH(Room, room);
        needLayout(room);
        const int frame = format.frameBytes();
        const QString path = newPath();
        const std::int64_t checkpointed = 2 * format.sampleRate;
        const std::int64_t after = format.sampleRate + 123;
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            auto writer = newWriter(path, format, room);
            const bool ok = writer && appendAudio(*writer, checkpointed * frame) &&
                            writer->checkpoint() && appendAudio(*writer, after * frame);
            (void)!::write(ready[1], ok ? "y" : "n", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char answer = 0;
        QCOMPARE(::read(ready[0], &answer, 1), 1);
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        QCOMPARE(answer, 'y');

        const int header = room == Room::InsertBlock ? 44 : 80;
        checkPcmHeader(path, format, checkpointed * frame, header);
        const std::int64_t all = checkpointed + after;
        UniqueFd fd = openRw(path);
        if (frame > 1) QCOMPARE(::pwrite(fd.get(), "x", 1, header + all * frame), 1);

        const auto repaired = repairWav(fd.get());
        QVERIFY(repaired);
        QCOMPARE(repaired->format, format);
        QCOMPARE(repaired->dataBytes, all * frame);
        QCOMPARE(QFileInfo(path).size(), header + all * frame);
        checkPcmHeader(path, format, all * frame, header);
        checkReaders(path, format, all, false);
        QCOMPARE(framesBySndfile(path, all - 50, 50, frame), expectedFrames(all - 50, 50, frame));
    }

    // Files left past 4 GiB with a stale header, made sparse: the JUNK layout, and the insert
    // layout stopped between the insert and the new header (a zero block, then the RIFF file).
    // Both come back RF64, declaring every whole frame.
    void repairsPastFourGiB_data() {
        QTest::addColumn<bool>("interruptedInsert");
        QTest::addRow("JUNK layout") << false;
        QTest::addRow("interrupted insert") << true;
    }
    void repairsPastFourGiB() {
        QFETCH(bool, interruptedInsert);
        const AudioFormat format{2, 44100, 16};
        const QString path = newPath();
        std::int64_t dataOffset = 80;
        if (interruptedInsert) {
            auto writer = newWriter(path + ".small", format, Room::ReserveJunk);
            QVERIFY(writer && appendAudio(*writer, 400) && writer->finish());
            // The same audio behind a 44-byte header, behind a zero block.
            QByteArray small = fileHead(path + ".small", 1 << 20);
            QByteArray riff = small.left(12) + small.mid(48, 32) + small.mid(80);
            riff.replace(4, 4, QByteArray("\xb4\x01\x00\x00", 4));  // 36 + 400
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.seek(4096));
            QCOMPARE(file.write(riff), riff.size());
            file.close();
            dataOffset = 4096 + 44;
        } else {
            auto writer = newWriter(path, format, Room::ReserveJunk);
            QVERIFY(writer && appendAudio(*writer, 400) && writer->finish());
        }
        UniqueFd fd = openRw(path);
        std::int64_t data = 5 * kGiB + 4000;
        QCOMPARE(::ftruncate(fd.get(), dataOffset + data), 0);
        const auto tail = audio(data - 4000, 4000 + 2);  // and half a frame
        QCOMPARE(::pwrite(fd.get(), tail.data(), tail.size(), dataOffset + data - 4000),
                 ssize_t(tail.size()));

        auto repaired = repairWav(fd.get());
        QVERIFY(repaired);
        QCOMPARE(repaired->dataBytes, data);
        QCOMPARE(QFileInfo(path).size(), dataOffset + data);
        QCOMPARE(fileHead(path, 4), QByteArray("RF64"));
        checkReaders(path, format, data / 4, true);
        QCOMPARE(framesBySndfile(path, data / 4 - 1000, 1000, 4),
                 expectedFrames(data / 4 - 1000, 1000, 4));
        QCOMPARE(framesBySndfile(path, 0, 100, 4), expectedFrames(0, 100, 4));

        // Once RF64, more audio behind a stale ds64 chunk.
        data += 4 * 1000;
        QCOMPARE(::ftruncate(fd.get(), dataOffset + data + 1), 0);
        repaired = repairWav(fd.get());
        QVERIFY(repaired);
        QCOMPARE(repaired->dataBytes, data);
        checkReaders(path, format, data / 4, true);
    }

    void repairRefuses_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("sndfileFormat");  // written by libsndfile when not 0
        QTest::addRow("empty") << QByteArray() << 0;
        QTest::addRow("text") << QByteArray("not a recording\n") << 0;
        QTest::addRow("RIFF without chunks") << QByteArray("RIFF\x04\0\0\0WAVE", 12) << 0;
        QTest::addRow("float WAV") << QByteArray() << (SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        QTest::addRow("24-bit WAV") << QByteArray() << (SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        QTest::addRow("AIFF") << QByteArray() << (SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    }
    void repairRefuses() {
        QFETCH(QByteArray, content);
        QFETCH(int, sndfileFormat);
        const QString path = newPath();
        if (sndfileFormat != 0) {
            SF_INFO info{};
            info.samplerate = 44100;
            info.channels = 1;
            info.format = sndfileFormat;
            SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
            QVERIFY(file);
            const std::vector<short> samples(4410, 1000);
            sf_write_short(file, samples.data(), sf_count_t(samples.size()));
            sf_close(file);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const QByteArray before = fileHead(path, 1 << 20);
        QVERIFY(!repairWav(openRw(path).get()));
        QCOMPARE(fileHead(path, 1 << 20), before);
    }

    // A header only, or less than a frame of audio: nothing to offer.
    void repairRefusesNoAudio() {
        for (const int bytes : {0, 1}) {
            const QString path = newPath();
            auto writer = newWriter(path, AudioFormat{2, 44100, 16});
            QVERIFY(writer && writer->finish());
            UniqueFd fd = openRw(path);
            QCOMPARE(::ftruncate(fd.get(), QFileInfo(path).size() + bytes), 0);
            QVERIFY(!repairWav(fd.get()));
        }
    }

    // Over 4 GiB of synthetic audio as fast as the disk takes it: plain PCM at the last size
    // RIFF can declare, RF64 past it, every byte where it belongs, and the RF64 form repaired.
    void rf64PastFourGiB_data() {
        QTest::addColumn<Room>("room");
        QTest::addRow("44-byte, block inserted") << Room::InsertBlock;
        QTest::addRow("JUNK turned ds64") << Room::ReserveJunk;
    }
    void rf64PastFourGiB() {
        QFETCH(Room, room);
        // Beside the test program, on disk: the temporary folder may be in memory.
        velmora::test::TemporaryDir big(QCoreApplication::applicationDirPath() +
                                        QStringLiteral("/rf64-XXXXXX"));
        QVERIFY(big.isValid());
        const std::int64_t free = freeBytes(big.path());
        if (free < 10 * kGiB)
            QSKIP(qPrintable(QStringLiteral("needs 10 GiB free beside the test program, has %1 MiB")
                                 .arg(free >> 20)));
        if (room == Room::InsertBlock && !canInsertIn(big.path()))
            QSKIP("the file system beside the test program cannot insert blocks");
        const AudioFormat format{2, 44100, 16};
        const QString path = big.filePath(QStringLiteral("long.wav"));
        auto writer = newWriter(path, format, room);
        QVERIFY(writer);
        const int header = room == Room::InsertBlock ? 44 : 80;
        const std::int64_t lastRiff = (0xFFFFFFFFll - (header - 8)) / 4 * 4;

        QElapsedTimer timer;
        timer.start();
        QVERIFY(feed(*writer, lastRiff));
        QVERIFY(writer->checkpoint());
        const double toLimit = timer.elapsed() / 1000.0;
        checkPcmHeader(path, format, lastRiff, header);
        checkReaders(path, format, lastRiff / 4, false);

        timer.restart();
        QVERIFY(feed(*writer, lastRiff + 4));
        const double crossing = timer.elapsed() / 1000.0;
        QVERIFY(feed(*writer, 4 * kGiB + 64 * 1048576));
        QVERIFY(writer->checkpoint());
        qInfo("%.1f s to 4 GiB, %.3f s for the append that crossed", toLimit, crossing);

        const std::int64_t data = writer->dataBytes();
        const QByteArray h = fileHead(path, 48);
        QCOMPARE(h.left(4), QByteArray("RF64"));
        QCOMPARE(le32(h, 4), 0xFFFFFFFFu);
        QCOMPARE(h.mid(12, 4), QByteArray("ds64"));
        const std::int64_t dataOffset = QFileInfo(path).size() - data;
        QCOMPARE(dataOffset, room == Room::InsertBlock ? 44 + 4096 : 80);
        QCOMPARE(std::int64_t(le64(h, 20)), QFileInfo(path).size() - 8);
        QCOMPARE(std::int64_t(le64(h, 28)), data);
        QCOMPARE(std::int64_t(le64(h, 36)), data / 4);
        checkReaders(path, format, data / 4, true);
        for (const std::int64_t at : {std::int64_t(0), lastRiff - 4000, data - 4000}) {
            QCOMPARE(framesBySndfile(path, at / 4, 1000, 4), expectedPeriodic(at, 4000));
        }

        // Killed after more audio: the repaired ds64 chunk declares it.
        QVERIFY(feed(*writer, data + 4 * 44100));
        UniqueFd fd = openRw(path);
        const auto repaired = repairWav(fd.get());
        QVERIFY(repaired);
        QCOMPARE(repaired->dataBytes, data + 4 * 44100);
        checkReaders(path, format, data / 4 + 44100, true);
        writer.reset();
        QVERIFY(QFile::remove(path));
    }
};

VELMORA_GUILESS_TEST_MAIN(WavWriterTest)
#include "WavWriterTest.moc"
