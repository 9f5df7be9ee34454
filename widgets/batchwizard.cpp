/*
 * Each launching function keeps its job on the stack and gives the pages references into it, so
 * their edits land in the job directly. RunJobWizard shows the sheet, and once it is accepted
 * reads the worker count from the store, runs the progress dialog on the same job and summarises
 * it. The sheet owns the pages and dies inside RunJobWizard, before the job does, so the
 * references stay valid.
 */
#include "widgets/batchwizard.h"

#include "settings/settingsroot.h"
#include "settings/store.h"

#include "engine/jobs/convertjob.h"
#include "engine/jobs/rotatejob.h"
#include "engine/jobs/watermarkjob.h"
#include "widgets/dialogs/batchsummarydialog.h"
#include "widgets/dialogs/overwritedialog.h"
#include "widgets/dialogs/progressdialog.h"
#include "widgets/mainwnd/dialogprovider.h"
#include "widgets/pages/batchrotatepage.h"
#include "widgets/pages/formatsizepage.h"
#include "widgets/pages/outputoptionpage.h"
#include "widgets/pages/watermarkpage.h"

#include <QElapsedTimer>
#include <QWizard>


void SetUpBatchWizard(QWizard& sheet, const QList<QWizardPage*>& pages) {
    sheet.setWizardStyle(QWizard::ClassicStyle);
    sheet.setOption(QWizard::NoBackButtonOnStartPage, false);
    sheet.setOption(QWizard::NoCancelButton, false);
    sheet.setObjectName("batchWizard");
    sheet.setWindowTitle(kAppTitle);
    for (QWizardPage* page : pages) sheet.addPage(page);
    // The title names the step shown, going forward or back.
    QObject::connect(&sheet, &QWizard::currentIdChanged, &sheet, [&sheet] {
        const QWizardPage* page = sheet.currentPage();
        const QString title = page ? page->property(kStepTitleProperty).toString() : QString();
        sheet.setWindowTitle(title.isEmpty() ? QString(kAppTitle) : title);
    });
    sheet.resize(640, 560);
}

int RunJobWizard(QWidget* owner, CImageJob& job, const QList<QWizardPage*>& pages) {
    QWizard sheet;
    SetUpBatchWizard(sheet, pages);
    const int result = sheet.exec();
    // A cancelled wizard leaves here, so no batch runs and no summary is shown.
    if (result != QDialog::Accepted) return result;
    {
        // As the output page left it in the store (More options).
        auto store = settingsroot::Open();
        // The enclosing scope lets go of this store handle before the batch starts.
        OutputOptionState output;
        output.Load(*store);
        job.m_workers = output.workers;
    }
    // Declared before the progress dialog and therefore destroyed after it, so the receiver is
    // there for the whole run.
    COverwriteReceiver receiver(owner);
    receiver.Attach(job);
    CProgressDialog progress(job, nullptr);
    // Started after the wizard closes, so the time spent on the pages is not counted; 2500 ms
    // reach the summary as 2.5 seconds.
    QElapsedTimer clock;
    clock.start();
    progress.exec();
    Dialogs().ShowSummary(owner, SummarizeBatch(job, clock.elapsed() / 1000.0));
    return result;
}

void RunConvertWizard(QWidget* owner, const QStringList& files, const std::map<std::string, std::string>& subfolders) {
    if (files.isEmpty()) return;
    CConvertJob job;
    for (const QString& f : files) job.m_files.push_back(f.toStdString());
    job.m_subfolders = subfolders;
    RunJobWizard(owner, job, {new CFormatSizePage(job.conversion), new COutputOptionPage(job.naming, &job)});
}

void RunWatermarkWizard(QWidget* owner, const QStringList& files, WatermarkSettings& session,
                        const std::map<std::string, std::string>& subfolders) {
    if (files.isEmpty()) return;
    CWatermarkJob job;
    for (const QString& f : files) job.m_files.push_back(f.toStdString());
    job.watermark = session;
    job.m_subfolders = subfolders;
    RunJobWizard(owner, job,
                 {new CWatermarkPage(job.watermark), new CFormatSizePage(job.conversion), new COutputOptionPage(job.naming, &job)});
    // Copied back whatever the wizard returned, which is how a cancelled run keeps its edits. With
    // an empty file list the early return leaves `session` untouched.
    session = job.watermark;
}

void RunRotateWizard(QWidget* owner, const QStringList& files, const std::map<std::string, std::string>& subfolders) {
    if (files.isEmpty()) return;
    CRotateJob job;
    for (const QString& f : files) {
        // One entry per file, so each file can hold its own angle; they start unrotated on white.
        auto entry = std::make_unique<RotateEntry>();
        entry->keepOriginalSize = false;
        entry->backgroundColor = 0x00FFFFFF;
        entry->angle = 0;
        entry->path = f.toStdString();
        job.entries.push_back(std::move(entry));
    }
    job.m_subfolders = subfolders;
    RunJobWizard(owner, job,
                 {new CBatchRotatePage(job), new CFormatSizePage(job.conversion), new COutputOptionPage(job.naming, &job)});
}
