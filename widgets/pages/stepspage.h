// SPDX-License-Identifier: GPL-3.0-or-later
// The first page of the recipe wizard: the chain of steps as a list (added from every step the
// engine offers, removed, moved, switched off without losing its options), the chosen step's
// options built from its field table, and the chain's result on a listed picture.
#pragma once

#include "widgets/batchwizard.h"

#include <QWizardPage>

class CRecipePreview;
class CStepDrag;
class CStepEditor;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QTimer;
class Recipe;
struct StepType;

class CStepsPage : public QWizardPage, public RecipePage {
    Q_OBJECT
public:
    /// The page edits the chain of `recipe` (the wizard's, which must outlive it).
    explicit CStepsPage(Recipe& recipe, QWidget* parent = nullptr);

    void initializePage() override;
    bool validatePage() override;
    void ShowRecipe() override;
    bool ReadIntoRecipe() override { return true; } // every control edits the recipe at once
    void StoreChoices(QSettings& store) const override;

    /// The chain's editing, as the buttons and the menu do it (for tests and the keyboard).
    void AddStep(const StepType& type);
    void RemoveCurrent();
    void MoveCurrent(int by);
    /// The step shown in the editor: its place in the chain, or -1.
    int CurrentStep() const;
    void SelectStep(int place);

    QListWidget* list;
    QPushButton* addButton;
    QMenu* addMenu;
    QPushButton* removeButton;
    QPushButton* upButton;
    QPushButton* downButton;
    CStepEditor* editor;
    QLabel* editorHeading;
    /// How the shown step is placed on the preview, for the steps that are.
    QLabel* dragHint;
    CStepDrag* drag;
    CRecipePreview* preview;

private:
    void FillList(int select);
    void ShowCurrent();
    void ApplyButtonRules();
    /// The preview follows the recipe once the edits pause.
    void RecipeChanged();

    Recipe& recipe_;
    QTimer* previewTimer_;
    bool filling_ = false;
};

/// A step's name as the page shows it, in the language in use.
QString StepTitle(const StepType& type);
