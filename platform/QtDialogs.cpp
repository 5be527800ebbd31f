#include "QtDialogs.h"

#include <algorithm>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeView>

namespace velmora::platform {

// Tells the user's answer from a box closing because the program ends. When the program quits,
// Qt closes every window with a close event that the program sent, not the window manager, and a
// dialog closed that way finishes as Rejected, just as after 取消.
class ClosedByProgram : public QObject {
  public:
    explicit ClosedByProgram(QWidget* box) : QObject(box) { box->installEventFilter(this); }

    bool happened() const { return happened_ || QCoreApplication::closingDown(); }
    void reset() { happened_ = false; }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close && !event->spontaneous()) happened_ = true;
        return false;
    }

  private:
    bool happened_ = false;
};

namespace {

// A box whose only button is OK makes it the escape button too, so Esc would click it. Here Esc
// closes the box as its close button does, without confirming anything.
class InformationBox : public QMessageBox {
  public:
    InformationBox(const QString& title, const QString& text, QWidget* owner)
        : QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, owner) {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) {
            close();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
};

// Icons and type names from a file's name alone. Qt's own provider asks the MIME database in its
// default mode, which reads the first bytes of every listed file whose name does not settle its
// type, on the UI thread as well: a read of /proc/kmsg never returns, and a slow mount stalls the
// window for every such file.
class NameOnlyIconProvider : public QFileIconProvider {
  public:
    using QFileIconProvider::icon;

    QIcon icon(const QFileInfo& info) const override {
        if (info.isRoot()) return icon(Drive);
        if (info.isDir()) return icon(Folder);
        const QIcon themed = QIcon::fromTheme(mimeOf(info).iconName());
        return themed.isNull() ? icon(File) : themed;
    }
    QString type(const QFileInfo& info) const override {
        // Folders, links and special files are named without a look at the MIME database.
        if (!info.isFile() || info.isRoot()) return QFileIconProvider::type(info);
        const QMimeType mime = mimeOf(info);
        return mime.comment().isEmpty() ? mime.name() : mime.comment();
    }

  private:
    QMimeType mimeOf(const QFileInfo& info) const {
        return mimes_.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    }
    QMimeDatabase mimes_;
};

// The save dialog's sizes and dates in the program's locale (Simplified Chinese), where Qt's file
// model writes them in the system's, whatever it is: "12/21/26 4:56 PM" under en_US, a stray "B"
// under zh_TW. Sorting still goes by the model's bytes and times.
class ChineseColumns : public QIdentityProxyModel {
  public:
    static constexpr int kSize = 1;
    static constexpr int kModified = 3;

    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const QVariant shown = QIdentityProxyModel::data(index, role);
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || shown.toString().isEmpty()) return shown;
        const QModelIndex file = mapToSource(index);
        if (index.column() == kSize) return QLocale().formattedDataSize(files->size(file));
        if (index.column() == kModified)
            return QLocale().toString(files->lastModified(file), QLocale::ShortFormat);
        return shown;
    }
};

// Widens the size and date columns of the dialog's detail view to their longest texts in the
// program's locale, the name column taking what is left: Qt sizes them for English texts, which
// cuts "1,023.00 MiB" to "1,0…iB".
void fitChineseColumns(QFileDialog* dialog) {
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view) return;
    const QLocale locale;
    QStringList sizes{locale.formattedDataSize(1023)};
    for (qint64 unit = 1024; unit <= qint64(1) << 50; unit *= 1024)
        sizes << locale.formattedDataSize(1023 * unit + unit - 1);
    QStringList dates;
    for (const QDate day : {QDate(2028, 12, 28), QDate(2000, 10, 20)})
        dates << locale.toString(QDateTime(day, QTime(20, 58)), QLocale::ShortFormat);
    // What the view's items need for the text, as its delegate asks the style.
    QStyleOptionViewItem item;
    item.initFrom(view);
    item.font = view->font();
    item.features = QStyleOptionViewItem::HasDisplay;
    QHeaderView* header = view->header();
    for (const auto& [column, texts] :
         {std::pair{ChineseColumns::kSize, sizes}, std::pair{ChineseColumns::kModified, dates}}) {
        int width = header->sectionSizeHint(column);
        for (const QString& text : texts) {
            item.text = text;
            width =
                qMax(width, view->style()
                                ->sizeFromContents(QStyle::CT_ItemViewItem, &item, QSize(), view)
                                .width());
        }
        header->resizeSection(column, width);
    }
    header->setSectionResizeMode(0, QHeaderView::Stretch);
}

// Room on the screen that a box does not give its text: its title bar, frame, margins and the
// row of buttons, with some to spare.
constexpr int kBoxChromeHeight = 160;
constexpr int kBoxChromeWidth = 120;  // the icon, margins and the frame
// A box wider than half the screen, or than 500 px, wraps its text at that width, and grows no
// wider than the screen where that is 1024 px or less, else than 1000 px with 240 to spare on
// either side: Qt's own limits.
constexpr int kBoxWrapLimit = 500;
int widestBox(int screenWidth) {
    return screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000);
}

// The text cut so that the box that shows it fits on the screen of its owner, its buttons too: a
// line too wide for the screen is cut in the middle, where its start and end still show, and
// lines past what the screen's height holds go, but the last, with an ellipsis where they were.
// Text from the network (an update announcement) can be of any length or shape.
QString fittedText(const QString& text, const QFontMetrics& metrics, const QRect& screen) {
    const int widest = std::max(1, widestBox(screen.width()) - 2 * kBoxChromeWidth);
    const int wrapAt = std::max(1, std::min(screen.width() / 2, kBoxWrapLimit) - kBoxChromeWidth);
    const int room = std::max(3, (screen.height() - kBoxChromeHeight) / metrics.lineSpacing());
    const QString ellipsis(QChar(0x2026));
    QStringList lines = text.split(QLatin1Char('\n'));
    int rows = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (metrics.horizontalAdvance(lines[i]) > widest)
            lines[i] = metrics.elidedText(lines[i], Qt::ElideMiddle, widest);
        // A wide line wraps into several.
        rows += 1 + metrics.horizontalAdvance(lines[i]) / wrapAt;
        // Room for an ellipsis and the last line after this one.
        if (rows + 2 > room && i + 2 < lines.size()) {
            QString last = lines.last();
            if (metrics.horizontalAdvance(last) > widest)
                last = metrics.elidedText(last, Qt::ElideMiddle, widest);
            lines = lines.mid(0, i + 1) << ellipsis << last;
            break;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// Sets the text of a box, cut to fit on the screen of its owner.
void setFittedText(QMessageBox* box, const QString& text, QWidget* owner) {
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const QFontMetrics metrics = label ? label->fontMetrics() : box->fontMetrics();
    box->setText(screen ? fittedText(text, metrics, screen->availableGeometry()) : text);
}

// A box deleted once it has finished, whose `answer` runs only for the user's answer.
template <typename Box, typename Answer>
void openForTheUser(Box* box, Answer answer) {
    auto* ending = new ClosedByProgram(box);
    QObject::connect(box, &QDialog::finished, box, [box, ending, answer = std::move(answer)] {
        box->deleteLater();
        if (!ending->happened()) answer();
    });
    box->open();
}

}  // namespace

QtSaveDialog::QtSaveDialog(QWidget* owner) : owner_(owner) {}

QFileDialog* QtSaveDialog::dialog() {
    if (dialog_) return dialog_;
    dialog_ = new QFileDialog(owner_);
    dialog_->setObjectName(QStringLiteral("通用对话框"));
    dialog_->setOption(QFileDialog::DontUseNativeDialog);
    icons_ = std::make_unique<NameOnlyIconProvider>();
    dialog_->setIconProvider(icons_.get());
    dialog_->setProxyModel(new ChineseColumns(dialog_));
    fitChineseColumns(dialog_);
    dialog_->setAcceptMode(QFileDialog::AcceptSave);
    dialog_->setFileMode(QFileDialog::AnyFile);
    // A name typed without a suffix takes the chosen filter's.
    QObject::connect(dialog_, &QFileDialog::filterSelected, dialog_, [this](const QString& filter) {
        const qsizetype index = dialog_->nameFilters().indexOf(filter);
        if (index >= 0 && index < types_.size()) dialog_->setDefaultSuffix(types_[index].suffix);
    });
    dialog_->setWindowModality(Qt::WindowModal);
    ending_ = new ClosedByProgram(dialog_);
    QObject::connect(dialog_, &QDialog::finished, dialog_, [this](int result) {
        auto answered = std::exchange(answered_, nullptr);
        if (!answered || ending_->happened()) return;
        const QStringList chosen = dialog_->selectedFiles();
        if (result != QDialog::Accepted || chosen.isEmpty()) return answered(QString());
        answered(QDir::toNativeSeparators(chosen.first()));
    });
    return dialog_;
}

// The dialog goes first: its file system model's thread asks the icon provider.
QtSaveDialog::~QtSaveDialog() { delete dialog_.data(); }

void QtSaveDialog::open(const QString& proposed, const QList<FileType>& types,
                        std::function<void(const QString&)> answered) {
    QFileDialog* dialog = this->dialog();
    answered_ = std::move(answered);
    ending_->reset();
    const QFileInfo file(proposed);
    types_ = types;
    QStringList filters;
    qsizetype chosen = 0;
    for (qsizetype i = 0; i < types.size(); ++i) {
        filters << types[i].filter;
        if (file.suffix().compare(types[i].suffix, Qt::CaseInsensitive) == 0) chosen = i;
    }
    dialog->setNameFilters(filters);
    if (!types.isEmpty()) {
        dialog->selectNameFilter(filters[chosen]);
        dialog->setDefaultSuffix(types[chosen].suffix);
    }
    dialog->setDirectory(file.absolutePath());
    dialog->selectFile(file.fileName());
    dialog->open();
}

void QtMessageBoxes::warn(const QString& title, const QString& text, std::function<void()> closed) {
    auto* box = new QMessageBox(QMessageBox::Warning, title, {}, QMessageBox::Ok, owner_);
    box->setObjectName(QStringLiteral("warning"));
    box->setTextFormat(Qt::PlainText);
    setFittedText(box, text, owner_);
    openForTheUser(box, [closed = std::move(closed)] {
        if (closed) closed();
    });
}

void QtMessageBoxes::inform(const QString& title, const QString& text,
                            std::function<void()> confirmed) {
    auto* box = new InformationBox(title, {}, owner_);
    box->setObjectName(QStringLiteral("information"));
    box->setTextFormat(Qt::PlainText);
    setFittedText(box, text, owner_);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not `finished`: that also comes when the box is closed by Esc, by its close button, or
    // because the program ends and closes every window.
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [box, confirmed = std::move(confirmed)](QAbstractButton* button) {
                         if (button == box->button(QMessageBox::Ok) && confirmed) confirmed();
                     });
    box->show();
}

void QtMessageBoxes::ask(const QString& title, const QString& text, const QStringList& buttons,
                         std::function<void(int)> answered) {
    auto* box = new QMessageBox(QMessageBox::Question, title, {}, QMessageBox::NoButton, owner_);
    box->setObjectName(QStringLiteral("question"));
    box->setTextFormat(Qt::PlainText);
    setFittedText(box, text, owner_);
    QList<QAbstractButton*> added;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        const auto role = i == 0                    ? QMessageBox::AcceptRole
                          : i == buttons.size() - 1 ? QMessageBox::RejectRole
                                                    : QMessageBox::DestructiveRole;
        added << box->addButton(buttons[i], role);
    }
    if (!added.isEmpty()) {
        box->setDefaultButton(static_cast<QPushButton*>(added.first()));
        box->setEscapeButton(added.last());
    }
    openForTheUser(box, [box, added, answered = std::move(answered)] {
        const qsizetype chosen = added.indexOf(box->clickedButton());
        if (answered) answered(int(chosen >= 0 ? chosen : added.size() - 1));
    });
}

QtProgressDialogs::QtProgressDialogs(QWidget* owner)
    : dialog_(new QProgressDialog(owner)), ending_(new ClosedByProgram(dialog_)) {
    dialog_->setObjectName(QStringLiteral("progress"));
    dialog_->setCancelButtonText(QStringLiteral("取消"));
    // A bar of its own rather than the dialog's default one, which has no name to read out.
    auto* bar = new QProgressBar(dialog_);
    bar->setAccessibleName(QStringLiteral("进度"));
    dialog_->setBar(bar);
    dialog_->setRange(0, 1000);
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setMinimumDuration(500);
    dialog_->setAutoReset(false);
    dialog_->setAutoClose(false);
    // A new QProgressDialog shows itself after the minimum duration even when nobody opened it.
    dialog_->reset();
    dialog_->hide();
    // A box closed because the program ends cancels nothing here: whoever runs the work stops it
    // as the program ends, and keeps what it had.
    QObject::connect(dialog_, &QProgressDialog::canceled, dialog_, [this] {
        if (cancelled_ && !ending_->happened()) cancelled_();
    });
}

// The dialog is a child of its owner, which deletes it.
QtProgressDialogs::~QtProgressDialogs() = default;

void QtProgressDialogs::open(const QString& label, std::function<void()> cancelled) {
    cancelled_ = std::move(cancelled);
    ending_->reset();
    dialog_->reset();
    dialog_->setLabelText(label);
    // Named for the window list and a screen reader, as the label says.
    dialog_->setWindowTitle(label);
    dialog_->setAccessibleName(label);
    // The first value starts the clock of the minimum duration.
    dialog_->setValue(0);
}

void QtProgressDialogs::setValue(int permille) {
    if (cancelled_ && !dialog_->wasCanceled()) dialog_->setValue(permille);
}

void QtProgressDialogs::close() {
    cancelled_ = nullptr;
    dialog_->reset();
    dialog_->hide();
}

}  // namespace velmora::platform
