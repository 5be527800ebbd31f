// Saving a real recording: renamed into place on the same file system, copied beside the target
// and renamed across file systems, the mode a new file of the user gets, and failures that leave
// the target, the recording and the target's folder as they were.

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "platform/SdlRecorder.h"
#include "support/RecordedTone.h"
#include "support/ScopedLimits.h"

using velmora::platform::SdlRecorder;
using namespace std::chrono_literals;

namespace {

struct stat statusOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) status.st_ino = 0;
    return status;
}

QByteArray contentsOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

}  // namespace

class RecordingSaveTest : public QObject {
    Q_OBJECT

    QTemporaryDir work_;  // in the system temporary directory
    QString temporaryDirectory_;
    std::unique_ptr<QTemporaryDir> otherFileSystem_;
    std::unique_ptr<SdlRecorder> recorder_;

    QStringList temporaryFiles() const { return QDir(temporaryDirectory_).entryList(QDir::Files); }

    // A short recording, held for saving: 44100 Hz 16-bit stereo, about 53 KB.
    void record() {
        recorder_ = std::make_unique<SdlRecorder>(temporaryDirectory_);
        QVERIFY(recorder_->start({2, 44100, 16}));
        std::this_thread::sleep_for(300ms);
        QVERIFY(recorder_->stop());
        QVERIFY(recorder_->recordedLength() > 0);
        QCOMPARE(temporaryFiles().size(), 1);
    }

    QString folder(const QString& kind, const QString& name) {
        const QString base =
            kind == QLatin1String("same") ? work_.path() : otherFileSystem_->path();
        const QString path = base + QLatin1Char('/') + name;
        QDir().mkpath(path);
        return path;
    }

  private slots:
    void initTestCase() {
        if (qEnvironmentVariable("VELMORA_TEST_SERVICES") != QLatin1String("1"))
            QFAIL("needs the private sound server: run it through scripts/with-services.sh");
        QVERIFY(work_.isValid());
        temporaryDirectory_ = work_.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(temporaryDirectory_));
        // /dev/shm is a tmpfs on Linux, so normally not where the temporary directory is.
        otherFileSystem_ =
            std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/velmora-XXXXXX"));
        QVERIFY(otherFileSystem_->isValid());
        if (statusOf(work_.path()).st_dev == statusOf(otherFileSystem_->path()).st_dev)
            QSKIP("the temporary directory is on the same file system as /dev/shm");
        // Right after the sound server starts, its input may take a second or two to flow.
        SdlRecorder warmUp(temporaryDirectory_);
        QVERIFY(velmora::test::waitUntil([&] { return warmUp.start({}); }, 5000ms));
    }

    void cleanup() {
        recorder_.reset();
        QCOMPARE(temporaryFiles(), QStringList());
    }

    void savesIntoPlace_data() {
        QTest::addColumn<QString>("fileSystem");  // of the target: "same" or "other"
        QTest::addColumn<uint>("umask");
        QTest::addColumn<bool>("replaces");  // an older file is there
        QTest::newRow("rename, umask 022") << "same" << 022u << false;
        QTest::newRow("rename over a file, umask 027") << "same" << 027u << true;
        QTest::newRow("copy, umask 022") << "other" << 022u << false;
        QTest::newRow("copy over a file, umask 077") << "other" << 077u << true;
    }

    void savesIntoPlace() {
        QFETCH(QString, fileSystem);
        QFETCH(uint, umask);
        QFETCH(bool, replaces);
        record();
        const QString temporary = recorder_->temporaryFile();
        const auto recordedInode = statusOf(temporary).st_ino;
        const QString dir = folder(fileSystem, QString::fromLatin1(QTest::currentDataTag()));
        const QString target = dir + QStringLiteral("/录音 1.wav");
        if (replaces) QVERIFY(writeFile(target, "an older file"));

        const ScopedUmask mask(umask);
        const auto saved = recorder_->save(target, true);
        QVERIFY2(saved.ok, qPrintable(saved.reason));
        QVERIFY(saved.reason.isEmpty());

        const auto status = statusOf(target);
        QCOMPARE(status.st_mode & 07777, 0666 & ~umask);
        if (fileSystem == QLatin1String("same"))
            QCOMPARE(status.st_ino, recordedInode);  // the very file, renamed
        const auto wav = velmora::test::readRecorded(target);
        QVERIFY(wav);
        QCOMPARE(wav->info.frames * 4, recorder_->recordedLength());
        // Nothing left beside it, and no temporary file of the recording.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"录音 1.wav"});
        QCOMPARE(temporaryFiles(), QStringList());
        QCOMPARE(recorder_->temporaryFile(), QString());
    }

    void failedSaveLeavesEverythingAsItWas_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("an existing file under /proc") << "/proc/version";
        QTest::newRow("a new file under /proc") << "/proc/velmora.wav";
        QTest::newRow("a missing folder") << "@/missing/1.wav";
        QTest::newRow("a folder") << "@";
        QTest::newRow("no name") << "";
    }

    void failedSaveLeavesEverythingAsItWas() {
        QFETCH(QString, target);
        target.replace(QLatin1Char('@'), folder(QStringLiteral("same"), QStringLiteral("failed")));
        record();
        const QString temporary = recorder_->temporaryFile();
        const QByteArray recorded = contentsOf(temporary);
        const QByteArray before = contentsOf(target);

        const auto saved = recorder_->save(target, true);
        QVERIFY(!saved.ok);
        QVERIFY2(saved.reason.contains(QRegularExpression(QStringLiteral("\\p{Han}"))),
                 qPrintable(saved.reason));
        QCOMPARE(contentsOf(target), before);
        QCOMPARE(contentsOf(temporary), recorded);

        // The recording is still there to be saved elsewhere.
        const QString elsewhere =
            folder(QStringLiteral("same"), QStringLiteral("elsewhere")) + QStringLiteral("/1.wav");
        QVERIFY(recorder_->save(elsewhere, true).ok);
        QCOMPARE(contentsOf(elsewhere), recorded);
    }

    void copyFailingPartWayLeavesTheTargetAlone() {
        record();
        const QString dir = folder(QStringLiteral("other"), QStringLiteral("partway"));
        const QString target = dir + QStringLiteral("/1.wav");
        QVERIFY(writeFile(target, "an older file"));
        const QByteArray recorded = contentsOf(recorder_->temporaryFile());
        {
            // The copy runs out of room after 16 KB, as on a full disk.
            const velmora::test::FileSizeLimit full(16 * 1024);
            const auto saved = recorder_->save(target, true);
            QVERIFY(!saved.ok);
            QVERIFY(!saved.reason.isEmpty());
        }
        QCOMPARE(contentsOf(target), QByteArray("an older file"));
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"1.wav"});
        QCOMPARE(contentsOf(recorder_->temporaryFile()), recorded);
        QVERIFY(recorder_->save(target, true).ok);
        QCOMPARE(contentsOf(target), recorded);
    }
};

QTEST_GUILESS_MAIN(RecordingSaveTest)
#include "RecordingSaveTest.moc"
