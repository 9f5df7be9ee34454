/*
 * Builds one job object per batch command from a list of paths and lends it to a modal wizard. The
 * pages are created without a job argument; the job is instead published through m_pCurrentJob
 * while the sheet runs. The launching function's unique_ptr owns the job, so it outlives the sheet
 * and its reports can still be turned into the failure text after the sheet has closed.
 */
#include "batchwizard.h"

#include "app/converterapp.h"
#include "engine/convertjob.h"
#include "engine/overwritedialog.h"
#include "mainwnd/dialogprovider.h"
#include "rotate/batchrotatepage.h"
#include "rotate/rotatejob.h"
#include "settings/formatsizepage.h"
#include "settings/outputoptionpage.h"
#include "watermark/watermarkjob.h"
#include "watermark/watermarkpage.h"

#include <QWizard>

#include <memory>

// Reports with any other outcome add no line, so lines.size() is the number of failures, not of
// files.
QString FailureSummary(const CImageJob& job) {
    QStringList lines;
    for (const FileReport& r : job.Reports()) {
        if (r.outcome == FileReport::Outcome::NotLoaded)
            lines << QString("%1: cannot be read (%2)").arg(QString::fromStdString(r.source), QString::fromStdString(r.reason));
        else if (r.outcome == FileReport::Outcome::SaveFailed)
            lines << QString("%1: cannot be written as %2 (%3)")
                         .arg(QString::fromStdString(r.source), QString::fromStdString(r.target),
                              QString::fromStdString(r.reason));
    }
    if (lines.isEmpty()) return {};
    // The count goes in first and the joined text last, so a "%1" inside a file name is not taken
    // for a placeholder.
    return QString("%1 file(s) did not come out:\n\n%2").arg(lines.size()).arg(lines.join('\n'));
}

int RunJobWizard(QWidget* owner, CImageJob& job, const QList<QWizardPage*>& pages) {
    CConverterApp* app = CConverterApp::Instance();
    COverwriteReceiver receiver(owner);
    receiver.Attach(job);
    if (app) app->m_pCurrentJob = &job;
    QWizard sheet;
    sheet.setWizardStyle(QWizard::ClassicStyle);
    sheet.setOption(QWizard::NoBackButtonOnStartPage, false);
    sheet.setOption(QWizard::NoCancelButton, false);
    sheet.setObjectName("batchWizard");
    // addPage hands each page to the sheet, which deletes it; callers must pass pages made with
    // new and not keep them.
    for (QWizardPage* page : pages) sheet.addPage(page);
    sheet.resize(640, 560);
    int result = sheet.exec();
    // Cleared before the caller deletes the job, as the pointer would otherwise dangle. The
    // sheet's pages are destroyed later still, on return.
    if (app) app->m_pCurrentJob = nullptr;
    QString summary = FailureSummary(job);
    if (!summary.isEmpty()) Dialogs().Inform(owner, summary);
    return result;
}

void RunConvertWizard(QWidget* owner, const QStringList& files) {
    if (files.isEmpty()) return;
    auto job = std::make_unique<CConvertJob>();
    for (const QString& f : files) job->m_files.push_back(f.toStdString());
    RunJobWizard(owner, *job, {new CFormatSizePage, new COutputOptionPage});
}

void RunWatermarkWizard(QWidget* owner, const QStringList& files) {
    if (files.isEmpty()) return;
    auto job = std::make_unique<CWatermarkJob>();
    for (const QString& f : files) job->m_files.push_back(f.toStdString());
    RunJobWizard(owner, *job, {new CWatermarkPage, new CFormatSizePage, new COutputOptionPage});
}

void RunRotateWizard(QWidget* owner, const QStringList& files) {
    if (files.isEmpty()) return;
    auto job = std::make_unique<CRotateJob>();
    for (const QString& f : files) {
        auto entry = std::make_unique<RotateEntry>();
        entry->keepOriginalSize = false;
        entry->backgroundColor = 0x00FFFFFF;
        entry->angle = 0;
        entry->path = f.toStdString();
        job->entries.push_back(std::move(entry));
    }
    RunJobWizard(owner, *job, {new CBatchRotatePage, new CFormatSizePage, new COutputOptionPage});
}
