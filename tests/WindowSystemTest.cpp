// The choice between Wayland and X11: when the program keeps to X11, the compositor's answer on
// whether it draws title bars, and the arguments that tell Qt. (tests/wayland_session.py runs the
// program on a real compositor.)

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include <wayland-server.h>

#include <QTemporaryDir>
#include <QTest>

#include "platform/WindowSystem.h"
#include "support/TestMain.h"

using velmora::platform::DisplaySession;

namespace {

// Only its name matters here: it is what a compositor that draws title bars offers.
const wl_interface kDecorationManager = {"zxdg_decoration_manager_v1", 1, 0, nullptr, 0, nullptr};

// A compositor that lists its globals and nothing more, on a socket of its own, served on a
// thread of its own: weston, the compositor of the tests, draws no title bars for Wayland
// clients, so the other answer needs this one.
class ListingCompositor {
  public:
    explicit ListingCompositor(bool decorates) : display_(wl_display_create()) {
        socket_ = QByteArray(wl_display_add_socket_auto(display_));
        if (decorates) wl_global_create(display_, &kDecorationManager, 1, nullptr, bind);
        serving_ = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(display_);
            while (!stopping_) {
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(display_);
            }
        });
    }
    ~ListingCompositor() {
        stopping_ = true;
        serving_.join();
        wl_display_destroy_clients(display_);  // a client gone while nothing served is still listed
        wl_display_destroy(display_);
    }
    QByteArray socket() const { return socket_; }

  private:
    static void bind(wl_client* client, void*, uint32_t version, uint32_t id) {
        wl_resource_create(client, &kDecorationManager, int(version), id);
    }

    wl_display* display_;
    QByteArray socket_;
    std::atomic<bool> stopping_ = false;
    std::thread serving_;
};

}  // namespace

class WindowSystemTest : public QObject {
    Q_OBJECT

    velmora::test::TemporaryDir runtime_;

  private slots:
    void initTestCase() {
        QVERIFY(runtime_.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path()));
    }

    void keepsToX11_data() {
        QTest::addColumn<bool>("chosen");         // QT_QPA_PLATFORM or -platform
        QTest::addColumn<QByteArray>("session");  // XDG_SESSION_TYPE
        QTest::addColumn<bool>("x11");            // an X server, XWayland in a Wayland session
        QTest::addColumn<bool>("decorates");      // the compositor draws title bars
        QTest::addColumn<bool>("x11Instead");
        QTest::newRow("Wayland, Qt would draw the title bar")
            << false << QByteArray("wayland") << true << false << true;
        QTest::newRow("Wayland, the compositor draws it")
            << false << QByteArray("wayland") << true << true << false;
        QTest::newRow("Wayland without XWayland")
            << false << QByteArray("wayland") << false << false << false;
        QTest::newRow("the user chose the platform")
            << true << QByteArray("wayland") << true << false << false;
        QTest::newRow("an X11 session") << false << QByteArray("x11") << true << false << false;
        QTest::newRow("no session type") << false << QByteArray() << true << false << false;
    }
    void keepsToX11() {
        QFETCH(bool, chosen);
        QFETCH(QByteArray, session);
        QFETCH(bool, x11);
        QFETCH(bool, decorates);
        QFETCH(bool, x11Instead);
        int asked = 0;
        const bool kept = velmora::platform::keepsToX11({chosen, session, x11}, [&] {
            ++asked;
            return decorates;
        });
        QCOMPARE(kept, x11Instead);
        // The compositor is asked only in a Wayland session with somewhere else to go.
        QCOMPARE(asked, int(!chosen && session == "wayland" && x11));
    }

    void sessionFromTheEnvironmentAndArguments() {
        qputenv("XDG_SESSION_TYPE", "wayland");
        qputenv("DISPLAY", ":7");
        qunsetenv("QT_QPA_PLATFORM");
        char program[] = "velmora", option[] = "-platform", value[] = "wayland";
        char* plain[] = {program, nullptr};
        char* withPlatform[] = {program, option, value, nullptr};
        DisplaySession session = DisplaySession::current(1, plain);
        QVERIFY(!session.platformChosen);
        QCOMPARE(session.sessionType, QByteArray("wayland"));
        QVERIFY(session.x11Display);
        QVERIFY(DisplaySession::current(3, withPlatform).platformChosen);
        qputenv("QT_QPA_PLATFORM", "wayland");
        QVERIFY(DisplaySession::current(1, plain).platformChosen);
        qunsetenv("QT_QPA_PLATFORM");
        qunsetenv("DISPLAY");
        QVERIFY(!DisplaySession::current(1, plain).x11Display);
    }

    void compositorsAnswer_data() {
        QTest::addColumn<int>("compositor");  // 0: none; 1: lists no decorations; 2: lists them
        QTest::addColumn<bool>("decorates");
        QTest::newRow("none answers") << 0 << false;
        QTest::newRow("leaves title bars to the program") << 1 << false;
        QTest::newRow("draws title bars") << 2 << true;
    }
    void compositorsAnswer() {
        QFETCH(int, compositor);
        QFETCH(bool, decorates);
        std::optional<ListingCompositor> listing;
        if (compositor > 0) listing.emplace(compositor == 2);
        qputenv("WAYLAND_DISPLAY", listing ? listing->socket() : QByteArray("velmora-nowhere"));
        QCOMPARE(velmora::platform::compositorDecoratesWindows(), decorates);
    }

    void argumentsTellQt_data() {
        QTest::addColumn<bool>("keepToX11");
        QTest::addColumn<QStringList>("given");
        QTest::newRow("as given") << false << QStringList{"velmora", "-style", "fusion"};
        QTest::newRow("on X11") << true
                                << QStringList{"velmora", "-platform", "xcb", "-style", "fusion"};
    }
    void argumentsTellQt() {
        QFETCH(bool, keepToX11);
        QFETCH(QStringList, given);
        char program[] = "velmora", style[] = "-style", fusion[] = "fusion";
        char* argv[] = {program, style, fusion, nullptr};
        velmora::platform::ToolkitArguments arguments(3, argv, keepToX11);
        QCOMPARE(arguments.argc(), int(given.size()));
        QStringList passed;
        for (int i = 0; i < arguments.argc(); ++i)
            passed << QString::fromLatin1(arguments.argv()[i]);
        QCOMPARE(passed, given);
        QCOMPARE(arguments.argv()[arguments.argc()], nullptr);
    }
};

VELMORA_GUILESS_TEST_MAIN(WindowSystemTest)
#include "WindowSystemTest.moc"
