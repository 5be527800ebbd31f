// Which texts the web-address opener hands to the browser, and as what; what it refuses it logs.

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "platform/DesktopUrlOpener.h"
#include "support/ScopedLimits.h"

using velmora::platform::webAddress;

// Runs texts through webAddress() and compares the encoded result, then checks through
// DesktopUrlOpener that a refusal and a failed opening both return false and log a warning. The
// first table pairs each text with the exact address expected, or with nothing when it must be
// refused. The second runs without a reachable browser, so even a valid address ends in a warning.
class WebAddressTest : public QObject {
    Q_OBJECT

  private slots:
    void webAddresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("opened");  // encoded as handed on; null when nothing opens

        const QString nothing;
        QTest::newRow("http") << "http://example.com/update"
                              << "http://example.com/update";
        QTest::newRow("https with port and query") << "https://example.com:8443/a?b=c#d"
                                                   << "https://example.com:8443/a?b=c#d";
        QTest::newRow("scheme and host in capitals") << "HTTPS://Example.COM/"
                                                     << "https://example.com/";
        QTest::newRow("loopback with port") << "http://127.0.0.1:8080/page"
                                            << "http://127.0.0.1:8080/page";
        QTest::newRow("IPv6 host") << "http://[::1]/"
                                   << "http://[::1]/";
        // The host becomes its ASCII xn-- form, while the path is percent-encoded as UTF-8, three
        // bytes for each of its two characters.
        QTest::newRow("Chinese host and path")
            << "http://例子.中国/更新"
            << "http://xn--fsqu00a.xn--fiqs8s/%E6%9B%B4%E6%96%B0";
        QTest::newRow("trailing line feed") << "http://example.com/\n"
                                            << "http://example.com/";
        // White space is dropped only at the ends; the next row shows that a space inside the path
        // is kept as %20.
        QTest::newRow("white space around") << " \t http://example.com/ \r\n"
                                            << "http://example.com/";
        QTest::newRow("space and quotes in the path") << "http://example.com/a b\"c"
                                                      << "http://example.com/a%20b%22c";

        QTest::newRow("empty") << "" << nothing;
        QTest::newRow("only white space") << " \n" << nothing;
        QTest::newRow("file") << "file:///etc/passwd" << nothing;
        // Having a host is not enough: the scheme must be http or https as well.
        QTest::newRow("file with host") << "file://localhost/etc/passwd" << nothing;
        QTest::newRow("javascript") << "javascript:alert(1)" << nothing;
        QTest::newRow("data") << "data:text/html,<script>alert(1)</script>" << nothing;
        QTest::newRow("ftp") << "ftp://example.com/file" << nothing;
        QTest::newRow("custom scheme") << "velmora-helper://run?x=1" << nothing;
        QTest::newRow("mailto") << "mailto:someone@example.com" << nothing;
        QTest::newRow("bare path") << "/usr/bin/xterm" << nothing;
        QTest::newRow("relative path") << "update.html" << nothing;
        // No scheme is filled in for a text that lacks one, however much it looks like a web
        // address.
        QTest::newRow("host without scheme") << "www.example.com" << nothing;
        QTest::newRow("scheme-relative") << "//example.com/" << nothing;
        // Three slashes leave the host empty, and /etc/passwd becomes the path.
        QTest::newRow("http without host") << "http:///etc/passwd" << nothing;
        QTest::newRow("http without slashes") << "http:example.com" << nothing;
        QTest::newRow("only the scheme") << "http://" << nothing;
        // Unlike in a path, a space here is not encoded but makes the whole address invalid.
        QTest::newRow("space in the host") << "http://exa mple.com/" << nothing;
        // Ports end at 65535.
        QTest::newRow("port out of range") << "http://example.com:99999/" << nothing;
        // An http address further along in the text does not count; the text has to begin with the
        // scheme.
        QTest::newRow("option-like text") << "--new-window=http://example.com/" << nothing;
    }

    void webAddresses() {
        QFETCH(QString, text);
        QFETCH(QString, opened);

        const auto url = webAddress(text);
        // Checked first, so that an address where none was expected, or the reverse, fails here
        // before the encoded forms are compared.
        QCOMPARE(url.has_value(), !opened.isEmpty());
        if (url) QCOMPARE(QString::fromLatin1(url->toEncoded()), opened);
    }

    // A text that names no web address, and one that the desktop does not open (there is no
    // browser on the PATH), each leave a line in the log. No browser ever starts here.
    void refusalsAreLogged_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        // Used as a regular expression, with $ so that nothing may follow the address. The line
        // feed and the escape character must arrive as %0A and %1B, which keeps the entry on one
        // line and stops it from steering a terminal that shows the log.
        QTest::newRow("no web address")
            << "javascript:alert(1)\n\x1b[2J"
            << "not opened, as it names no web address: javascript:alert%281%29%0A%1B%5B2J$";
        QTest::newRow("no browser") << "http://example.com/a b"
                                    << "the desktop did not open http://example.com/a%20b$";
    }

    void refusalsAreLogged() {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        const QTemporaryDir nothing;
        // The folder is empty, so a program looked up by name is not found.
        const velmora::test::ScopedEnv path("PATH", QFile::encodeName(nothing.path()));
        // Either variable could name a browser by its full path, which an empty PATH would not
        // stop.
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
        // Has to be set before open() is called. The test also fails if the expected warning never
        // comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logged));
        QVERIFY(!velmora::platform::DesktopUrlOpener().open(text));
    }
};

QTEST_MAIN(WebAddressTest)
#include "WebAddressTest.moc"
