// The real modal dialogs.
#include "mainwnd/dialogprovider.h"

#include "app/aboutdialog.h"
#include "app/browserlaunch.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {
// Not owned: whoever sets it must keep the object alive until it is replaced or cleared with null.
DialogProvider* gOverride = nullptr;
} // namespace

// The choice is made at each call, so a reference kept across SetDialogs would still name the
// earlier provider.
DialogProvider& Dialogs() {
    static QtDialogProvider real;
    return gOverride ? *gOverride : real;
}

void SetDialogs(DialogProvider* provider) { gOverride = provider; }

QStringList QtDialogProvider::OpenImageFiles(QWidget* parent, const QStringList& filters) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(filters);
    // front() is undefined on an empty list, hence the test.
    if (!filters.isEmpty()) dialog.selectNameFilter(filters.front());
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

QString QtDialogProvider::PickFolder(QWidget* parent, const QString& start) {
    // Cancelling gives an empty string, which CFolderBrowser::Browse takes as no choice.
    return QFileDialog::getExistingDirectory(parent, QString(), start, QFileDialog::ShowDirsOnly);
}

bool QtDialogProvider::AskYesNo(QWidget* parent, const QString& text) {
    // Yes is the default button; closing the box any other way gives false.
    return QMessageBox::question(parent, kAppTitle, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

void QtDialogProvider::Inform(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, kAppTitle, text, QMessageBox::Ok);
}

void QtDialogProvider::ShowAbout(QWidget* parent) {
    CAboutDialog about(parent);
    about.exec();
}

bool QtDialogProvider::OpenUrl(const QString& url) {
    return LaunchBrowser(url);
}
