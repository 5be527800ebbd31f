// The real save dialog: Chinese texts, its filter and suffix, and its answers; file types named
// without reading the files; the progress box of a save and the question box with buttons of its
// own; and every box answering nothing when the program's end closes it.

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "platform/QtDialogs.h"
#include "platform/Translations.h"
#include "support/TestMain.h"

using velmora::platform::FileType;
using velmora::platform::QtMessageBoxes;
using velmora::platform::QtProgressDialogs;
using velmora::platform::QtSaveDialog;

namespace {

const QList<FileType> kTypes{{QStringLiteral("录音文件(*.wav)"), QStringLiteral("wav")},
                             {QStringLiteral("MP3 音频(*.mp3)"), QStringLiteral("mp3")},
                             {QStringLiteral("FLAC 无损音频(*.flac)"), QStringLiteral("flac")},
                             {QStringLiteral("Opus 音频(*.opus)"), QStringLiteral("opus")}};

}  // namespace

class SaveDialogTest : public QObject {
    Q_OBJECT

    QWidget owner_;
    velmora::test::TemporaryDir dir_;

    // Runs `answer` on the owner's message box of that object name once it is open.
    void whenBoxOpen(const QString& name, std::function<void(QMessageBox*)> answer) {
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [=, this] {
            auto* box = owner_.findChild<QMessageBox*>(name);
            if (!box || !box->isVisible()) return;
            poll->stop();
            poll->deleteLater();
            answer(box);
        });
        poll->start(20);
    }

    // Picks the type at `index` in the dialog's list of types, with the keyboard, as a user does.
    static void pickType(QFileDialog* dialog, int index) {
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        while (types->currentIndex() < index) QTest::keyClick(types, Qt::Key_Down);
        while (types->currentIndex() > index) QTest::keyClick(types, Qt::Key_Up);
    }

    // Runs `answer` on the dialog once it is open.
    static void whenOpen(QFileDialog* dialog, std::function<void(QFileDialog*)> answer) {
        auto* poll = new QTimer(dialog);
        QObject::connect(poll, &QTimer::timeout, dialog, [=] {
            if (!dialog->isVisible()) return;
            poll->stop();
            poll->deleteLater();
            answer(dialog);
        });
        poll->start(20);
    }

  private slots:
    void initTestCase() {
        QVERIFY(velmora::platform::installChineseTranslation(*qApp));
        QVERIFY(dir_.isValid());
        owner_.show();
    }

    // Without Qt's Chinese translation the dialogs stay in English, and the log says where it
    // was looked for.
    void missingTranslationIsLogged() {
        const QTemporaryDir nothing;
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("no Chinese translation of Qt \\(qtbase_zh_CN\\) in " +
                                             QRegularExpression::escape(nothing.path())));
        QVERIFY(!velmora::platform::installChineseTranslation(*qApp, nothing.path()));
    }

    void speaksChineseAndOffersTheTypes() {
        QtSaveDialog dialog(&owner_);
        QStringList buttons;
        QStringList filters;
        QString selected;
        QAbstractButton* cancel = nullptr;
        whenOpen(dialog.dialog(), [&](QFileDialog* d) {
            selected = d->selectedNameFilter();
            for (auto* b : d->findChildren<QDialogButtonBox*>().value(0)->buttons()) {
                buttons << b->text();
                if (b->text() == QStringLiteral("取消")) cancel = b;
            }
            filters = d->nameFilters();
            cancel->click();
        });
        QList<QString> answers;
        dialog.open(dir_.filePath(QStringLiteral("1.wav")), kTypes,
                    [&](const QString& chosen) { answers << chosen; });
        QTRY_COMPARE(answers.size(), 1);
        QVERIFY(answers.first().isNull());
        buttons.sort();
        QCOMPARE(buttons, (QStringList{QStringLiteral("保存"), QStringLiteral("取消")}));
        QCOMPARE(filters, (QStringList{"录音文件(*.wav)", "MP3 音频(*.mp3)",
                                       "FLAC 无损音频(*.flac)", "Opus 音频(*.opus)"}));
        QCOMPARE(selected, QStringLiteral("录音文件(*.wav)"));
        QCOMPARE(dialog.dialog()->defaultSuffix(), QStringLiteral("wav"));
        QVERIFY(dialog.dialog()->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(dialog.dialog()->windowTitle(), QStringLiteral("另存为"));
        QCOMPARE(dialog.dialog()->windowModality(), Qt::WindowModal);
    }

    // The proposal shows its folder, its name and the type of its suffix: 1.wav at first, and
    // what the user chose when a save was cancelled or refused.
    void proposesTheNameAndReturnsTheChosenOneWithSuffix_data() {
        QTest::addColumn<QString>("proposed");  // in the test's folder
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("answer");  // once 录音二 is typed
        QTest::newRow("1.wav") << "1.wav" << 0 << "录音二.wav";
        QTest::newRow("a name chosen before") << "会议/一小时.mp3" << 1 << "会议/录音二.mp3";
    }

    void proposesTheNameAndReturnsTheChosenOneWithSuffix() {
        QFETCH(QString, proposed);
        QFETCH(int, type);
        QFETCH(QString, answer);
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("会议")));
        QtSaveDialog dialog(&owner_);
        QString proposedName;
        QString proposedDir;
        QString proposedFilter;
        whenOpen(dialog.dialog(), [&](QFileDialog* d) {
            auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            proposedName = edit->text();
            proposedDir = d->directory().absolutePath();
            proposedFilter = d->selectedNameFilter();
            edit->setText(QStringLiteral("录音二"));
            static_cast<QDialog*>(d)->accept();  // as the Save button does
        });
        QList<QString> answers;
        const QFileInfo file(dir_.filePath(proposed));
        dialog.open(file.filePath(), kTypes, [&](const QString& chosen) { answers << chosen; });
        QTRY_COMPARE(answers.size(), 1);
        QCOMPARE(proposedName, file.fileName());
        QCOMPARE(proposedDir, file.absolutePath());
        QCOMPARE(proposedFilter, kTypes[type].filter);
        QCOMPARE(answers.first(), dir_.filePath(answer));
    }

    // The user picks a type in the dialog: the proposed name takes its suffix, and a name typed
    // without one gets it too; a suffix typed is kept whatever the type.
    void theChosenTypeGivesTheSuffix_data() {
        QTest::addColumn<int>("type");       // the filter the user picks
        QTest::addColumn<QString>("typed");  // then types as the name; empty: keeps the proposal
        QTest::addColumn<QString>("answer");
        QTest::newRow("MP3, the proposed name") << 1 << ""
                                                << "1.mp3";
        QTest::newRow("FLAC, a name without suffix") << 2 << "会议"
                                                     << "会议.flac";
        QTest::newRow("Opus, another suffix typed") << 3 << "会议.mp3"
                                                    << "会议.mp3";
        QTest::newRow("WAV again after Opus") << 0 << "会议"
                                              << "会议.wav";
    }

    void theChosenTypeGivesTheSuffix() {
        QFETCH(int, type);
        QFETCH(QString, typed);
        QFETCH(QString, answer);
        QtSaveDialog dialog(&owner_);
        // The dialog is kept between opens: the last open's type must not stick.
        whenOpen(dialog.dialog(), [&](QFileDialog* d) {
            pickType(d, 3);
            d->reject();
        });
        QList<QString> answers;
        dialog.open(dir_.filePath(QStringLiteral("1.wav")), kTypes,
                    [&](const QString& chosen) { answers << chosen; });
        QTRY_COMPARE(answers.size(), 1);

        QString shown;
        whenOpen(dialog.dialog(), [&](QFileDialog* d) {
            auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            shown = edit->text();
            pickType(d, type);
            if (!typed.isEmpty()) edit->setText(typed);
            static_cast<QDialog*>(d)->accept();
        });
        dialog.open(dir_.filePath(QStringLiteral("1.wav")), kTypes,
                    [&](const QString& chosen) { answers << chosen; });
        QTRY_COMPARE(answers.size(), 2);
        QCOMPARE(shown, QStringLiteral("1.wav"));
        QCOMPARE(answers.last(), dir_.filePath(answer));
    }

    // Qt's own icon provider reads the first bytes of a file whose name does not settle its type,
    // on the UI thread: here a WAV without a suffix would be named as audio. Ours goes by the
    // name, so a file whose read blocks (/proc/kmsg, a slow mount) cannot stall the window.
    void namesFileTypesWithoutReadingThem() {
        QtSaveDialog dialog(&owner_);
        QAbstractFileIconProvider* icons = dialog.dialog()->iconProvider();
        QVERIFY(icons);
        const QString path = dir_.filePath(QStringLiteral("no-suffix"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", 20) + QByteArray(64, '\0'));
        file.close();
        const QMimeDatabase mimes;
        const QString byContent =
            mimes.mimeTypeForFile(path, QMimeDatabase::MatchContent).comment();
        const QString byName = mimes.mimeTypeForFile(path, QMimeDatabase::MatchExtension).comment();
        QVERIFY(byContent != byName);
        QCOMPARE(icons->type(QFileInfo(path)), byName);
        QVERIFY(!icons->icon(QFileInfo(path)).isNull());
        QCOMPARE(icons->type(QFileInfo(dir_.path())),
                 QFileIconProvider().type(QFileInfo(dir_.path())));

        // Listing /proc, where root may read /proc/kmsg, leaves the event loop running.
        dialog.open(QStringLiteral("/proc/x.wav"), kTypes, [](const QString&) {});
        QElapsedTimer clock;
        clock.start();
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start(10);
        QTest::qWait(1000);
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
        dialog.dialog()->reject();
    }

    // Work done within half a second shows no box at all; longer work shows it (sooner when its
    // progress foretells a long wait), titled and named as its label says, and its 取消 button
    // cancels, as Esc does.
    void progressBoxAppearsAfterHalfASecond() {
        QtProgressDialogs progress(&owner_);
        QProgressDialog* box = progress.dialog();
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->minimumDuration(), 500);

        int cancels = 0;
        progress.open(QStringLiteral("正在保存…"), [&] { ++cancels; });
        progress.setValue(400);
        progress.setValue(1000);
        progress.close();
        QTest::qWait(800);
        QVERIFY(!box->isVisible());

        progress.open(QStringLiteral("正在保存…"), [&] { ++cancels; });
        QTest::qWait(200);
        QVERIFY(!box->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 2000);
        QCOMPARE(box->labelText(), QStringLiteral("正在保存…"));
        QCOMPARE(box->windowTitle(), QStringLiteral("正在保存…"));
        QCOMPARE(box->accessibleName(), QStringLiteral("正在保存…"));
        auto* bar = box->findChild<QProgressBar*>();
        QVERIFY(bar);
        QCOMPARE(bar->accessibleName(), QStringLiteral("进度"));
        auto* cancel = box->findChild<QPushButton*>();
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("取消"));
        progress.setValue(250);
        QCOMPARE(box->value(), 250);
        cancel->click();
        QCOMPARE(cancels, 1);
        QVERIFY(!box->isVisible());
        progress.setValue(300);  // the copy's last report before it stops
        QVERIFY(!box->isVisible());
        progress.close();
        QCOMPARE(cancels, 1);

        progress.open(QStringLiteral("正在保存…"), [&] { ++cancels; });
        progress.setValue(900);
        QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 2000);
        QTest::keyClick(box, Qt::Key_Escape);
        QCOMPARE(cancels, 2);
        QVERIFY(!box->isVisible());
        progress.close();
    }

    // Clicked, or pressed from the keyboard once it has the focus: Enter as well as Space.
    void questionAnswersWithTheButtonsIndex_data() {
        QTest::addColumn<int>("press");  // the button to press; -1 for Escape
        QTest::addColumn<int>("key");    // how: 0 for a click, else the key
        QTest::addColumn<int>("answer");
        QTest::newRow("first") << 0 << 0 << 0;
        QTest::newRow("second") << 1 << 0 << 1;
        QTest::newRow("last") << 2 << 0 << 2;
        QTest::newRow("escape") << -1 << 0 << 2;
        QTest::newRow("second, Return") << 1 << int(Qt::Key_Return) << 1;
        QTest::newRow("last, keypad Enter") << 2 << int(Qt::Key_Enter) << 2;
        QTest::newRow("second, Space") << 1 << int(Qt::Key_Space) << 1;
    }

    void questionAnswersWithTheButtonsIndex() {
        QFETCH(int, press);
        QFETCH(int, key);
        QFETCH(int, answer);
        QtMessageBoxes messages(&owner_);
        const QStringList buttons{"保存…", "丢弃", "以后再说"};
        QStringList shown;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        Qt::WindowModality modality = Qt::NonModal;
        whenBoxOpen(QStringLiteral("question"), [&](QMessageBox* box) {
            for (auto* b : box->buttons()) shown << b->text();
            text = box->text();
            icon = box->icon();
            modality = box->windowModality();
            if (press < 0) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                for (auto* b : box->buttons()) {
                    if (b->text() != buttons[press]) continue;
                    if (key == 0) {
                        b->click();
                        continue;
                    }
                    b->setFocus();
                    QTest::keyClick(box->focusWidget(), Qt::Key(key),
                                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
                }
            }
        });
        QList<int> answers;
        messages.ask(QStringLiteral("发现未保存的录音"), QStringLiteral("要保存它吗？"), buttons,
                     [&](int chosen) { answers << chosen; });
        QTRY_COMPARE(answers, QList<int>{answer});
        shown.sort();
        QStringList expected = buttons;
        expected.sort();
        QCOMPARE(shown, expected);
        QCOMPARE(text, QStringLiteral("要保存它吗？"));
        QCOMPARE(icon, QMessageBox::Question);
        QCOMPARE(modality, Qt::WindowModal);
    }

    void warningRunsItsCallbackOnceClosed_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("OK") << false;
        QTest::newRow("escape") << true;
    }

    void warningRunsItsCallbackOnceClosed() {
        QFETCH(bool, escape);
        QtMessageBoxes messages(&owner_);
        QString text;
        whenBoxOpen(QStringLiteral("warning"), [&](QMessageBox* box) {
            text = box->text();
            if (escape)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->button(QMessageBox::Ok)->click();
        });
        int closed = 0;
        messages.warn(QStringLiteral("录音中断"), QStringLiteral("<b>磁盘</b>"), [&] { ++closed; });
        QCOMPARE(closed, 0);  // returns at once
        QTRY_COMPARE(closed, 1);
        QCOMPARE(text, QStringLiteral("<b>磁盘</b>"));
    }

    // When the program ends, Qt closes every window (a close the program sends, not the window
    // manager): no box takes that for the user's answer, least of all the save dialog, whose
    // 取消 gives a recording up.
    void boxesClosedByTheProgramsEndAnswerNothing_data() {
        QTest::addColumn<QString>("box");
        QTest::newRow("save dialog") << "save";
        QTest::newRow("warning") << "warning";
        QTest::newRow("question") << "question";
        QTest::newRow("progress") << "progress";
    }

    void boxesClosedByTheProgramsEndAnswerNothing() {
        QFETCH(QString, box);
        QtSaveDialog dialog(&owner_);
        QtMessageBoxes messages(&owner_);
        QtProgressDialogs progress(&owner_);
        int answers = 0;
        QPointer<QWidget> shown;  // a box deletes itself once finished
        if (box == QLatin1String("save")) {
            dialog.open(dir_.filePath(QStringLiteral("1.wav")), kTypes,
                        [&](const QString&) { ++answers; });
            shown = dialog.dialog();
        } else if (box == QLatin1String("warning")) {
            messages.warn(QStringLiteral("保存失败"), QStringLiteral("x"), [&] { ++answers; });
        } else if (box == QLatin1String("question")) {
            messages.ask(QStringLiteral("发现未保存的录音"), QStringLiteral("x"),
                         {QStringLiteral("保存…"), QStringLiteral("以后再说")},
                         [&](int) { ++answers; });
        } else {
            progress.open(QStringLiteral("正在保存…"), [&] { ++answers; });
            shown = progress.dialog();
        }
        if (!shown) shown = owner_.findChild<QMessageBox*>(box);
        QVERIFY(shown);
        QTRY_VERIFY_WITH_TIMEOUT(shown->isVisible(), 2000);
        QApplication::closeAllWindows();
        QTest::qWait(100);
        QCOMPARE(answers, 0);
        QVERIFY(!shown || !shown->isVisible() || box == QLatin1String("progress"));
        owner_.show();

        // Opened again, the save dialog answers the user as before.
        if (box == QLatin1String("save")) {
            QList<QString> chosen;
            whenOpen(dialog.dialog(), [](QFileDialog* d) { d->reject(); });
            dialog.open(dir_.filePath(QStringLiteral("1.wav")), kTypes,
                        [&](const QString& name) { chosen << name; });
            QTRY_COMPARE(chosen.size(), 1);
            QVERIFY(chosen.first().isNull());
        }
    }
};

VELMORA_TEST_MAIN(SaveDialogTest)
#include "SaveDialogTest.moc"
