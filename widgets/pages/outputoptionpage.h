// SPDX-License-Identifier: GPL-3.0-or-later
// The last wizard page: where the output goes and how it is named, or writing over the
// sources, in the wizard's recipe; its Finish checks and creates the folder, and the batch
// runs once the wizard closes.
#pragma once

#include "engine/filereport.h"
#include "engine/phototags.h"
#include "engine/recipe.h"
#include "widgets/batchwizard.h"

#include <QWizardPage>

#include <map>
#include <optional>
#include <string>
#include <vector>

class COutputPlanner;
class QCheckBox;
class QListWidget;
class QMenu;
class QSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;

/// The folder question, from the language file or built in.
QString FolderQuestion(const QString& folder);
/// Why a name pattern cannot be used, in the page's language; empty when it can.
QString PatternProblemMessage(const std::string& pattern);

class COutputOptionPage : public QWizardPage, public RecipePage {
    Q_OBJECT
public:
    /// The page edits the naming and the extras of `recipe`'s output (the wizard's, which must
    /// outlive it). With `showPlanned` it shows where the recipe's first files would go.
    explicit COutputOptionPage(Recipe& recipe, bool showPlanned = false, QWidget* parent = nullptr);

    /// The page's choices as they stand (not yet in the recipe until the user finishes).
    const OutputSettings& Values() const { return out_; }
    bool ReadControls();

    void initializePage() override;
    bool validatePage() override;
    void ShowRecipe() override;
    bool ReadIntoRecipe() override;
    void StoreChoices(QSettings& store) const override;

    QCheckBox* overwriteBox;
    QLineEdit* folderEdit;
    QPushButton* browseButton;
    QRadioButton* titleRadio;
    QRadioButton* fullNameRadio;
    QRadioButton* sequenceRadio;
    QLineEdit* prefixEdit;
    QLineEdit* digitsEdit;
    QWidget* digitsStepper;
    QRadioButton* patternRadio;
    QLineEdit* patternEdit;
    /// Opens the menu of tokens, each of which it writes into the pattern at the cursor.
    QPushButton* tokenButton;
    QMenu* tokenMenu;
    QSpinBox* startSpin;
    QLabel* patternMessage;
    QLineEdit* sampleEdit;
    QLabel* warningLabel;
    QPushButton* moreButton;
    QListWidget* plannedList;
    QLabel* existingLabel;
    /// Beside More options: what it has switched on (the sources' dates, the Trash, existing
    /// outputs skipped), else that it holds them; a choice from an earlier run is not hidden.
    QLabel* extrasLabel;
    /// The planned list: the batch's dry run, from the controls as they are (also mid-edit),
    /// worked out off the GUI thread; the list shows it when it is done. Typing refreshes it
    /// once the keys pause; a click, a preset and showing the page at once.
    void UpdatePlannedNames();
    /// Whether the planned list shows the latest plan (none is under way).
    bool PlanShown() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyNamingOption(int option);
    void ApplyOverwriteRule();
    void UpdateSample();
    void StepDigits(int delta);
    void ShowState();
    /// The pattern as typed: its message, the sample, and the planned names once keys pause.
    void PatternEdited();
    void ShowPatternMessage();
    void ShowExtras();
    /// False, having said why, when the page names by a pattern that cannot be used.
    bool PatternUsable();
    /// The texts of the pattern's controls that no label gives, in the page's language.
    void NamePatternControls();
    /// Where the file at `index` goes under `planner` (a pattern's tags and the size from its
    /// header, read once a page).
    std::string PlannedTarget(const Recipe& planner, int index);

    /// The page's choices into the recipe's output (its other choices stay).
    void GiveTo(OutputSettings& output) const;
    void ShowPlanned(const std::vector<FileReport>& reports, int files);

    Recipe& recipe_;
    const bool showPlanned_;
    OutputSettings out_;
    QTimer* plannedTimer_ = nullptr;
    COutputPlanner* planner_ = nullptr;
    bool sampleReady_ = false;
    /// What a pattern read of the files: their tags and their headers' facts (none: not read).
    std::map<std::string, PhotoTags> tagsRead_;
    std::map<std::string, std::optional<PictureFacts>> headersRead_;
    bool initialised_ = false;
};
