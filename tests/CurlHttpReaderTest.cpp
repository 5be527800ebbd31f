// The HTTP reader against a real HTTP server on 127.0.0.1 (support/http_fixture.py).

#include <thread>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include "update/CurlHttpReader.h"

using velmora::update::CurlHttpReader;
using namespace std::chrono_literals;

// Runs CurlHttpReader against a fixture process that serves HTTP on local ports, and checks which
// answers yield a body and which yield nothing. initTestCase starts the process and reads its
// ports into members that the later tests and their data tables share, so it has to succeed first.
// The table-driven tests cover status codes, redirects, body size limits, failed requests and a
// stop from another thread. The last test routes one request through the fixture as a proxy.
class CurlHttpReaderTest : public QObject {
    Q_OBJECT

    QProcess server_;
    int httpPort_ = 0, hangPort_ = 0, refusedPort_ = 0;
    QString fileUrl_;

    QString url(int port, const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }

  private slots:
    void initTestCase() {
        // The requests below go straight to 127.0.0.1 unless a test asks for a proxy.
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTPS_PROXY",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            // libcurl takes the proxy for plain HTTP from the lower-case http_proxy only, so
            // HTTP_PROXY need not be cleared.
            qunsetenv(name);
        }
        // The fixture's errors go to the test's own stderr, which leaves its stdout for the line
        // of JSON read below.
        server_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_.start(QStringLiteral(VELMORA_PYTHON), {QStringLiteral(VELMORA_HTTP_FIXTURE)});
        QVERIFY2(server_.waitForStarted(), qPrintable(server_.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(server_.canReadLine(), 20000);
        const QJsonObject ports = QJsonDocument::fromJson(server_.readLine()).object();
        httpPort_ = ports.value(u"http").toInt();
        hangPort_ = ports.value(u"hang").toInt();
        refusedPort_ = ports.value(u"refused").toInt();
        fileUrl_ = ports.value(u"file").toString();
        // A key missing from the JSON reads as 0, so this also catches an incomplete or malformed
        // line.
        QVERIFY(httpPort_ > 0 && hangPort_ > 0 && refusedPort_ > 0);
    }

    void cleanupTestCase() {
        // Ends the fixture's standard input; if it has not exited 5 s later, it is killed.
        server_.closeWriteChannel();
        if (!server_.waitForFinished(5000)) server_.kill();
    }

    void responses_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("body");

        const QByteArray announced("1.2|http://example.com/|");
        const QByteArray none;
        const auto atLimit = QByteArray(CurlHttpReader::kMaxBodySize, 'x');
        const auto limit = QString::number(CurlHttpReader::kMaxBodySize);
        const auto overLimit = QString::number(CurlHttpReader::kMaxBodySize + 1);

        QTest::newRow("200") << "/ok" << true << announced;
        // An empty body is still a result, distinct from the nullopt of a failure.
        QTest::newRow("200, empty body") << "/empty" << true << QByteArray("");
        QTest::newRow("204") << "/no-content" << true << QByteArray("");
        QTest::newRow("404 page") << "/404" << false << none;
        QTest::newRow("500 page") << "/500" << false << none;
        QTest::newRow("redirect to http") << "/redirect-http" << true << announced;
        QTest::newRow("redirect to file://") << "/redirect-file" << false << none;
        QTest::newRow("redirect loop") << "/redirect-loop" << false << none;
        // This row and the next bracket the redirect limit: five are followed, a sixth fails the
        // request.
        QTest::newRow("5 redirects") << "/chain/5" << true << announced;
        QTest::newRow("6 redirects") << "/chain/6" << false << none;
        QTest::newRow("64 KiB, length given") << "/size/" + limit << true << atLimit;
        QTest::newRow("64 KiB + 1, length given") << "/size/" + overLimit << false << none;
        // Without an announced length the excess shows only as the bytes arrive, so the limit is
        // tried both ways.
        QTest::newRow("64 KiB, no length") << "/stream/" + limit << true << atLimit;
        QTest::newRow("64 KiB + 1, no length") << "/stream/" + overLimit << false << none;
        QTest::newRow("4 MiB, no length") << "/stream/4194304" << false << none;
    }

    void responses() {
        QFETCH(QString, path);
        QFETCH(bool, ok);
        QFETCH(QByteArray, body);

        const auto result = CurlHttpReader().get(url(httpPort_, path));
        // A mismatch returns from the test here, so the dereference below happens only when there
        // is a value.
        QCOMPARE(result.has_value(), ok);
        if (ok) QCOMPARE(*result, body);
    }

    void failedRequests_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("connection refused") << url(refusedPort_, QStringLiteral("/ok"));
        QTest::newRow("server accepts, never answers") << url(hangPort_, QStringLiteral("/ok"));
        QTest::newRow("file URL") << fileUrl_;
        QTest::newRow("not a URL") << QStringLiteral("http://[::1");
        QTest::newRow("empty") << QString();
    }

    void failedRequests() {
        QFETCH(QString, address);
        // The server that never answers ends its row only by a time-out, so short ones keep the
        // test quick.
        QCOMPARE(CurlHttpReader(2s, 500ms).get(address), std::nullopt);
    }

    void stopEndsTheRequest_data() {
        // A selector, not a port number: 0 picks the answering server, anything else the silent
        // one.
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("stopAfterMs");  // negative: stopped before the request
        QTest::newRow("stopped before, server answers") << 0 << -1;
        QTest::newRow("server accepts, never answers") << 1 << 300;
    }

    void stopEndsTheRequest() {
        QFETCH(int, port);
        QFETCH(int, stopAfterMs);
        std::stop_source stop;
        if (stopAfterMs < 0) stop.request_stop();
        // Declared after the stop source it refers to, so it is destroyed, and thereby joined,
        // before that source goes away.
        std::jthread stopper([&stop, stopAfterMs] {
            if (stopAfterMs < 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
            stop.request_stop();
        });
        QElapsedTimer elapsed;
        elapsed.start();
        // Time-outs far beyond the bound below: only the stop can end this request in time.
        const auto result = CurlHttpReader(60s, 60s).get(
            url(port == 0 ? httpPort_ : hangPort_, QStringLiteral("/ok")), stop.get_token());
        QCOMPARE(result, std::nullopt);
        QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
    }

    void honoursTheProxySetting() {
        // The host cannot be resolved: only through the proxy does the request arrive at all.
        const QString address = QStringLiteral("http://update.example.invalid/proxied");
        qputenv("http_proxy", url(httpPort_, {}).toUtf8());
        const auto proxied = CurlHttpReader().get(address);
        // Cleared before the comparison, since a failing QCOMPARE returns at once and would leave
        // the proxy set.
        qunsetenv("http_proxy");
        QCOMPARE(proxied, QByteArray("proxied update.example.invalid"));
        // The same address fails without the proxy, which shows that the first answer came through
        // it.
        QCOMPARE(CurlHttpReader(2s, 2s).get(address), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(CurlHttpReaderTest)
#include "CurlHttpReaderTest.moc"
