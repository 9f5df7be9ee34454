#include "widgets/batchwizard.h"

#include "engine/jobs/convertjob.h"
#include "engine/jobs/rotatejob.h"
#include "engine/jobs/watermarkjob.h"
#include "widgets/dialogs/overwritedialog.h"
#include "widgets/dialogs/progressdialog.h"
#include "widgets/mainwnd/dialogprovider.h"
#include "widgets/pages/batchrotatepage.h"
#include "widgets/pages/formatsizepage.h"
#include "widgets/pages/outputoptionpage.h"
#include "widgets/pages/watermarkpage.h"

#include <QWizard>


QString FailureSummary(const CImageJob& job) {
    QStringList lines;
    for (const FileReport& r : job.Reports()) {
        if (r.outcome == FileReport::Outcome::NotLoaded)
            lines << QString("%1: cannot be read (%2)").arg(QString::fromStdString(r.source), QString::fromStdString(r.reason));
        else if (r.outcome == FileReport::Outcome::StepFailed)
            lines << QString("%1: cannot be processed (%2)").arg(QString::fromStdString(r.source), QString::fromStdString(r.reason));
        else if (r.outcome == FileReport::Outcome::SaveFailed)
            lines << QString("%1: cannot be written as %2 (%3)")
                         .arg(QString::fromStdString(r.source), QString::fromStdString(r.target),
                              QString::fromStdString(r.reason));
    }
    // Files written from damaged data are listed too: the user should look at them.
    QStringList warned;
    for (const FileReport& r : job.Reports())
        if (r.outcome == FileReport::Outcome::Written && !r.warning.empty())
            warned << QString("%1: %2").arg(QString::fromStdString(r.source), QString::fromStdString(r.warning));
    QStringList parts;
    if (!lines.isEmpty()) parts << QString("%1 file(s) did not come out:\n\n%2").arg(lines.size()).arg(lines.join('\n'));
    if (!warned.isEmpty())
        parts << QString("%1 file(s) were written with a warning:\n\n%2").arg(warned.size()).arg(warned.join('\n'));
    return parts.join("\n\n");
}

int RunJobWizard(QWidget* owner, CImageJob& job, const QList<QWizardPage*>& pages) {
    QWizard sheet;
    sheet.setWizardStyle(QWizard::ClassicStyle);
    sheet.setOption(QWizard::NoBackButtonOnStartPage, false);
    sheet.setOption(QWizard::NoCancelButton, false);
    sheet.setObjectName("batchWizard");
    for (QWizardPage* page : pages) sheet.addPage(page);
    sheet.resize(640, 560);
    const int result = sheet.exec();
    if (result != QDialog::Accepted) return result;
    COverwriteReceiver receiver(owner);
    receiver.Attach(job);
    CProgressDialog progress(job, nullptr);
    progress.exec();
    QString summary = FailureSummary(job);
    if (!summary.isEmpty()) Dialogs().Inform(owner, summary);
    return result;
}

void RunConvertWizard(QWidget* owner, const QStringList& files) {
    if (files.isEmpty()) return;
    CConvertJob job;
    for (const QString& f : files) job.m_files.push_back(f.toStdString());
    RunJobWizard(owner, job, {new CFormatSizePage(job.conversion), new COutputOptionPage(job.naming)});
}

void RunWatermarkWizard(QWidget* owner, const QStringList& files, WatermarkSettings& session) {
    if (files.isEmpty()) return;
    CWatermarkJob job;
    for (const QString& f : files) job.m_files.push_back(f.toStdString());
    job.watermark = session;
    RunJobWizard(owner, job,
                 {new CWatermarkPage(job.watermark), new CFormatSizePage(job.conversion), new COutputOptionPage(job.naming)});
    session = job.watermark;
}

void RunRotateWizard(QWidget* owner, const QStringList& files) {
    if (files.isEmpty()) return;
    CRotateJob job;
    for (const QString& f : files) {
        auto entry = std::make_unique<RotateEntry>();
        entry->keepOriginalSize = false;
        entry->backgroundColor = 0x00FFFFFF;
        entry->angle = 0;
        entry->path = f.toStdString();
        job.entries.push_back(std::move(entry));
    }
    RunJobWizard(owner, job,
                 {new CBatchRotatePage(job), new CFormatSizePage(job.conversion), new COutputOptionPage(job.naming)});
}
