// SPDX-License-Identifier: GPL-3.0-or-later
// The frame every batch command follows: make the recipe from the list and the settings store
// (read once), run the wizard of its pages (each page edits its part of the recipe), write the
// pages' choices to the store once the wizard is finished, run the batch behind the progress
// dialog, then tell the user which files did not come out.
#pragma once

#include <QList>
#include <QSize>
#include <QStringList>

#include <map>
#include <string>
#include <vector>

class CImageJob;
class QSettings;
class QWizard;
class QWizardPage;
class QWidget;
struct WatermarkSettings;

/// Batch Convert: format-and-size page, output page, as the store left them.
void RunConvertWizard(QWidget* owner, const QStringList& files, const std::map<std::string, std::string>& subfolders = {});
/// Batch Resize: the same wizard, opened with "Resize the images" ticked whatever the last
/// conversion stored (a command named after resizing must not write full-size copies).
void RunResizeWizard(QWidget* owner, const QStringList& files, const std::map<std::string, std::string>& subfolders = {});
/// The file manager's hand-off: the list of the handed-over files (`listing`, one a line),
/// then the resize wizard's pages, with the overwrite question asked over the wizard.
void RunHandOffWizard(const std::vector<std::string>& files, const QString& listing);

/// Batch Watermark: watermark page, format-and-size page, output page. The page starts from
/// `session` (never edited, i.e. without a font: from the store) and leaves its edits there,
/// finished or cancelled.
void RunWatermarkWizard(QWidget* owner, const QStringList& files, WatermarkSettings& session,
                        const std::map<std::string, std::string>& subfolders = {});

/// Batch Rotate: rotate page (one entry per file), format-and-size page, output page.
void RunRotateWizard(QWidget* owner, const QStringList& files, const std::map<std::string, std::string>& subfolders = {});

/// Batch Recipe: the steps page (the chain, with a preview on the listed pictures), the
/// format page (the format only), the output page. The preview starts on `files[shown]`.
void RunRecipeWizard(QWidget* owner, const QStringList& files, const std::map<std::string, std::string>& subfolders = {},
                     int shown = 0);

/// A page's text for the wizard's title bar while it is shown (a QString property the page
/// sets when it is initialised); the program's name where a page sets none.
inline constexpr const char* kStepTitleProperty = "stepTitle";

/// Makes `sheet` the wizard every batch shows: its style, buttons, size, and `pages` in order.
void SetUpBatchWizard(QWizard& sheet, const QList<QWizardPage*>& pages);

/// Runs a wizard of `pages`, which edit `job`'s recipe (read from the store by the caller);
/// when it is finished, writes each page's choices to the store and runs the batch behind the
/// progress dialog, with the overwrite question asked over `owner`. Returns the wizard's
/// result. Afterwards the summary says what the batch did and lists the files to look at.
/// A valid `size` is the wizard's own, within the screen.
int RunJobWizard(QWidget* owner, CImageJob& job, const QList<QWizardPage*>& pages, QSize size = {});

/// The size a batch wizard opens at: `wanted` (none: the usual one) and at least as high as
/// the output page with its planned list needs, within `room` (the screen's free area, a
/// margin kept for the window's frame), never below `least` (the pages' own minimum).
QSize BatchWizardSize(QSize wanted, QSize room, QSize least);

/// A wizard page that edits a part of the wizard's recipe.
class RecipePage {
public:
    virtual ~RecipePage() = default;
    /// Shows the recipe's values of this page again (a preset was picked). A page not shown
    /// yet shows them when it is.
    virtual void ShowRecipe() = 0;
    /// Writes the page's controls into the recipe. False when a field is invalid (the page has
    /// said so); the recipe is then as it was.
    virtual bool ReadIntoRecipe() = 0;
    /// Writes the page's part of the recipe into the store (when the wizard is finished).
    virtual void StoreChoices(QSettings& store) const = 0;
};
