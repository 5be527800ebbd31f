// The real save dialog: Chinese texts, its filter and suffix, and its answers; the progress box
// of a save and the question box with buttons of its own.

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "platform/QtDialogs.h"
#include "platform/Translations.h"

using velmora::platform::QtMessageBoxes;
using velmora::platform::QtProgressDialogs;
using velmora::platform::QtSaveDialog;

class SaveDialogTest : public QObject {
    Q_OBJECT

    QWidget owner_;
    QTemporaryDir dir_;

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

    void speaksChineseAndOffersOneFilter() {
        QtSaveDialog dialog(&owner_);
        QStringList buttons;
        QStringList filters;
        whenOpen(dialog.dialog(), [&](QFileDialog* d) {
            for (auto* b : d->findChildren<QDialogButtonBox*>().value(0)->buttons())
                buttons << b->text();
            filters = d->nameFilters();
            d->reject();
        });
        dialog.setFileName(dir_.filePath(QStringLiteral("1.wav")));
        QVERIFY(!dialog.show());
        buttons.sort();
        QCOMPARE(buttons, (QStringList{QStringLiteral("保存"), QStringLiteral("取消")}));
        QCOMPARE(filters, QStringList{QStringLiteral("录音文件(*.wav)")});
        QCOMPARE(dialog.dialog()->defaultSuffix(), QStringLiteral("wav"));
        QVERIFY(dialog.dialog()->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(dialog.dialog()->windowTitle(), QStringLiteral("另存为"));
    }

    void proposesTheNameAndReturnsTheChosenOneWithSuffix() {
        QtSaveDialog dialog(&owner_);
        QString proposedName;
        QString proposedDir;
        whenOpen(dialog.dialog(), [&](QFileDialog* d) {
            auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            proposedName = edit->text();
            proposedDir = d->directory().absolutePath();
            edit->setText(QStringLiteral("录音二"));
            static_cast<QDialog*>(d)->accept();  // as the Save button does
        });
        dialog.setFileName(dir_.filePath(QStringLiteral("1.wav")));
        QVERIFY(dialog.show());
        QCOMPARE(proposedName, QStringLiteral("1.wav"));
        QCOMPARE(proposedDir, QDir(dir_.path()).absolutePath());
        QCOMPARE(dialog.fileName(), dir_.filePath(QStringLiteral("录音二.wav")));
    }

    // Work done within half a second shows no box at all; longer work shows it (sooner when its
    // progress foretells a long wait), and its 取消 button cancels.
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
    }

    void questionAnswersWithTheButtonsIndex_data() {
        QTest::addColumn<int>("press");  // the button to click; -1 for Escape
        QTest::addColumn<int>("answer");
        QTest::newRow("first") << 0 << 0;
        QTest::newRow("second") << 1 << 1;
        QTest::newRow("last") << 2 << 2;
        QTest::newRow("escape") << -1 << 2;
    }

    void questionAnswersWithTheButtonsIndex() {
        QFETCH(int, press);
        QFETCH(int, answer);
        QtMessageBoxes messages(&owner_);
        const QStringList buttons{"保存…", "丢弃", "以后再说"};
        QStringList shown;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        Qt::WindowModality modality = Qt::NonModal;
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [&, poll] {
            auto* box = owner_.findChild<QMessageBox*>(QStringLiteral("question"));
            if (!box || !box->isVisible()) return;
            poll->deleteLater();
            poll->stop();
            for (auto* b : box->buttons()) shown << b->text();
            text = box->text();
            icon = box->icon();
            modality = box->windowModality();
            if (press < 0) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                for (auto* b : box->buttons())
                    if (b->text() == buttons[press]) b->click();
            }
        });
        poll->start(20);
        QCOMPARE(messages.ask(QStringLiteral("发现未保存的录音"), QStringLiteral("要保存它吗？"),
                              buttons),
                 answer);
        shown.sort();
        QStringList expected = buttons;
        expected.sort();
        QCOMPARE(shown, expected);
        QCOMPARE(text, QStringLiteral("要保存它吗？"));
        QCOMPARE(icon, QMessageBox::Question);
        QCOMPARE(modality, Qt::WindowModal);
    }
};

QTEST_MAIN(SaveDialogTest)
#include "SaveDialogTest.moc"
