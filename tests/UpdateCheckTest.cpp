// The update check: the fetch on its own thread, the announcement on the UI thread, and the box
// and the browser after it.

#include <atomic>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include "app/MainWindow.h"
#include "support/StandIns.h"
#include "support/TestMain.h"
#include "update/UpdateCheck.h"

using velmora::update::Announcement;

namespace {

// Answers the first get() with a scripted body once the test opens the gate, or with nothing
// once a stop is requested, noting where and for what it was asked; says when it is destroyed.
class GatedHttpReader : public velmora::update::HttpReader {
  public:
    // The test owns the Log and the reader only refers to it, because the reader belongs to the
    // check and may be destroyed before the test looks at the results. Each semaphore marks one
    // step: entered says a request has begun, gate lets it answer, destroyed says the reader is
    // gone.
    struct Log {
        QSemaphore gate, entered, destroyed;
        // Plain fields without a lock: get() writes url and thread before it releases entered, so
        // a test may read them only after acquiring entered.
        QString url;
        QThread* thread = nullptr;
        std::atomic<bool> stopped = false;
    };

    GatedHttpReader(std::optional<QByteArray> body, Log& log) : body_(std::move(body)), log_(log) {}
    // Runs on whichever thread drops the reader, so the Log must still be alive then.
    ~GatedHttpReader() override { log_.destroyed.release(); }

    std::optional<QByteArray> get(const QString& url, std::stop_token stop) override {
        log_.url = url;
        log_.thread = QThread::currentThread();
        log_.entered.release();
        // Waits for the gate in slices of 5 ms and looks at the stop token between them, so a stop
        // is noticed within about one slice. A permit released before get() was entered is kept by
        // the semaphore and taken at once, so a test may open the gate early.
        while (!log_.gate.tryAcquire(1, 5)) {
            if (stop.stop_requested()) {
                log_.stopped = true;
                return std::nullopt;
            }
        }
        return body_;
    }

  private:
    std::optional<QByteArray> body_;
    Log& log_;
};

// Answers at once on the caller's thread and ignores the stop token, for calling check() directly
// without threads or semaphores.
class ScriptedHttpReader : public velmora::update::HttpReader {
  public:
    explicit ScriptedHttpReader(std::optional<QByteArray> body) : body_(std::move(body)) {}
    QStringList asked;
    std::optional<QByteArray> get(const QString& url, std::stop_token) override {
        asked << url;
        return body_;
    }

  private:
    std::optional<QByteArray> body_;
};

// Records each address and reports success, so that no real browser is started by a test.
class RecordingUrlOpener : public velmora::platform::UrlOpener {
  public:
    QStringList opened;
    bool open(const QString& text) override {
        opened << text;
        return true;
    }
};

// The two lists run in parallel: the callback in start() appends to both, so threads.at(i) is
// where announcements.at(i) was shown.
struct Shown {
    QList<Announcement> announcements;
    QList<QThread*> threads;
};

// The optional is dereferenced unchecked, so the body must be one that announces something: "1.2"
// will do, "1.1" will not.
Announcement announcementOf(const char* body) {
    return *velmora::update::announcementFor(QByteArray(body));
}

}  // namespace

class UpdateCheckTest : public QObject {
    Q_OBJECT

    velmora::test::ScriptedRecorder recorder_;
    // Qt Test runs all slots on one object, so these members are shared by the tests and what they
    // record adds up. A test that compares recorder_.calls as a whole relies on no earlier slot
    // having started a recording.
    velmora::test::ScratchStore store_;
    velmora::test::RecordingPlayer player_;
    velmora::test::ScriptedFileDialog dialog_;

    // Starts the check with a gated reader; what it shows lands in shown.
    static std::unique_ptr<velmora::update::UpdateCheck> start(std::optional<QByteArray> body,
                                                               GatedHttpReader::Log& log,
                                                               QObject* window, Shown& shown) {
        // The reader keeps a reference to log and the callback one to shown, so both must outlive
        // the check. The tests declare them before it, and locals are destroyed in reverse order.
        return std::make_unique<velmora::update::UpdateCheck>(
            std::make_unique<GatedHttpReader>(std::move(body), log), window,
            [&shown](const Announcement& announcement) {
                shown.announcements << announcement;
                shown.threads << QThread::currentThread();
            });
    }

    // Waits until the check's thread is done with the reader, then runs what it queued.
    static bool finish(GatedHttpReader::Log& log) {
        // Takes the single permit the reader's destructor gives, so it can succeed once per Log.
        // The 10 seconds are a limit, not a delay, and false means they ran out.
        // sendPostedEvents() delivers what is queued for the calling thread, so this has to be
        // called on the UI thread.
        if (!log.destroyed.tryAcquire(1, 10000)) return false;
        QCoreApplication::sendPostedEvents();
        return true;
    }

    // The search covers nested children and hidden boxes too, so a box that is closed but not yet
    // deleted has to be skipped. Null means that no box is open, which the tests also use to wait
    // for one to go away.
    static QMessageBox* openBox(QWidget* window) {
        for (auto* box : window->findChildren<QMessageBox*>()) {
            if (box->isVisible()) return box;
        }
        return nullptr;
    }

  private slots:
    void checkAnnouncesOnlyWhatTheFileSays_data() {
        // The column keeps "no answer" (an empty optional) apart from "an answer of no bytes";
        // both must stay silent.
        QTest::addColumn<std::optional<QByteArray>>("body");
        QTest::addColumn<bool>("announced");
        QTest::newRow("failed request") << std::optional<QByteArray>() << false;
        QTest::newRow("empty body") << std::optional<QByteArray>(QByteArray()) << false;
        QTest::newRow("current version")
            << std::optional<QByteArray>("1.1|http://x.example/") << false;
        QTest::newRow("new version") << std::optional<QByteArray>("1.2|http://x.example/") << true;
    }

    void checkAnnouncesOnlyWhatTheFileSays() {
        QFETCH(std::optional<QByteArray>, body);
        QFETCH(bool, announced);
        ScriptedHttpReader reader(body);
        const auto result = velmora::update::check(reader, QStringLiteral("http://h.example/f"));
        // The whole list is compared, so this checks that exactly one request was made, for the
        // unchanged address, and that it was made whatever the body holds.
        QCOMPARE(reader.asked, QStringList{QStringLiteral("http://h.example/f")});
        QCOMPARE(result.has_value(), announced);
    }

    void fetchesOnItsOwnThreadAndShowsOnTheUiThread() {
        GatedHttpReader::Log log;
        QObject window;
        Shown shown;
        // The gate is still closed here, so a constructor that waited for the answer would never
        // return and the test would hang.
        const auto check = start(QByteArray("1.2|http://x.example/page|"), log, &window, shown);

        // Returned at once, while the request is still under way on another thread.
        QVERIFY(log.entered.tryAcquire(1, 10000));
        // Safe to read now that entered has been acquired.
        QVERIFY(log.thread != QThread::currentThread());
        // The host macro is joined to the path by literal concatenation, so it must expand to a
        // string literal.
        QCOMPARE(log.url, QStringLiteral(VELMORA_UPDATE_HOST "/tamsik/1.txt"));

        log.gate.release();
        QVERIFY(finish(log));
        // One entry exactly: finish() has run the posted events, so a second announcement queued
        // by then would show up here.
        QCOMPARE(shown.announcements.size(), 1);
        QCOMPARE(shown.threads.first(), QThread::currentThread());
        QCOMPARE(shown.announcements.first().text,
                 QStringLiteral("发现新版本：1.2，请登录官网更新！"));
        // value_or() turns a missing address into an empty string, which fails the comparison
        // instead of dereferencing an empty optional. The expected value is the second of the
        // three fields; the empty third one has no effect.
        QCOMPARE(shown.announcements.first().address.value_or(QString()),
                 QStringLiteral("http://x.example/page"));
    }

    void showsNothingWhenThereIsNothingToShow_data() {
        QTest::addColumn<std::optional<QByteArray>>("body");
        QTest::addColumn<bool>("windowGone");
        QTest::newRow("failed request") << std::optional<QByteArray>() << false;
        QTest::newRow("current version") << std::optional<QByteArray>("1.1") << false;
        // This body would be announced if the window were still there, so silence in this row can
        // come only from the window having gone.
        QTest::newRow("window closed during the request")
            << std::optional<QByteArray>("1.2|http://x.example/") << true;
    }

    void showsNothingWhenThereIsNothingToShow() {
        QFETCH(std::optional<QByteArray>, body);
        QFETCH(bool, windowGone);
        GatedHttpReader::Log log;
        auto window = std::make_unique<QObject>();
        Shown shown;
        const auto check = start(body, log, window.get(), shown);
        QVERIFY(log.entered.tryAcquire(1, 10000));
        // The order matters: the request is already under way when the window is destroyed, and it
        // gets its answer only afterwards.
        if (windowGone) window.reset();
        log.gate.release();
        QVERIFY(finish(log));
        // Means something only after finish() has succeeded; before that the list would be empty
        // in any case.
        QVERIFY(shown.announcements.isEmpty());
    }

    void destroyingTheCheckCancelsTheRequestAndJoins() {
        GatedHttpReader::Log log;
        QObject window;
        Shown shown;
        auto check = start(QByteArray("1.2|http://x.example/"), log, &window, shown);
        QVERIFY(log.entered.tryAcquire(1, 10000));
        // The gate has not been opened, so the stop request is the only way for get() to return.
        // Without it the join would wait forever.
        check.reset();
        // Joined: the request saw the stop and the reader is gone before the destructor returned.
        QVERIFY(log.stopped);
        // A timeout of 0 does not wait: the permit must already be there when reset() returns.
        QVERIFY(log.destroyed.tryAcquire(1, 0));
        // Opens the gate late and runs the posted events, to show that nothing arrives after the
        // check is gone.
        log.gate.release();
        QCoreApplication::sendPostedEvents();
        QVERIFY(shown.announcements.isEmpty());
    }

    void anAnnouncementQueuedBeforeTheCheckWentIsDropped() {
        GatedHttpReader::Log log;
        QObject window;
        Shown shown;
        auto check = start(QByteArray("1.2|http://x.example/"), log, &window, shown);
        log.gate.release();
        // Acquired directly and not through finish(), which would also run the posted events and
        // so deliver the very announcement that has to stay queued.
        QVERIFY(log.destroyed.tryAcquire(1, 10000));
        QThread::msleep(50);  // without running events: the thread has queued it by now
        // Destroyed while the announcement is pending; the events run only on the next line, so
        // what they would deliver has already lost its check.
        check.reset();
        QCoreApplication::sendPostedEvents();
        QVERIFY(shown.announcements.isEmpty());
    }

    void opensTheAddressOnlyWhenConfirmed_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("opened");
        // The line feed stands before the last bar and so does not end the file. It stays in the
        // address and reaches the browser unchanged.
        QTest::newRow("address") << QByteArray("1.2|http://x.example/\n|")
                                 << QStringList{"http://x.example/\n"};
        // Without a bar there is no address: the message is still shown, but confirming it opens
        // nothing.
        QTest::newRow("no second field") << QByteArray("1.2") << QStringList{};
    }

    void opensTheAddressOnlyWhenConfirmed() {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, opened);
        velmora::test::RecordingMessageBoxes messages;
        RecordingUrlOpener browser;
        velmora::update::present(*velmora::update::announcementFor(body), messages, browser);

        QCOMPARE(messages.informations.size(), 1);
        QCOMPARE(messages.informations.first().first, QStringLiteral("新版本"));
        QCOMPARE(messages.informations.first().second,
                 QStringLiteral("发现新版本：1.2，请登录官网更新！"));
        // Showing the message must not open anything by itself; only the confirmation that
        // lastConfirmed() plays back may.
        QVERIFY(browser.opened.isEmpty());
        messages.lastConfirmed();
        QCOMPARE(browser.opened, opened);
    }

    void theWindowsBoxIsPlainNonBlockingWithOneOk() {
        velmora::app::MainWindow window({recorder_, player_, store_.store, &dialog_, nullptr});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        RecordingUrlOpener browser;
        // The window's own messages() are used here, not the recording ones, so a real QMessageBox
        // appears. The markup in the version has to reach the screen as typed.
        velmora::update::present(announcementOf("<b>1.2</b>|https://x.example/"), window.messages(),
                                 browser);

        QMessageBox* box = nullptr;
        // The macro repeats the whole expression while events run, so box is assigned anew on each
        // try and is not null once it passes.
        QTRY_VERIFY((box = openBox(&window)));
        QCOMPARE(box->windowTitle(), QStringLiteral("新版本"));
        QCOMPARE(box->text(), QStringLiteral("发现新版本：<b>1.2</b>，请登录官网更新！"));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->icon(), QMessageBox::Information);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box->buttons().size(), 1);
        // A modal box would keep the click on the window's button further down from getting
        // through.
        QVERIFY(!box->isModal());
        // Qt gives the label that paints the text this object name. Its format is checked as well
        // as the box's, since the label is what would render the markup.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::PlainText);

        // The window keeps working while the box is open.
        QTest::mouseClick(window.按钮_录制, Qt::LeftButton);
        QTRY_COMPARE(recorder_.calls, QStringList{QStringLiteral("start")});
        QVERIFY(browser.opened.isEmpty());

        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        QTRY_COMPARE(browser.opened, QStringList{QStringLiteral("https://x.example/")});
        // Leaves time for a second opening, which the comparison above would miss because it
        // passes as soon as the first one is recorded.
        QTest::qWait(50);
        QCOMPARE(browser.opened.size(), 1);
    }

    // The real box: only its OK button, clicked or pressed with Return, confirms.
    void theWindowsBoxOpensTheAddressOnlyOnOk_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("opens");
        QTest::newRow("OK clicked") << "click" << true;
        QTest::newRow("Return") << "return" << true;
        QTest::newRow("Esc") << "escape" << false;
        QTest::newRow("the box's close button") << "close box" << false;
        QTest::newRow("every window closed, as on quitting") << "close all" << false;
    }

    void theWindowsBoxOpensTheAddressOnlyOnOk() {
        QFETCH(QString, how);
        QFETCH(bool, opens);
        velmora::app::MainWindow window({recorder_, player_, store_.store, &dialog_, nullptr});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        RecordingUrlOpener browser;
        velmora::update::present(announcementOf("1.2|https://x.example/"), window.messages(),
                                 browser);
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = openBox(&window)));
        // The key presses below are meant for the box as the active window, so it is activated
        // first and the test waits until that has happened.
        box->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(box));

        // Exactly one branch matches each row. A row with an unknown word would leave the box open
        // and fail at the wait below.
        if (how == u"click") QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        if (how == u"return") QTest::keyClick(box, Qt::Key_Return);
        if (how == u"escape") QTest::keyClick(box, Qt::Key_Escape);
        if (how == u"close box") box->close();
        // This closes the main window along with the box; the window object itself lives on until
        // the end of the test.
        if (how == u"close all") QApplication::closeAllWindows();
        QTRY_VERIFY(!openBox(&window));
        // An opening that came late would otherwise be missed in the rows that expect none.
        QTest::qWait(50);
        QCOMPARE(browser.opened,
                 opens ? QStringList{QStringLiteral("https://x.example/")} : QStringList{});
    }

    // Whatever the version file says, the box stays on the screen with its 确定 in sight: a
    // text too long or too wide is cut with an ellipsis, keeping its start and its end.
    void theWindowsBoxStaysOnTheScreen_data() {
        // Holds only the first field; the test adds the bar and the address.
        QTest::addColumn<QByteArray>("version");
        // The three rows strain height alone, width alone (one line without a break), and both at
        // once: 3,000 lines of 101 bytes make 303,000 bytes.
        QTest::newRow("3,000 line feeds") << "1." + QByteArray(3000, '\n') + "2";
        QTest::newRow("60,000 digits") << QByteArray(60000, '7');
        QTest::newRow("3,000 lines of 100 digits") << (QByteArray(100, '7') + '\n').repeated(3000);
    }

    void theWindowsBoxStaysOnTheScreen() {
        QFETCH(QByteArray, version);
        velmora::app::MainWindow window({recorder_, player_, store_.store, &dialog_, nullptr});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        RecordingUrlOpener browser;
        velmora::update::present(*velmora::update::announcementFor(version + "|http://x.example/"),
                                 window.messages(), browser);
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = openBox(&window)));
        QVERIFY(QTest::qWaitForWindowExposed(box));

        // The available geometry leaves out areas such as a task bar, and frameGeometry() includes
        // the title bar and borders, so the box must fit with its frame.
        const QRect screen = box->screen()->availableGeometry();
        QVERIFY2(screen.contains(box->frameGeometry()),
                 qPrintable(QStringLiteral("%1 x %2 at %3, %4")
                                .arg(box->frameGeometry().width())
                                .arg(box->frameGeometry().height())
                                .arg(box->frameGeometry().x())
                                .arg(box->frameGeometry().y())));
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        QVERIFY(ok->isVisible());
        // The button's position is relative to its parent, while the screen's rectangle is in
        // global coordinates, hence the mapping.
        QVERIFY(screen.contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())));
        // The fixed words before and after the version must both survive, so the cut has to fall
        // inside the version.
        QVERIFY(box->text().startsWith(QStringLiteral("发现新版本：")));
        QVERIFY(box->text().endsWith(QStringLiteral("，请登录官网更新！")));
        QVERIFY(box->text().contains(QChar(0x2026)));
        // Not a word of it runs past the edge of its label.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        // The label's minimum width covers its widest unbreakable piece of text; if that exceeded
        // the space inside the label, the piece would be clipped.
        QVERIFY2(label->minimumSizeHint().width() <= label->contentsRect().width(),
                 qPrintable(QStringLiteral("%1 px of text in %2 px")
                                .arg(label->minimumSizeHint().width())
                                .arg(label->contentsRect().width())));
        QTest::mouseClick(ok, Qt::LeftButton);
        // Cutting the text affects only what is displayed: the address still arrives whole.
        QTRY_COMPARE(browser.opened, QStringList{QStringLiteral("http://x.example/")});
    }

    void closingTheWindowWithTheBoxOpenOpensNothing() {
        // Declared outside the block so that it outlives the window and can still record an
        // opening caused by the window's destruction.
        RecordingUrlOpener browser;
        {
            velmora::app::MainWindow window({recorder_, player_, store_.store, &dialog_, nullptr});
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            velmora::update::present(announcementOf("1.2|https://x.example/"), window.messages(),
                                     browser);
            // The box must be visible before the block ends, or the window would be destroyed with
            // nothing open and the test would prove nothing.
            QTRY_VERIFY(openBox(&window));
        }
        QTest::qWait(50);
        QVERIFY(browser.opened.isEmpty());
    }
};

VELMORA_TEST_MAIN(UpdateCheckTest)
#include "UpdateCheckTest.moc"
