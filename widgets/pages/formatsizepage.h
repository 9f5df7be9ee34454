// SPDX-License-Identifier: GPL-3.0-or-later
// The wizard page that chooses the output format with its codec options, whether and how
// images are resized, and the interpolation: it edits the output and the size step of the
// wizard's recipe, and the preset row above it fills every page of the wizard.
#pragma once

#include "engine/recipe.h"
#include "engine/sizestep.h"
#include "widgets/batchwizard.h"

#include <QWizardPage>

class CColorButton;
class QCheckBox;
class QDoubleSpinBox;
class QRadioButton;
class QSpinBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

/// What the page shows and edits before it goes into the recipe.
struct FormatPageValues {
    OutputSettings output; ///< the format row, the writers' options, the size target, sRGB
    ResizeOptions size;
    bool resize = false; ///< the size step is on
    bool orient = true;  ///< the turn upright is on

    /// The values of a recipe, and back into one (the output's other choices stay).
    static FormatPageValues Of(const Recipe& recipe);
    void GiveTo(Recipe& recipe) const;
};

class CFormatSizePage : public QWizardPage, public RecipePage {
    Q_OBJECT
public:
    /// The page edits `recipe` (the wizard's, which must outlive it): its output's format
    /// choices, its size step and its turn upright. For a chain of steps (a process recipe)
    /// only the format: the size and the turn upright are steps of the chain.
    explicit CFormatSizePage(Recipe& recipe, QWidget* parent = nullptr);

    const FormatPageValues& Values() const { return values_; }
    /// The writers' options the codec dialogs edit.
    const imaging::CodecOptions& Codec() const { return values_.output.codec; }
    /// Reads every control into the state in the page's order, stopping at the first invalid
    /// field (its prompt is shown). True when all were valid.
    bool ReadControls();
    /// The output format row chosen (imaging::kSourceFormatRow for the source's own), -1 for
    /// none; and choosing one (a row the list does not hold leaves none chosen). The list
    /// offers "Same as the source" first and the rows in imaging::OutputRowsOffered's order,
    /// so a place in the list is not a row number.
    int SelectedFormatRow() const;
    void SelectFormatRow(int row);

    void initializePage() override;
    bool validatePage() override;
    void ShowRecipe() override;
    bool ReadIntoRecipe() override;
    void StoreChoices(QSettings& store) const override;

    /// Fills the wizard's recipe from a preset and shows it on every page. A damaged preset
    /// leaves the recipe as it was, and the user is told.
    void ApplyPreset(const QString& name);
    /// Asks a name and keeps the whole job as a preset under it. False when nothing was saved.
    bool SaveCurrentAsPreset();
    bool RenameCurrentPreset();
    bool DeleteCurrentPreset();

    // controls, for the wizard frame and the tests
    QComboBox* presetCombo;
    QPushButton* savePresetButton;
    QPushButton* renamePresetButton;
    QPushButton* deletePresetButton;
    QComboBox* formatCombo;
    QPushButton* optionsButton;
    QComboBox* interpolationCombo;
    QCheckBox* resizeBox;
    QCheckBox* backgroundBox;
    CColorButton* colorButton;
    QLabel* widthLabel;
    QLineEdit* widthEdit;
    QLabel* heightLabel;
    QLineEdit* heightEdit;
    // Which rule sizes a picture: one of four.
    QRadioButton* byWidthBox;
    QRadioButton* byHeightBox;
    QCheckBox* keepAspectBox;
    QCheckBox* autoOrientBox;
    QCheckBox* srgbBox;
    QRadioButton* longEdgeBox;
    QRadioButton* percentRadio;
    QDoubleSpinBox* percentSpin;
    QCheckBox* shrinkOnlyBox;
    QSpinBox* maxSizeSpin;
    QLabel* maxSizeLabel;

private:
    void ShowState();
    void ShowSideRule();
    /// Makes the rule `rule` (one of the four radio buttons) the one that sizes.
    void ChooseSideRule(QRadioButton* rule);
    void ApplySizeGroupRule(bool resizing);
    void ApplyBackgroundRule();
    void ApplyFormatRule();
    void OpenCodecOptions();
    /// Reads the controls into the state as Next does; false on an invalid field.
    bool ReadPage();
    /// Lists the presets, with `selected` chosen (none for empty).
    void FillPresetCombo(const QString& selected);
    QString SelectedPreset() const;
    /// Asks a preset's name (trimmed); empty on Cancel or after saying why a name is refused.
    QString AskPresetName(const QString& initial);
    void ApplyPresetRule();
    /// Puts the state and codec options in the controls, with the rules that follow them.
    void ShowWholeState();

    Recipe& recipe_;
    FormatPageValues values_;
    bool initialised_ = false;
};
