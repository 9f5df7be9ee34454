// The frame every batch command follows: make the job from the list, run the wizard of its
// pages (each page edits its part of the job), run the batch behind the progress dialog once
// the wizard is finished, then tell the user which files did not come out.
#pragma once

#include <QList>
#include <QStringList>

#include <map>
#include <string>

class CImageJob;
struct JobPreset;
class QWizard;
class QWizardPage;
class QWidget;
struct WatermarkSettings;

/// Batch Resize and Batch Convert (the same command): format-and-size page, output page.
void RunConvertWizard(QWidget* owner, const QStringList& files, const std::map<std::string, std::string>& subfolders = {});

/// Batch Watermark: watermark page, format-and-size page, output page. The page starts from
/// `session` (empty: from the store) and leaves its edits there, finished or cancelled.
void RunWatermarkWizard(QWidget* owner, const QStringList& files, WatermarkSettings& session,
                        const std::map<std::string, std::string>& subfolders = {});

/// Batch Rotate: rotate page (one entry per file), format-and-size page, output page.
void RunRotateWizard(QWidget* owner, const QStringList& files, const std::map<std::string, std::string>& subfolders = {});

/// A page's text for the wizard's title bar while it is shown (a QString property the page
/// sets when it is initialised); the program's name where a page sets none.
inline constexpr const char* kStepTitleProperty = "stepTitle";

/// Makes `sheet` the wizard every batch shows: its style, buttons, size, and `pages` in order.
void SetUpBatchWizard(QWizard& sheet, const QList<QWizardPage*>& pages);

/// Runs a wizard of `pages` for `job`; when it is finished, runs the batch behind the
/// progress dialog, with the overwrite question asked over `owner`. Returns the wizard's
/// result. Afterwards the summary says what the batch did and lists the files to look at.
int RunJobWizard(QWidget* owner, CImageJob& job, const QList<QWizardPage*>& pages);


/// A wizard page that edits some of a preset's settings. When a preset is picked (on the
/// format page) every such page of the wizard shows its settings; when one is saved each gives
/// its own.
class PresetPage {
public:
    virtual ~PresetPage() = default;
    /// Shows the preset's settings of this page and makes them the page's.
    virtual void TakePreset(const JobPreset& preset) = 0;
    /// Writes the page's settings into `preset`. False when a field is invalid (the
    /// page has said so).
    virtual bool GivePreset(JobPreset& preset) = 0;
};
