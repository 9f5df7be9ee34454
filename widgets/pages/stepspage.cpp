// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/pages/stepspage.h"

#include "engine/recipe.h"
#include "engine/steps/steplist.h"
#include "settings/store.h"
#include "widgets/controls/stepeditor.h"
#include "widgets/pages/recipepreview.h"
#include "widgets/pages/stepdrag.h"
#include "widgets/translate.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

// Lets the user build a recipe's chain of steps, keeping the list, the option editor and the
// preview in line with the one Recipe the page refers to. List rows and recipe steps share their
// order, so a row number serves as an index into the chain. Adding, removing and moving change the
// recipe first, then rebuild the list through FillList, which selects a row and shows its step.
// Edits end in RecipeChanged, whose timer hands the recipe to the preview after a pause, while
// opening the page or showing another recipe updates the preview at once.
QString StepTitle(const StepType& type) { return LangTextOr(type.titleSection, type.titleKey, type.title); }

// The widgets are made first, then laid out, then connected. The preview has to exist before the
// CStepDrag, whose constructor connects to the preview's panes.
CStepsPage::CStepsPage(Recipe& recipe, QWidget* parent) : QWizardPage(parent), recipe_(recipe) {
    auto* listLabel = new QLabel(LangTextOr(3000, 3510, "&Steps, in the order they run:"));
    list = new QListWidget;
    list->setObjectName("stepsList");
    list->setAccessibleName(LangTextOr(3000, 3517, "Steps"));
    listLabel->setBuddy(list);
    addButton = new QPushButton(LangTextOr(3000, 3511, "&Add step"));
    addMenu = new QMenu(addButton);
    // The type's pointer is copied into the action, so the entries StepTypes gives must live as
    // long as the menu.
    for (const StepType* type : StepTypes())
        addMenu->addAction(StepTitle(*type), this, [this, type] { AddStep(*type); });
    // Opened beside the button, not as the button's own menu: that one would hold whoever
    // pressed the button (an assistive tool too) until it closes.
    connect(addButton, &QPushButton::clicked, this,
            [this] { addMenu->popup(addButton->mapToGlobal(QPoint(0, addButton->height()))); });
    removeButton = new QPushButton(LangTextOr(3000, 3512, "&Remove"));
    upButton = new QPushButton(LangTextOr(3000, 3513, "Move &up"));
    downButton = new QPushButton(LangTextOr(3000, 3514, "Move &down"));
    // Said without their keys' marks, in every language alike.
    for (QPushButton* b : {addButton, removeButton, upButton, downButton}) b->setAccessibleName(SpokenName(b->text()));
    editorHeading = new QLabel;
    editorHeading->setObjectName("stepHeading");
    QFont bold = editorHeading->font();
    bold.setBold(true);
    editorHeading->setFont(bold);
    dragHint = new QLabel;
    dragHint->setWordWrap(true);
    dragHint->hide();
    editor = new CStepEditor;
    auto* scroll = new QScrollArea;
    scroll->setWidget(editor);
    // Lets the editor follow the width of the scroll area instead of keeping its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    preview = new CRecipePreview;

    auto* buttons = new QGridLayout;
    buttons->addWidget(addButton, 0, 0);
    buttons->addWidget(removeButton, 0, 1);
    buttons->addWidget(upButton, 1, 0);
    buttons->addWidget(downButton, 1, 1);
    auto* left = new QVBoxLayout;
    left->addWidget(listLabel);
    left->addWidget(list, 1);
    left->addLayout(buttons);
    auto* right = new QVBoxLayout;
    right->addWidget(editorHeading);
    right->addWidget(dragHint);
    right->addWidget(scroll, 1);
    auto* top = new QHBoxLayout;
    top->addLayout(left, 2);
    top->addLayout(right, 3);
    // The user shares the height between the options and the preview.
    auto* chain = new QWidget;
    chain->setLayout(top);
    top->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(chain);
    split->addWidget(preview);
    split->setChildrenCollapsible(false);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split);

    previewTimer_ = new QTimer(this);
    // Single shot with a restart at each edit: edits at 0, 100 and 150 ms lead to one update at
    // about 350 ms, not three.
    previewTimer_->setSingleShot(true);
    previewTimer_->setInterval(200);
    connect(previewTimer_, &QTimer::timeout, this, [this] { preview->SetRecipe(recipe_); });
    connect(list, &QListWidget::currentRowChanged, this, [this] {
        if (!filling_) ShowCurrent();
    });
    // A row selected without moving the current one (as assistive tools select) is the step
    // shown too.
    connect(list, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> chosen = list->selectedItems();
        // Only a row that differs is made current; that change then reaches ShowCurrent through
        // the connection above.
        if (!filling_ && !chosen.isEmpty() && list->row(chosen.first()) != list->currentRow())
            list->setCurrentRow(list->row(chosen.first()));
    });
    // The check box of a row switches its step on or off; its options stay.
    connect(list, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (filling_) return;
        const int place = list->row(item);
        // The row is checked against the chain before it is used as an index.
        if (place < 0 || place >= int(recipe_.steps.size())) return;
        recipe_.steps[size_t(place)].on = item->checkState() == Qt::Checked;
        RecipeChanged();
    });
    connect(removeButton, &QPushButton::clicked, this, &CStepsPage::RemoveCurrent);
    connect(upButton, &QPushButton::clicked, this, [this] { MoveCurrent(-1); });
    connect(downButton, &QPushButton::clicked, this, [this] { MoveCurrent(1); });
    connect(editor, &CStepEditor::edited, this, &CStepsPage::RecipeChanged);
    // The step is looked up afresh at each call and never kept, because adding, removing or
    // selecting changes which step is current. With no row selected the drag gets null and does
    // nothing.
    drag = new CStepDrag(
        preview,
        [this]() -> std::pair<Step*, int> {
            const int place = CurrentStep();
            if (place < 0 || place >= int(recipe_.steps.size())) return {nullptr, -1};
            return {recipe_.steps[size_t(place)].step.get(), place};
        },
        this);
    // A drag writes into the step directly, behind the editor's back, so the editor has to reread
    // its fields before the preview is scheduled.
    connect(drag, &CStepDrag::edited, this, [this] {
        editor->Refresh();
        RecipeChanged();
    });
}

int CStepsPage::CurrentStep() const { return list->currentRow(); }

void CStepsPage::SelectStep(int place) { list->setCurrentRow(place); }

void CStepsPage::FillList(int select) {
    // Setting an item's flags already reports a change, at a moment when its box is still
    // unchecked. Without this guard the itemChanged handler would write that into the recipe and
    // switch the step off before its state was read.
    filling_ = true;
    list->clear();
    for (const RecipeStep& s : recipe_.steps) {
        auto* item = new QListWidgetItem(StepTitle(s.step->Type()), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(s.on ? Qt::Checked : Qt::Unchecked);
    }
    filling_ = false;
    // With an empty chain this selects row -1, which means no step. The flag is cleared before, so
    // the selection is handled as a user's would be.
    list->setCurrentRow(std::min(select, list->count() - 1));
    // Called directly as well, since selecting a row that is already current sends no signal and
    // the editor would keep showing the former step.
    ShowCurrent();
}

void CStepsPage::ShowCurrent() {
    const int place = CurrentStep();
    // Stays null when no row is current, which the editor, the heading and the hint below all have
    // to cope with.
    Step* step = place >= 0 && place < int(recipe_.steps.size()) ? recipe_.steps[size_t(place)].step.get() : nullptr;
    editor->ShowStep(step);
    editorHeading->setText(step ? StepTitle(step->Type()) : LangTextOr(3000, 3515, "Add a step to the chain."));
    // The steps placed by dragging say how.
    const struct {
        const char* step;
        int key;
        const char* text;
    } hints[] = {{"watermark", 3519, "Drag the text or the picture mark on the After picture to move it."},
                 {"frame", 3520, "Drag on the After picture to set the width of the outer band."},
                 {"crop", 3521, "Draw the rectangle to keep on the Before picture."},
                 {"crop-aspect", 3522, "Click the Before picture where the region is to sit."}};
    // Hidden first, so a step without an entry in the table shows no hint. The names are the ones
    // CStepDrag::Placeable accepts; a step added there needs its line here.
    dragHint->hide();
    for (const auto& h : hints)
        if (step && std::string(step->Type().name) == h.step) {
            dragHint->setText(LangTextOr(3000, h.key, h.text));
            dragHint->show();
        }
    ApplyButtonRules();
}

void CStepsPage::ApplyButtonRules() {
    const int place = CurrentStep(), n = int(recipe_.steps.size());
    removeButton->setEnabled(place >= 0);
    upButton->setEnabled(place > 0);
    // The test for a current row is needed: with none, -1 + 1 is below n in any chain that is not
    // empty, and the button would be enabled.
    downButton->setEnabled(place >= 0 && place + 1 < n);
}

void CStepsPage::AddStep(const StepType& type) {
    // After the step shown, or at the end.
    const int place = CurrentStep() >= 0 ? CurrentStep() + 1 : int(recipe_.steps.size());
    // With row 1 of three steps shown, the new one goes in at index 2 and the old third step moves
    // to 3. It starts switched on.
    recipe_.steps.insert(recipe_.steps.begin() + place, RecipeStep{type.make(), true});
    FillList(place);
    RecipeChanged();
}

void CStepsPage::RemoveCurrent() {
    const int place = CurrentStep();
    if (place < 0 || place >= int(recipe_.steps.size())) return;
    recipe_.steps.erase(recipe_.steps.begin() + place);
    // Selects the step before the removed one, or the new first one when the first was removed.
    FillList(std::max(0, place - 1));
    RecipeChanged();
}

void CStepsPage::MoveCurrent(int by) {
    const int place = CurrentStep(), to = place + by;
    if (place < 0 || to < 0 || to >= int(recipe_.steps.size())) return;
    std::swap(recipe_.steps[size_t(place)], recipe_.steps[size_t(to)]);
    // The selection follows the moved step, so pressing the button again moves the same one
    // further.
    FillList(to);
    RecipeChanged();
}

// Starting a running timer restarts its interval, which is what makes the preview wait for a
// pause.
void CStepsPage::RecipeChanged() { previewTimer_->start(); }

void CStepsPage::initializePage() {
    setProperty(kStepTitleProperty, LangTextOr(3000, 3516, "Batch Recipe"));
    // Filled only while the list is empty, so coming back to the page keeps the selected row.
    if (list->count() == 0 && !recipe_.steps.empty()) FillList(0);
    preview->SetRecipe(recipe_);
}

bool CStepsPage::validatePage() {
    // A problem the editor reports keeps the wizard on this page.
    if (!editor->Problem().isEmpty()) return false;
    return true;
}

void CStepsPage::ShowRecipe() {
    // Another recipe may hold quite different steps, so the list is rebuilt even if it already has
    // rows.
    FillList(0);
    preview->SetRecipe(recipe_);
}

void CStepsPage::StoreChoices(QSettings& store) const { SaveStoredChain(store, recipe_); }
