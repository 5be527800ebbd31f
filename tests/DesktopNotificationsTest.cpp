// The desktop's notices through a real notification server (dunst) on the test's own session
// bus: what the server was sent, read back from it, and the answer that lets the window show a
// notice itself where no service takes it.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "platform/DesktopNotifications.h"
#include "support/TestMain.h"

using velmora::platform::DesktopNotifications;

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";

QByteArray dunstctl(const QStringList& arguments) {
    QProcess control;
    control.start(QStringLiteral("dunstctl"), arguments);
    if (!control.waitForFinished(5000)) return {};
    return control.readAllStandardOutput();
}

// The value of `field` in each notice of dunst's history (`{"field": {"data": ...}}`).
QStringList history(const char* field) {
    QStringList values;
    const QJsonDocument document = QJsonDocument::fromJson(dunstctl({QStringLiteral("history")}));
    for (const QJsonValue group : document.object().value(u"data").toArray())
        for (const QJsonValue notice : group.toArray())
            values << notice.toObject()
                          .value(QLatin1String(field))
                          .toObject()
                          .value(u"data")
                          .toString();
    return values;
}

}  // namespace

class DesktopNotificationsTest : public QObject {
    Q_OBJECT
  private slots:
    // Summary, body, the program's name and how long it stands reach the server, which takes it.
    void theServerGetsTheNoticeWhole() {
        if (QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty())
            QSKIP("needs dunst (scripts/deps.sh test)");
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedChannels);
        server.start(QStringLiteral("dunst"),
                     {QStringLiteral("-config"), QStringLiteral("/dev/null")});
        QVERIFY(server.waitForStarted());
        QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
        QVERIFY(bus);
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(QLatin1String(kService)), 10000);

        DesktopNotifications notifications;
        QObject context;
        int answers = 0;
        bool shown = false;
        const QString whole =
            QStringLiteral("“内置音频模拟立体声”停止了，录音继续录电脑播放的声音（扬声器）");
        notifications.notify(QStringLiteral("输入已变"), whole, 9000, &context, [&](bool taken) {
            ++answers;
            shown = taken;
        });
        QTRY_COMPARE(answers, 1);
        QVERIFY(shown);
        dunstctl({QStringLiteral("close-all")});
        QTRY_COMPARE(history("body"), QStringList{whole});
        QCOMPARE(history("summary"), QStringList{QStringLiteral("输入已变")});
        QCOMPARE(history("appname"), QStringList{QStringLiteral("录音机")});
        server.terminate();
        QVERIFY(server.waitForFinished(5000));
    }

    // Without a session bus the answer is no, from the event loop: the caller shows it itself.
    void noBusNoNotice() {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-bus");
        DesktopNotifications notifications;
        QObject context;
        std::optional<bool> answer;
        notifications.notify(QStringLiteral("输入已变"), QStringLiteral("x"), 8000, &context,
                             [&](bool taken) { answer = taken; });
        QVERIFY(!answer);
        QTRY_VERIFY(answer.has_value());
        QVERIFY(!*answer);
    }
};

VELMORA_GUILESS_TEST_MAIN(DesktopNotificationsTest)
#include "DesktopNotificationsTest.moc"
