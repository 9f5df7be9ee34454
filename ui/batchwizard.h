// The frame every batch command follows: create the job from the list, publish it, run the
// wizard of its pages, then tell the user which files did not come out, and delete the job.
#pragma once

#include <QList>
#include <QStringList>

class CImageJob;
class QWizard;
class QWizardPage;
class QWidget;

/// Batch Resize and Batch Convert (the same command): format-and-size page, output page.
void RunConvertWizard(QWidget* owner, const QStringList& files);

/// Batch Watermark: watermark page, format-and-size page, output page.
void RunWatermarkWizard(QWidget* owner, const QStringList& files);

/// Batch Rotate: rotate page (one entry per file), format-and-size page, output page.
void RunRotateWizard(QWidget* owner, const QStringList& files);

/// Runs a wizard of `pages` for `job` (published as the current job meanwhile); the
/// overwrite question is asked over `owner`. Returns the wizard's result. Any file that could
/// not be read or written is listed in one message afterwards.
int RunJobWizard(QWidget* owner, CImageJob& job, const QList<QWizardPage*>& pages);

/// The message listing the files of a finished job that did not come out, or empty.
QString FailureSummary(const CImageJob& job);
