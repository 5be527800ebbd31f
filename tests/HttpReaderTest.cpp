// The HTTP readers against a real HTTP server on 127.0.0.1 (support/http_fixture.py): Qt's
// network access in this process, and the same through the velmora-fetch helper process that the
// program uses. Each request runs on a thread of its own, as the update check makes it.

#include <dirent.h>
#include <memory>
#include <thread>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include "support/TestMain.h"
#include "update/ProcessHttpReader.h"
#include "update/QtHttpReader.h"

using velmora::update::HttpReader;
using velmora::update::QtHttpReader;
using namespace std::chrono_literals;

namespace {

// Sends the same requests through the in-process reader and the helper process and expects the
// same outcome from both, for replies, failures, stops and the proxy variable. initTestCase starts
// the fixture server and reads its ports from one line of JSON; the tests build their addresses
// from these, and cleanupTestCase ends the server. In a test, reader() makes the reader for the
// row's kind and fetch() runs its get() on a new thread and waits for the result. The data slots
// loop over kReaders, so a case added there covers both kinds.
enum class Reader { InProcess, Helper, MissingHelper };

// The default time-outs are for requests that should be answered. Tests that expect silence or no
// connection pass shorter ones, or they would wait up to these limits.
std::unique_ptr<HttpReader> reader(Reader kind, std::chrono::milliseconds connectTimeout = 10s,
                                   std::chrono::milliseconds totalTimeout = 30s) {
    switch (kind) {
        case Reader::InProcess:
            return std::make_unique<QtHttpReader>(connectTimeout, totalTimeout);
        case Reader::Helper:
            return std::make_unique<velmora::update::ProcessHttpReader>(
                QStringLiteral(VELMORA_FETCH_HELPER), connectTimeout, totalTimeout);
        case Reader::MissingHelper:
            // Adjacent literals join at compile time, so this is the helper's path with ".missing"
            // appended. A program that cannot be started must give an empty result like any other
            // failed request.
            return std::make_unique<velmora::update::ProcessHttpReader>(
                QStringLiteral(VELMORA_FETCH_HELPER ".missing"), connectTimeout, totalTimeout);
    }
    // The switch returns for each enumerator; this line only gives the function a value on the
    // remaining path.
    return nullptr;
}

// get() on a thread that Qt did not start, as the update check calls it.
std::optional<QByteArray> fetch(std::unique_ptr<HttpReader> reader, const QString& url,
                                std::stop_token stop = {}) {
    std::optional<QByteArray> result;
    // Joining at once keeps the captured references valid and makes the write to result visible
    // before it is returned. The caller is therefore blocked for the whole request, so a stop has
    // to come from another thread.
    std::thread([&] { result = reader->get(url, stop); }).join();
    return result;
}

// The children of this process that are still there, reaped or not.
int childProcesses() {
    int count = 0;
    // Linux lists children under the thread they belong to, so the lists of all threads are added
    // up; the main thread's list alone could miss a helper started by a request thread.
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* task = ::readdir(tasks)) {
            // Skips "." and "..", which are not threads.
            if (task->d_name[0] == '.') continue;
            QFile file(QStringLiteral("/proc/self/task/%1/children").arg(task->d_name));
            // Each process ID is followed by a space, so "12 34 " splits into three parts and
            // counts as 2, while an empty list splits into one empty part and counts as 0. A
            // thread that ended meanwhile has no file to open and adds nothing.
            if (file.open(QIODevice::ReadOnly)) count += file.readAll().split(' ').size() - 1;
        }
        ::closedir(tasks);
    }
    return count;
}

}  // namespace

// The macro specialises a Qt template, so it has to stand outside the unnamed namespace that holds
// the enum.
Q_DECLARE_METATYPE(Reader)

class HttpReaderTest : public QObject {
    Q_OBJECT

    QProcess server_;
    // These stay 0 until initTestCase has read the server's line, so 0 also means that no port was
    // told.
    int httpPort_ = 0, hangPort_ = 0, refusedPort_ = 0;
    QString fileUrl_;

    // The path brings its own leading slash. An empty path gives the bare server address, which
    // the proxy test uses.
    QString url(int port, const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }

    // MissingHelper is left out because no request can succeed with it; it has a single row of its
    // own in responses_data.
    static constexpr std::pair<Reader, const char*> kReaders[] = {
        {Reader::InProcess, "in process"}, {Reader::Helper, "helper process"}};

  private slots:
    void initTestCase() {
        // The requests below go straight to 127.0.0.1 unless a test asks for a proxy.
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            // This must come before any child process starts, since children inherit the
            // environment by default.
            qunsetenv(name);
        }
        // The server's error output goes to the test's own, while its standard output stays
        // readable here for the line with the ports.
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start(QStringLiteral(VELMORA_PYTHON), {QStringLiteral(VELMORA_HTTP_FIXTURE)});
        QVERIFY2(server_.waitForStarted(), qPrintable(server_.errorString()));
        // Waits for a complete line, because readLine() could otherwise return nothing or only
        // part of the JSON.
        QTRY_VERIFY_WITH_TIMEOUT(server_.canReadLine(), 20000);
        const QJsonObject ports = QJsonDocument::fromJson(server_.readLine()).object();
        httpPort_ = ports.value(u"http").toInt();
        hangPort_ = ports.value(u"hang").toInt();
        refusedPort_ = ports.value(u"refused").toInt();
        fileUrl_ = ports.value(u"file").toString();
        // Broken JSON, a missing key and a value that is no number all end up as 0 through
        // toInt(), so this one check catches them before any test uses a port.
        QVERIFY(httpPort_ > 0 && hangPort_ > 0 && refusedPort_ > 0);
    }

    void cleanupTestCase() {
        // The server sees the end of its input and gets five seconds to exit; after that it is
        // killed, so that it does not outlive the test.
        server_.closeWriteChannel();
        if (!server_.waitForFinished(5000)) server_.kill();
    }

    void responses_data() {
        QTest::addColumn<Reader>("kind");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("body");

        const QByteArray announced("1.2|http://example.com/|");
        const QByteArray none;
        // The sizes in the paths and the expected body both come from kMaxBodySize, so the
        // boundary rows follow that constant if it changes; only their names say 64 KiB.
        const auto atLimit = QByteArray(QtHttpReader::kMaxBodySize, 'x');
        const auto limit = QString::number(QtHttpReader::kMaxBodySize);
        const auto overLimit = QString::number(QtHttpReader::kMaxBodySize + 1);

        for (const auto& [kind, where] : kReaders) {
            // Fills the kind column and returns the row by reference, so that the << after each
            // call goes on with the second column of the same row.
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s, %s", name, where) << kind;
            };
            row("200") << "/ok" << true << announced;
            // An empty body is still a success: the result holds a value of length 0, unlike the
            // empty optional of a failure.
            row("200, empty body") << "/empty" << true << QByteArray("");
            row("204") << "/no-content" << true << QByteArray("");
            row("404 page") << "/404" << false << none;
            row("500 page") << "/500" << false << none;
            row("redirect to http") << "/redirect-http" << true << announced;
            row("redirect to file://") << "/redirect-file" << false << none;
            row("redirect loop") << "/redirect-loop" << false << none;
            // Five redirects in a row are followed and the sixth is refused.
            row("5 redirects") << "/chain/5" << true << announced;
            row("6 redirects") << "/chain/6" << false << none;
            row("64 KiB, length given") << "/size/" + limit << true << atLimit;
            row("64 KiB + 1, length given") << "/size/" + overLimit << false << none;
            // With no length announced, the size shows only as the data arrives, so the limit has
            // to hold while reading and not just against a header.
            row("64 KiB, no length") << "/stream/" + limit << true << atLimit;
            row("64 KiB + 1, no length") << "/stream/" + overLimit << false << none;
            row("4 MiB, no length") << "/stream/4194304" << false << none;
        }
        QTest::newRow("200, helper missing") << Reader::MissingHelper << "/ok" << false << none;
    }

    void responses() {
        QFETCH(Reader, kind);
        QFETCH(QString, path);
        QFETCH(bool, ok);
        QFETCH(QByteArray, body);

        const auto result = fetch(reader(kind), url(httpPort_, path));
        // A mismatch ends the slot here, so the next line reads the result only when there is one.
        QCOMPARE(result.has_value(), ok);
        if (ok) QCOMPARE(*result, body);
    }

    void failedRequests_data() {
        QTest::addColumn<Reader>("kind");
        QTest::addColumn<QString>("address");
        for (const auto& [kind, where] : kReaders) {
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s, %s", name, where) << kind;
            };
            row("connection refused") << url(refusedPort_, QStringLiteral("/ok"));
            row("server accepts, never answers") << url(hangPort_, QStringLiteral("/ok"));
            row("file URL") << fileUrl_;
            row("not a URL") << QStringLiteral("http://[::1");
            row("empty") << QString();
        }
    }

    void failedRequests() {
        QFETCH(Reader, kind);
        QFETCH(QString, address);
        // The server that never answers lets the connection succeed, so the 500 ms total time-out
        // is what ends that row.
        QCOMPARE(fetch(reader(kind, 2s, 500ms), address), std::nullopt);
    }

    void stopEndsTheRequest_data() {
        QTest::addColumn<Reader>("kind");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("stopAfterMs");  // negative: stopped before the request
        for (const auto& [kind, where] : kReaders) {
            // The port column is a selector: 0 means the answering server, anything else the
            // hanging one. With a server that answers, an empty result shows that the early stop
            // was respected.
            QTest::addRow("stopped before, server answers, %s", where) << kind << 0 << -1;
            QTest::addRow("server accepts, never answers, %s", where) << kind << 1 << 300;
        }
    }

    void stopEndsTheRequest() {
        QFETCH(Reader, kind);
        QFETCH(int, port);
        QFETCH(int, stopAfterMs);
        std::stop_source stop;
        if (stopAfterMs < 0) stop.request_stop();
        // Declared after stop, this thread is joined before the stop source it refers to is
        // destroyed. It is needed because fetch() blocks the test's own thread.
        std::jthread stopper([&stop, stopAfterMs] {
            if (stopAfterMs < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
            stop.request_stop();
        });
        QElapsedTimer elapsed;
        elapsed.start();
        // Time-outs far beyond the bound below: only the stop can end this request in time.
        const auto result =
            fetch(reader(kind, 60s, 60s),
                  url(port == 0 ? httpPort_ : hangPort_, QStringLiteral("/ok")), stop.get_token());
        QCOMPARE(result, std::nullopt);
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
        // A helper stopped is gone, neither left to run nor unreaped; the server is the one child.
        QCOMPARE(childProcesses(), 1);
    }

    void honoursTheProxySetting_data() {
        QTest::addColumn<Reader>("kind");
        for (const auto& [kind, where] : kReaders) QTest::addRow("%s", where) << kind;
    }

    void honoursTheProxySetting() {
        QFETCH(Reader, kind);
        // The host cannot be resolved: only through the proxy does the request arrive at all.
        const QString address = QStringLiteral("http://update.example.invalid/proxied");
        qputenv("http_proxy", url(httpPort_, {}).toUtf8());
        const auto proxied = fetch(reader(kind), address);
        // Unset before comparing, since a failed QCOMPARE leaves the slot and the variable would
        // then reach later requests.
        qunsetenv("http_proxy");
        QCOMPARE(proxied, QByteArray("proxied update.example.invalid"));
        // The same address must now fail, which shows that the proxy setting is looked up again
        // and not kept from the earlier request.
        QCOMPARE(fetch(reader(kind, 2s, 2s), address), std::nullopt);
    }
};

VELMORA_GUILESS_TEST_MAIN(HttpReaderTest)
#include "HttpReaderTest.moc"
