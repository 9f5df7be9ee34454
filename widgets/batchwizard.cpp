// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/batchwizard.h"

#include "settings/settingsroot.h"
#include "settings/store.h"

#include "engine/imagejob.h"
#include "engine/steps/resizestep.h"
#include "engine/steps/rotatestep.h"
#include "engine/steps/watermarkstep.h"
#include "widgets/dialogs/addingfilesdialog.h"
#include "widgets/dialogs/batchsummarydialog.h"
#include "widgets/dialogs/overwritedialog.h"
#include "widgets/dialogs/progressdialog.h"
#include "widgets/mainwnd/dialogprovider.h"
#include "widgets/pages/batchrotatepage.h"
#include "widgets/pages/formatsizepage.h"
#include "widgets/pages/outputoptionpage.h"
#include "widgets/pages/recipepreview.h"
#include "widgets/pages/stepspage.h"
#include "widgets/pages/watermarkpage.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWizard>

namespace {

/// A recipe of `kind`'s template for the listed files, with everything the store keeps.
Recipe StoredRecipe(Recipe recipe, const QStringList& files, const std::map<std::string, std::string>& subfolders) {
    for (const QString& f : files) recipe.files.push_back(f.toStdString());
    recipe.subfolders = subfolders;
    auto store = settingsroot::Open();
    LoadStoredRecipe(*store, recipe);
    return recipe;
}

} // namespace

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

QSize BatchWizardSize(QSize wanted, QSize room, QSize least) {
    // The output page's rows, its wrapped notes and a planned list of a few rows take this
    // much in either language (Chinese lines are the taller); its minimum size does not count
    // the wrapped notes' lines.
    const QSize usual(720, 640);
    const QSize size = wanted.isValid() ? wanted.expandedTo(QSize(0, usual.height())) : usual;
    // Never beyond the screen (a 1024 x 700 one with its panel).
    return (room.isValid() ? size.boundedTo(room - QSize(24, 40)) : size).expandedTo(least);
}

int RunJobWizard(QWidget* owner, CImageJob& job, const QList<QWizardPage*>& pages, QSize size) {
    QWizard sheet;
    SetUpBatchWizard(sheet, pages);
    const QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    sheet.resize(BatchWizardSize(size, screen ? screen->availableSize() : QSize(), sheet.minimumSizeHint()));
    const int result = sheet.exec();
    if (result != QDialog::Accepted) return result;
    {
        // The pages' choices, once, now that the user has finished.
        auto store = settingsroot::Open();
        for (QWizardPage* page : pages)
            if (auto* edits = dynamic_cast<RecipePage*>(page)) edits->StoreChoices(*store);
        store->sync();
    }
    COverwriteReceiver receiver(owner);
    receiver.Attach(job);
    CProgressDialog progress(job, nullptr);
    QElapsedTimer clock;
    clock.start();
    progress.exec();
    Dialogs().ShowSummary(owner, SummarizeBatch(job, clock.elapsed() / 1000.0));
    return result;
}

void RunConvertWizard(QWidget* owner, const QStringList& files, const std::map<std::string, std::string>& subfolders) {
    if (files.isEmpty()) return;
    CImageJob job(StoredRecipe(ConvertRecipe(), files, subfolders));
    RunJobWizard(owner, job, {new CFormatSizePage(job.recipe), new COutputOptionPage(job.recipe, true)});
}

void RunResizeWizard(QWidget* owner, const QStringList& files, const std::map<std::string, std::string>& subfolders) {
    if (files.isEmpty()) return;
    CImageJob job(StoredRecipe(ConvertRecipe(), files, subfolders));
    job.recipe.SetOn(ResizeStep::kType, true);
    RunJobWizard(owner, job, {new CFormatSizePage(job.recipe), new COutputOptionPage(job.recipe, true)});
}

void RunHandOffWizard(const std::vector<std::string>& files, const QString& listing) {
    QStringList paths;
    for (const std::string& f : files) paths << QString::fromStdString(f);
    // The job exists even with no file accepted: the wizard then runs on an empty list.
    CImageJob job(StoredRecipe(ConvertRecipe(), paths, {}));
    job.recipe.SetOn(ResizeStep::kType, true);
    RunJobWizard(nullptr, job,
                 {new CAddingFilesDialog(listing), new CFormatSizePage(job.recipe), new COutputOptionPage(job.recipe, true)});
}

void RunWatermarkWizard(QWidget* owner, const QStringList& files, WatermarkSettings& session,
                        const std::map<std::string, std::string>& subfolders) {
    if (files.isEmpty()) return;
    CImageJob job(StoredRecipe(WatermarkRecipe(), files, subfolders));
    WatermarkStep& mark = *job.recipe.Find<WatermarkStep>();
    // Edits of an earlier wizard of this session stand over the stored ones.
    if (!session.font.faceName.empty()) static_cast<WatermarkSettings&>(mark) = session;
    auto* page = new CWatermarkPage(mark);
    page->ShowPicture(files.first()); // the marks on the user's own photo
    RunJobWizard(owner, job, {page, new CFormatSizePage(job.recipe), new COutputOptionPage(job.recipe, true)});
    session = mark;
}

void RunRotateWizard(QWidget* owner, const QStringList& files, const std::map<std::string, std::string>& subfolders) {
    if (files.isEmpty()) return;
    CImageJob job(StoredRecipe(RotateRecipe(), files, subfolders));
    // Every picture starts unturned, with its own entry; the page sets them.
    RotateStep& rotate = *job.recipe.Find<RotateStep>();
    rotate.applyToAll = false;
    rotate.common = RotateEntry{};
    rotate.entries.clear();
    for (const QString& f : files) rotate.entries.push_back(RotateEntry{false, 0x00FFFFFF, 0.0f, f.toStdString()});
    RunJobWizard(owner, job,
                 {new CBatchRotatePage(rotate), new CFormatSizePage(job.recipe), new COutputOptionPage(job.recipe, true)},
                 QSize(900, 600));
}

void RunRecipeWizard(QWidget* owner, const QStringList& files, const std::map<std::string, std::string>& subfolders,
                     int shown) {
    if (files.isEmpty()) return;
    CImageJob job(StoredRecipe(ProcessRecipe(), files, subfolders));
    auto* steps = new CStepsPage(job.recipe);
    steps->preview->ShowIndex(shown);
    const QList<QWizardPage*> pages{steps, new CFormatSizePage(job.recipe), new COutputOptionPage(job.recipe, true)};
    RunJobWizard(owner, job, pages, QSize(960, 660));
}
