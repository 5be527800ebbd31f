// The version file: how its body becomes text and fields, and what it announces.

#include <QTest>

#include "update/VersionFile.h"

using velmora::update::announcementFor;
using velmora::update::decodeBody;
using velmora::update::splitFields;

namespace {

// Takes the size explicitly because QByteArray made from a plain char pointer stops at the first
// NUL.
QByteArray bytes(const char* data, qsizetype size) { return QByteArray(data, size); }

}  // namespace

// Tests the whole way from body to announcement, and then its two steps, decodeBody() and
// splitFields(), on their own, which helps to tell in which step a failing announcement row went
// wrong.
class VersionFileTest : public QObject {
    Q_OBJECT

  private slots:
    void announcement_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<QString>("text");
        // Kept apart from the address itself because a missing second field and an empty one
        // differ: "2.0" has no address, "2.0|" has an empty one.
        QTest::addColumn<bool>("hasAddress");
        QTest::addColumn<QString>("address");

        // Fills the columns that announcement() does not compare: text and address in quiet rows,
        // address in rows without one.
        const QString none;
        // The three helpers add a row in the column order above, one for each outcome: silence, a
        // text without an address, and a text with one.
        auto quiet = [&](const char* name, const QByteArray& body) {
            QTest::newRow(name) << body << false << none << false << none;
        };
        auto told = [&](const char* name, const QByteArray& body, const QString& text) {
            QTest::newRow(name) << body << true << text << false << none;
        };
        auto toldAndOpened = [&](const char* name, const QByteArray& body, const QString& text,
                                 const QString& address) {
            QTest::newRow(name) << body << true << text << true << address;
        };

        // The current version, whatever follows its field.
        quiet("exactly 1.1", "1.1");
        quiet("1.1 and an address", "1.1|http://example.com/|");
        quiet("1.1 and more fields", "1.1|http://example.com/|x|y");
        // The final line feed is removed before the comparison, which leaves exactly "1.1"; in the
        // next row CR LF goes as one ending.
        quiet("1.1 and a line feed", "1.1\n");
        quiet("1.1 and CR LF", "1.1\r\n");
        quiet("1.1, address and a line feed", "1.1|http://example.com/\n");
        // Splitting an empty body gives a single empty field, and that stays silent. A lone bar
        // gives two empty fields and is announced, as a row further down shows.
        quiet("empty body", "");
        quiet("only a line feed", "\n");
        quiet("only CR LF", "\r\n");
        // The literal is split in two because a hex escape takes every hex digit that follows:
        // "\xBF1" would be read as one number. The mark must not count as part of the first field.
        quiet("UTF-8 byte-order mark and 1.1",
              "\xEF\xBB\xBF"
              "1.1");

        // Only the one line ending that ends the file goes; other line breaks stay in their field.
        told("1.1 and two line feeds", "1.1\n\n", "发现新版本：1.1\n，请登录官网更新！");
        told("1.1 and a bare CR", "1.1\r", "发现新版本：1.1\r，请登录官网更新！");
        told("1.1 and LF CR", "1.1\n\r", "发现新版本：1.1\n\r，请登录官网更新！");
        // Here the line feed is not at the end of the file, so the first field is "1.1\n", which
        // differs from "1.1".
        toldAndOpened("1.1 and a line break before the bar", "1.1\n|http://example.com/",
                      "发现新版本：1.1\n，请登录官网更新！", "http://example.com/");
        told("space before 1.1", " 1.1", "发现新版本： 1.1，请登录官网更新！");
        toldAndOpened("tab after 1.1", "1.1\t|", "发现新版本：1.1\t，请登录官网更新！", "");
        // The field is compared as text, not as a number, so 1.10 is not taken for 1.1.
        told("1.10", "1.10", "发现新版本：1.10，请登录官网更新！");

        // Any other first field is a new version, an older one included.
        toldAndOpened("1.0 and an address", "1.0|http://example.com/update",
                      "发现新版本：1.0，请登录官网更新！", "http://example.com/update");
        toldAndOpened("1.2, address, empty third field", "1.2|http://127.0.0.1:8080/page|",
                      "发现新版本：1.2，请登录官网更新！", "http://127.0.0.1:8080/page");
        toldAndOpened("empty first field", "|http://example.com/", "发现新版本：，请登录官网更新！",
                      "http://example.com/");
        toldAndOpened("only a bar", "|", "发现新版本：，请登录官网更新！", "");
        toldAndOpened("address and a line break before the third field",
                      "1.2|http://example.com/\n|", "发现新版本：1.2，请登录官网更新！",
                      "http://example.com/\n");
        toldAndOpened("address and the final CR LF", "1.2|http://example.com/\r\n",
                      "发现新版本：1.2，请登录官网更新！", "http://example.com/");
        toldAndOpened("spaces around the address", "1.2|  http://example.com/ ",
                      "发现新版本：1.2，请登录官网更新！", "  http://example.com/ ");
        told("no second field", "2.0", "发现新版本：2.0，请登录官网更新！");
        toldAndOpened("empty second field", "2.0|", "发现新版本：2.0，请登录官网更新！", "");
        toldAndOpened("many fields", "2.0|http://a.example/|x||y|z|||w|",
                      "发现新版本：2.0，请登录官网更新！", "http://a.example/");
        // The text is passed on unescaped, so whatever displays it has to treat it as plain text.
        toldAndOpened("markup is text", "<b>2.0</b>|http://example.com/",
                      "发现新版本：<b>2.0</b>，请登录官网更新！", "http://example.com/");
        // The size of 4 counts the NUL, so the field is one character longer than "1.1" and is
        // announced.
        told("NUL byte in the version", bytes("1.1\0", 4),
             QStringLiteral("发现新版本：1.1") + QChar(u'\0') +
                 QStringLiteral("，请登录官网更新！"));

        // The encodings: UTF-8 when valid, else GBK; bytes valid in neither become U+FFFD.
        toldAndOpened("UTF-8 body", "测试版|http://example.com/",
                      "发现新版本：测试版，请登录官网更新！", "http://example.com/");
        // These bytes are not valid UTF-8, so the body is read as GBK: six bytes in three pairs
        // give the same three characters as the row above.
        toldAndOpened("GBK body", "\xB2\xE2\xCA\xD4\xB0\xE6|http://example.com/",
                      "发现新版本：测试版，请登录官网更新！", "http://example.com/");
        toldAndOpened("GBK body with CR LF", "\xB6\xFE\xB5\xE3\xC1\xE3|http://example.com/\r\n",
                      "发现新版本：二点零，请登录官网更新！", "http://example.com/");
        // One bad byte turns the whole body to GBK, but the ASCII part reads the same there, and
        // the damage stays in a field that is not used.
        toldAndOpened("invalid byte in the third field", "1.2|http://example.com/|\x81",
                      "发现新版本：1.2，请登录官网更新！", "http://example.com/");
        told("invalid byte in the version", "1.\x81", "发现新版本：1.\uFFFD，请登录官网更新！");
    }

    void announcement() {
        QFETCH(QByteArray, body);
        QFETCH(bool, announced);
        QFETCH(QString, text);
        QFETCH(bool, hasAddress);
        QFETCH(QString, address);

        const auto result = announcementFor(body);
        QCOMPARE(result.has_value(), announced);
        // Quiet rows end here, before the optional is dereferenced.
        if (!result) return;
        QCOMPARE(result->title, QStringLiteral("新版本"));
        QCOMPARE(result->text, text);
        QCOMPARE(result->address.has_value(), hasAddress);
        if (hasAddress) QCOMPARE(*result->address, address);
    }

    void decoding_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");

        // QString compares null and empty as equal, so this row accepts either.
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("ASCII") << QByteArray("1.2|http://example.com/")
                               << "1.2|http://example.com/";
        QTest::newRow("UTF-8") << QByteArray("发现") << "发现";
        QTest::newRow("GBK") << QByteArray("\xB7\xA2\xCF\xD6") << "发现";
        // Valid in both: UTF-8 wins (a no-break space, not GBK's 聽).
        QTest::newRow("valid UTF-8 and GBK") << QByteArray("\xC2\xA0") << "\u00A0";
        // The first two bytes of a three-byte sequence are not valid UTF-8, so they are read as
        // one GBK pair.
        QTest::newRow("UTF-8 cut off at the end") << QByteArray("\xE5\x8F") << "鍙";
        QTest::newRow("overlong UTF-8") << QByteArray("\xC0\xAF") << "蜡";
        // Encoded surrogates are not valid UTF-8 either. In GBK the first two bytes form a pair
        // and the third stands alone, giving two characters from three bytes.
        QTest::newRow("UTF-8 surrogate") << QByteArray("\xED\xA0\x80") << "頎€";  // 0x80: GBK's €
        QTest::newRow("GBK lead byte at the end") << QByteArray("a\x81") << "a\uFFFD";
        // A lead byte without a valid second byte is replaced alone and does not swallow the line
        // feed, so three bytes give three characters.
        QTest::newRow("GBK lead byte before a line feed")
            << QByteArray("\x81\n\x81") << "\uFFFD\n\uFFFD";
        // 0x7F cannot be the second byte of a pair, so only 0x81 is replaced and 0x7F stays a
        // character of its own.
        QTest::newRow("not GBK either") << QByteArray("\xFF\x81\x7F") << "\uF8F5\uFFFD\x7F";
    }

    void decoding() {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QCOMPARE(decodeBody(body), text);
    }

    void fields_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("fields");

        // Even an empty text gives one field, so there is a first field to look at.
        QTest::newRow("empty") << "" << QStringList{""};
        QTest::newRow("no bar") << "1.2" << QStringList{"1.2"};
        QTest::newRow("one bar") << "|" << QStringList{"", ""};
        // A text with n bars gives n + 1 fields: three bars here, four fields, with the empty ones
        // in the middle and at the end kept.
        QTest::newRow("empty fields kept") << "a||b|" << QStringList{"a", "", "b", ""};
        QTest::newRow("nothing trimmed")
            << " 1.2 |\thttp://x/\n| z" << QStringList{" 1.2 ", "\thttp://x/\n", " z"};
    }

    void fields() {
        QFETCH(QString, text);
        QFETCH(QStringList, fields);
        QCOMPARE(splitFields(text), fields);
    }

    void manyFields() {
        QStringList parts;
        for (int i = 0; i < 10000; ++i) parts << QString::number(i);
        // 10,000 numbers are joined by 9,999 bars and must come back as 10,000 fields; the second
        // and the last are checked to show that the order held and nothing was cut off.
        const QStringList fields = splitFields(parts.join(u'|'));
        QCOMPARE(fields.size(), 10000);
        QCOMPARE(fields.at(1), QStringLiteral("1"));
        QCOMPARE(fields.last(), QStringLiteral("9999"));
    }
};

// Runs without creating an application object, so the functions tested here must not depend on one
// or on an event loop.
QTEST_APPLESS_MAIN(VersionFileTest)
#include "VersionFileTest.moc"
