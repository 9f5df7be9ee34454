// SPDX-License-Identifier: GPL-3.0-or-later
// The real modal dialogs.
#include "widgets/mainwnd/dialogprovider.h"

#include "widgets/dialogs/batchsummarydialog.h"

#include "widgets/dialogs/aboutdialog.h"
#include "widgets/browserlaunch.h"
#include "widgets/translate.h"

#include "imaging/formattable.h"

#include "settings/settingsroot.h"
#include "settings/store.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QDir>
#include <QGridLayout>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QTreeView>
#include <QScreen>
#include <QStandardPaths>
#include <QFont>
#include <QFontDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <algorithm>

namespace {
// Shows the program's modal Qt dialogs and remembers, per kind of file dialog, the folder last
// used. Callers reach them through Dialogs(), which returns gOverride while one is set and the
// built-in QtDialogProvider otherwise. The file and folder pickers share one path:
// PrepareFileDialog finds the start folder through DialogStartFolder, the dialog runs, and only an
// accepted choice reaches RememberDialogFolder, which stores it under the place's FolderKey.
// gOverride is not owned here, so a provider that was set must live until SetDialogs is called
// again.
DialogProvider* gOverride = nullptr;
} // namespace

DialogProvider& Dialogs() {
    // Built on the first call and kept until the program ends. The override is looked up on each
    // call, so a reference kept from before SetDialogs still names the former provider.
    static QtDialogProvider real;
    return gOverride ? *gOverride : real;
}

void SetDialogs(DialogProvider* provider) { gOverride = provider; }

// Turns each entry of the filter table into one Qt name filter: the pattern "*.jpg;*.jpeg" gives
// the masks "*.jpg *.JPG *.jpeg *.JPEG" in brackets after the description.
QStringList ImageNameFilters() {
    QStringList filters;
    for (const auto& entry : imaging::InputFileFilter()) {
        QStringList masks;
        for (const QString& mask : QString::fromStdString(entry.pattern).split(';', Qt::SkipEmptyParts)) {
            // As a wildcard, "*.*" matches only names with a dot in them; "*" also takes files
            // without an extension.
            if (mask == QLatin1String("*.*")) {
                masks << "*";
                continue;
            }
            masks << mask;
            // Adds the upper-case spelling for file systems where case counts. A mask that
            // upper-casing leaves as it is, such as "*.001", is not listed twice.
            if (mask.toUpper() != mask) masks << mask.toUpper();
        }
        // Both values go in with one arg() call, so a "%1" or "%2" inside the description is not
        // taken for a placeholder.
        filters << QString("%1 (%2)").arg(FormatDescription(entry.description), masks.join(' '));
    }
    return filters;
}

namespace {

// The switch has no default label, so a compiler that checks enum switches can point out a new
// DialogPlace without a key. The return after it serves values outside the enum.
const char* FolderKey(DialogPlace place) {
    switch (place) {
    case DialogPlace::Images: return kImagesFolderKey;
    case DialogPlace::MarkPicture: return kMarkPictureFolderKey;
    case DialogPlace::OutputFolder: return kOutputFolderKey;
    }
    return kImagesFolderKey;
}

QStringList OpenFiles(QWidget* parent, const QStringList& filters, QFileDialog::FileMode mode, DialogPlace place) {
    QFileDialog dialog(parent);
    dialog.setFileMode(mode);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) dialog.selectNameFilter(filters.front());
    PrepareFileDialog(dialog, place);
    // front() below needs at least one file, so an accepted dialog with an empty selection counts
    // as a Cancel. In both cases the remembered folder stays as it was.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QStringList files = dialog.selectedFiles();
    RememberDialogFolder(place, QFileInfo(files.front()).absolutePath());
    return files;
}

} // namespace

QString ChooseStartFolder(const QStringList& candidates, const QString& home) {
    // Empty entries, plain files and folders that no longer exist are passed over, so a remembered
    // folder on an unplugged drive gives way to the next candidate. `home` is returned without a
    // check.
    for (const QString& folder : candidates)
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) return QFileInfo(folder).absoluteFilePath();
    return home;
}

QString DialogStartFolder(DialogPlace place, const QString& start) {
    // A place never used before yields an empty string, which ChooseStartFolder skips.
    const QString remembered = settingsroot::Open()->value(FolderKey(place)).toString();
    return ChooseStartFolder({start, remembered, QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)},
                             QDir::homePath());
}

void RememberDialogFolder(DialogPlace place, const QString& folder) {
    // An empty folder must not overwrite the one remembered earlier.
    if (folder.isEmpty()) return;
    settingsroot::Open()->setValue(FolderKey(place), folder);
}

void PrepareFileDialog(QFileDialog& dialog, DialogPlace place, const QString& start) {
    dialog.setDirectory(DialogStartFolder(place, start));
    dialog.setViewMode(QFileDialog::Detail);
    const QScreen* screen = dialog.screen();
    // Without a screen the limits equal the minimum size, so the dialog opens at exactly that
    // size.
    const QSize room = screen ? screen->availableGeometry().size() : QSize(kFileDialogWidth, kFileDialogHeight);
    // The minimum is applied first and the screen's limit last, so the screen wins: a 640 wide
    // dialog becomes 960 on a 1366 wide screen, but 800 on one 800 wide.
    dialog.resize(std::min(std::max(dialog.width(), kFileDialogWidth), room.width()),
                  std::min(std::max(dialog.height(), kFileDialogHeight), room.height()));
    // Qt's own dialog (where the desktop offers none) gives its columns fixed widths that cut
    // sizes and dates short; the name column takes what the others leave.
    if (auto* details = dialog.findChild<QTreeView*>("treeView")) {
        QHeaderView* header = details->header();
        // A stretched last section would compete with the name column for the spare width.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        // Must follow the call for all columns, which would otherwise set column 0 back to the
        // width of its contents.
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
}

QStringList QtDialogProvider::OpenImageFiles(QWidget* parent, const QStringList& filters) {
    return OpenFiles(parent, filters, QFileDialog::ExistingFiles, DialogPlace::Images);
}

// Uses the MarkPicture place, so choosing a watermark does not move the folder where Add Images
// opens.
QString QtDialogProvider::OpenImageFile(QWidget* parent, const QStringList& filters) {
    const QStringList files = OpenFiles(parent, filters, QFileDialog::ExistingFile, DialogPlace::MarkPicture);
    return files.isEmpty() ? QString() : files.front();
}

bool QtDialogProvider::PickFont(QWidget* parent, QFont& font) {
    bool ok = false;
    QFont chosen = QFontDialog::getFont(&ok, font, parent);
    // `font` is written only on OK, which leaves the caller's font untouched on Cancel.
    if (ok) font = chosen;
    return ok;
}

QString QtDialogProvider::PickFolder(QWidget* parent, const QString& start, DialogPlace place) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    PrepareFileDialog(dialog, place, start);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QString chosen = dialog.selectedFiles().front();
    // The output folder opens on itself next time; a folder of pictures opens among its
    // siblings, where the next one to add usually is.
    RememberDialogFolder(place, place == DialogPlace::OutputFolder ? chosen : QFileInfo(chosen).absolutePath());
    return chosen;
}

QString QtDialogProvider::PickPictureFolder(QWidget* parent, const QString& start, bool& withSubfolders) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Qt's own dialog, which takes the check box; a desktop's dialog would not show it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Comes after the options: Qt wants DontUseNativeDialog set before other properties, and the
    // column setup needs the view of Qt's own dialog.
    PrepareFileDialog(dialog, DialogPlace::Images, start);
    // Below the dialog's own rows, where its widget layout leaves room.
    auto* subfolders = new QCheckBox(LangTextOr(9000, 9040, "Include the pictures of its &sub-folders"), &dialog);
    subfolders->setObjectName("includeSubfoldersBox");
    subfolders->setChecked(withSubfolders);
    // rowCount() is the first row below the existing ones, and the span of -1 stretches the box to
    // the last column.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) grid->addWidget(subfolders, grid->rowCount(), 0, 1, -1);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QString chosen = dialog.selectedFiles().front();
    // Stores the parent: after choosing /photos/trip the next dialog opens in /photos.
    // OpenImageFiles shares this remembered folder.
    RememberDialogFolder(DialogPlace::Images, QFileInfo(chosen).absolutePath());
    // Written only once a folder was accepted, so Cancel keeps the caller's value.
    withSubfolders = subfolders->isChecked();
    return chosen;
}

// Yes is the default button, so Enter confirms; Escape or closing the box answers No and gives
// false.
bool QtDialogProvider::AskYesNo(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, kAppTitle, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

void QtDialogProvider::Inform(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, kAppTitle, text, QMessageBox::Ok);
}

void QtDialogProvider::InformWithAddress(QWidget* parent, const QString& text, const QString& address) {
    QDialog box(parent);
    box.setObjectName("addressMessage");
    box.setWindowTitle(kAppTitle);
    // The widgets are created without a parent. The layout hands them to `box` when they are
    // added, and they are destroyed with it.
    auto* message = new QLabel(text);
    message->setWordWrap(true);
    auto* field = new QLineEdit(address);
    field->setObjectName("addressField");
    field->setReadOnly(true);
    field->setAccessibleName(SpokenName(LangTextOr(9000, 9061, "Address")));
    // Wide enough for the whole address up to a limit: a text of 500 pixels gives 524, one of 700
    // gives 640 and scrolls inside the field.
    field->setMinimumWidth(std::min(field->fontMetrics().horizontalAdvance(address) + 24, 640));
    field->selectAll();
    auto* buttons = new QDialogButtonBox;
    // ActionRole keeps the box open after a click, so the user can copy and go on reading.
    QPushButton* copy = buttons->addButton(LangTextOr(9000, 9060, "&Copy"), QDialogButtonBox::ActionRole);
    copy->setObjectName("copyAddressButton");
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setDefault(true);
    QObject::connect(copy, &QPushButton::clicked, field, [field] {
        QApplication::clipboard()->setText(field->text());
        field->selectAll();
    });
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    auto* layout = new QVBoxLayout(&box);
    layout->addWidget(message);
    layout->addWidget(field);
    layout->addWidget(buttons);
    box.exec();
}

// Both steps go through Dialogs(), so a replaced provider receives the attempt to open as well as
// the message. The call returns false only after the message was closed.
bool OpenOrShowAddress(QWidget* parent, const QString& url, const QString& failure) {
    if (Dialogs().OpenUrl(url)) return true;
    const QUrl parsed(url);
    const QString address = parsed.isLocalFile() ? parsed.toLocalFile() : url;
    Dialogs().InformWithAddress(parent, failure.arg(address), address);
    return false;
}

QString QtDialogProvider::AskText(QWidget* parent, const QString& prompt, const QString& initial) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, kAppTitle, prompt, QLineEdit::Normal, initial, &ok);
    // Accepting an empty field gives the same empty result as Cancel, so callers cannot tell the
    // two apart.
    return ok ? text : QString();
}

void QtDialogProvider::ShowSummary(QWidget* parent, const BatchSummary& summary) {
    CBatchSummaryDialog dialog(summary, parent);
    dialog.exec();
}

void QtDialogProvider::ShowAbout(QWidget* parent) {
    CAboutDialog about(parent);
    about.exec();
}

bool QtDialogProvider::OpenUrl(const QString& url) {
    return LaunchBrowser(url);
}
