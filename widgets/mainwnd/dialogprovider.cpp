// The real modal dialogs.
#include "widgets/mainwnd/dialogprovider.h"

#include "widgets/dialogs/batchsummarydialog.h"

#include "widgets/dialogs/aboutdialog.h"
#include "widgets/browserlaunch.h"
#include "widgets/translate.h"

#include "imaging/formattable.h"

#include <QFileDialog>
#include <QFont>
#include <QFontDialog>
#include <QMessageBox>

namespace {
DialogProvider* gOverride = nullptr;
} // namespace

DialogProvider& Dialogs() {
    static QtDialogProvider real;
    return gOverride ? *gOverride : real;
}

void SetDialogs(DialogProvider* provider) { gOverride = provider; }

QStringList ImageNameFilters() {
    QStringList filters;
    for (const auto& entry : imaging::InputFileFilter()) {
        QStringList masks;
        for (const QString& mask : QString::fromStdString(entry.pattern).split(';', Qt::SkipEmptyParts)) {
            if (mask == QLatin1String("*.*")) {
                masks << "*";
                continue;
            }
            masks << mask;
            if (mask.toUpper() != mask) masks << mask.toUpper();
        }
        filters << QString("%1 (%2)").arg(FormatDescription(entry.description), masks.join(' '));
    }
    return filters;
}

QStringList QtDialogProvider::OpenImageFiles(QWidget* parent, const QStringList& filters) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) dialog.selectNameFilter(filters.front());
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

QString QtDialogProvider::OpenImageFile(QWidget* parent, const QStringList& filters) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) dialog.selectNameFilter(filters.front());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

bool QtDialogProvider::PickFont(QWidget* parent, QFont& font) {
    bool ok = false;
    QFont chosen = QFontDialog::getFont(&ok, font, parent);
    if (ok) font = chosen;
    return ok;
}

QString QtDialogProvider::PickFolder(QWidget* parent, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, QString(), start, QFileDialog::ShowDirsOnly);
}

bool QtDialogProvider::AskYesNo(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, kAppTitle, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}

void QtDialogProvider::Inform(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, kAppTitle, text, QMessageBox::Ok);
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
