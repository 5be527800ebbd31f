// The real save dialog: Chinese texts, its filter and suffix, and its answers.

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "platform/QtDialogs.h"
#include "platform/Toolkit.h"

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
};

QTEST_MAIN(SaveDialogTest)
#include "SaveDialogTest.moc"
