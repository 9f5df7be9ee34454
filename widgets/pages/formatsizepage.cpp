// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/pages/formatsizepage.h"

#include "engine/steps/orientstep.h"
#include "engine/steps/resizestep.h"
#include "imaging/codec.h"
#include "imaging/formattable.h"
#include "settings/presets.h"
#include "settings/store.h"
#include "widgets/controls/colorbutton.h"
#include "widgets/dialogs/codecdialogs.h"
#include "widgets/mainwnd/dialogprovider.h"
#include "widgets/batchwizard.h"
#include "widgets/translate.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWizard>

// Lets the user choose the output format, size rule, colour options and presets, and carries them
// between a recipe and the controls. Values travel from the recipe through Of into values_, from
// there into the controls by ShowState or ShowWholeState, and back by ReadPage and GiveTo, so the
// recipe is untouched by plain edits until ReadIntoRecipe succeeds. Loading a preset writes to the
// recipe first and then has the wizard's recipe pages show it again. The Apply...Rule methods
// decide which controls are enabled, and need the controls filled before they run.
FormatPageValues FormatPageValues::Of(const Recipe& recipe) {
    FormatPageValues v;
    v.output = recipe.output;
    // A recipe without a resize step leaves the default size options in place.
    if (const ResizeOptions* size = recipe.Find<ResizeStep>()) v.size = *size;
    v.resize = recipe.IsOn(ResizeStep::kType);
    v.orient = recipe.IsOn(OrientStep::kType);
    return v;
}

// Copies three output fields one by one, so whatever else the recipe's output settings hold is
// kept. For a process recipe it ends there, and the size and orientation read from the hidden
// controls are dropped.
void FormatPageValues::GiveTo(Recipe& recipe) const {
    OutputSettings& out = recipe.output;
    out.formatRow = output.formatRow;
    out.codec = output.codec;
    out.toSrgb = output.toSrgb;
    // A chain's steps are the steps page's: the size and the turn upright are among them.
    if (recipe.kind == RecipeKind::Process) return;
    // Assigns the options part of the step and leaves the rest of the step object alone. The
    // member is named through this because the local pointer of the same name hides it.
    if (auto* size = recipe.Find<ResizeStep>()) static_cast<ResizeOptions&>(*size) = this->size;
    recipe.SetOn(ResizeStep::kType, resize);
    recipe.SetOn(OrientStep::kType, orient);
}

// Holds a reference to the recipe, which must outlive the page. Nothing is read from it here
// except its kind; the values are loaded in initializePage. The numbers given to Numbered return
// as keys in the translation table there, so the two must be changed together.
CFormatSizePage::CFormatSizePage(Recipe& recipe, QWidget* parent) : QWizardPage(parent), recipe_(recipe) {
    setTitle(QString());
    // Above everything it fills: a preset sets every page of the wizard.
    auto* presetLabel = Numbered(new QLabel("Pre&set:"), 1166, "presetLabel");
    presetCombo = Numbered(new QComboBox, 1167, "presetCombo");
    savePresetButton = Numbered(new QPushButton("Sa&ve..."), 1168, "savePresetButton");
    renamePresetButton = Numbered(new QPushButton("Rena&me..."), 1169, "renamePresetButton");
    deletePresetButton = Numbered(new QPushButton("Dele&te"), 1170, "deletePresetButton");
    presetLabel->setBuddy(presetCombo);
    auto* formatLabel = Numbered(new QLabel("输出图片格式"), 1026, "outputFormatHeading");
    auto* formatText = Numbered(new QLabel("输出格式:"), 1027, "outputFormatLabel");
    formatCombo = Numbered(new QComboBox, 1003, "formatCombo");
    optionsButton = Numbered(new QPushButton("选项(&C)..."), 1004, "optionsButton");
    auto* interpolationText = Numbered(new QLabel("插样方式计算方式:"), 1028, "interpolationLabel");
    interpolationCombo = Numbered(new QComboBox, 1148, "interpolationCombo");
    auto* sizeLabel = Numbered(new QLabel("输出图像大小"), 1029, "outputSizeHeading");
    resizeBox = Numbered(new QCheckBox("是否改变图像大小(&R)?"), 1012, "resizeBox");
    backgroundBox = Numbered(new QCheckBox("空白区域使用背景色(&U)"), 1114, "backgroundBox");
    colorButton = Numbered(new CColorButton, 1054, "backgroundColorButton");
    Describe(colorButton, 9013, "Background colour");
    widthLabel = Numbered(new QLabel("宽度(&W):"), 1013, "widthLabel");
    widthEdit = Numbered(new QLineEdit, 1005, "widthEdit");
    heightLabel = Numbered(new QLabel("高度(&H):"), 1014, "heightLabel");
    heightEdit = Numbered(new QLineEdit, 1006, "heightEdit");
    byWidthBox = Numbered(new QRadioButton("宽度优先(&I)"), 1115, "byWidthBox");
    byHeightBox = Numbered(new QRadioButton("高度优先(&G)"), 1116, "byHeightBox");
    keepAspectBox = Numbered(new QCheckBox("保持原图像纵横比(&K)"), 1007, "keepAspectBox");
    keepAspectBox->hide();
    autoOrientBox = Numbered(new QCheckBox("Turn photos upright (EXIF orientation)"), 1160, "autoOrientBox");
    srgbBox = Numbered(new QCheckBox("Convert colours to sRGB"), 1161, "srgbBox");
    // Beside the two sides, the long one: the width's number then sizes the longer side of
    // portraits and landscapes alike.
    longEdgeBox = Numbered(new QRadioButton("&Long edge first (by the width)"), 1162, "longEdgeBox");
    // The fourth rule: a share of each picture's own size, whatever the width and height say.
    percentRadio = Numbered(new QRadioButton("By &percent:"), 1171, "percentRadio");
    percentSpin = Numbered(new QDoubleSpinBox, 1172, "percentSpin");
    // The lower bound stays above zero because a stored percentage of 0 means that another rule is
    // chosen. The box also clamps and rounds what it is given: a preset's 2000 shows as 1000, and
    // 33.33 as 33.3, and that is what is read back.
    percentSpin->setRange(0.1, 1000);
    percentSpin->setDecimals(1);
    percentSpin->setSuffix(" %");
    percentSpin->setValue(50);
    percentSpin->setAccessibleName(SpokenName(LangTextOr(4000, 4062, "Percentage of the picture's size")));
    // Button groups are exclusive by default, so checking one rule unchecks the former one. Both
    // buttons then emit toggled, which is why the handler below acts on the checked one alone.
    auto* sideRules = new QButtonGroup(this);
    for (QRadioButton* rule : {byWidthBox, byHeightBox, longEdgeBox, percentRadio}) sideRules->addButton(rule);
    shrinkOnlyBox = Numbered(new QCheckBox("Only shrink, never &enlarge"), 1163, "shrinkOnlyBox");
    // Beside the format: a size target for the lossy formats, reached by their quality.
    maxSizeLabel = Numbered(new QLabel("Largest file (KB, 0 for no limit):"), 1164, "maxSizeLabel");
    maxSizeSpin = Numbered(new QSpinBox, 1165, "maxSizeSpin");
    maxSizeSpin->setRange(0, 1'000'000);
    maxSizeSpin->setMaximumWidth(120);
    maxSizeLabel->setBuddy(maxSizeSpin);
    widthLabel->setBuddy(widthEdit);
    heightLabel->setBuddy(heightEdit);
    for (QLineEdit* e : {widthEdit, heightEdit}) e->setMaximumWidth(80);
    colorButton->setFixedSize(28, 28);

    auto* layout = new QVBoxLayout(this);
    auto* presetRow = new QHBoxLayout;
    presetRow->addWidget(presetLabel);
    presetRow->addWidget(presetCombo, 1);
    presetRow->addWidget(savePresetButton);
    presetRow->addWidget(renamePresetButton);
    presetRow->addWidget(deletePresetButton);
    layout->addLayout(presetRow);
    auto* presetLine = new QFrame;
    presetLine->setFrameShape(QFrame::HLine);
    presetLine->setFrameShadow(QFrame::Sunken);
    layout->addWidget(presetLine);
    layout->addWidget(formatLabel);
    auto* formatRow = new QGridLayout;
    formatRow->addWidget(formatText, 0, 0);
    formatRow->addWidget(formatCombo, 0, 1);
    formatRow->addWidget(optionsButton, 0, 2);
    formatRow->addWidget(interpolationText, 1, 0);
    formatRow->addWidget(interpolationCombo, 1, 1);
    formatRow->addWidget(maxSizeLabel, 2, 0);
    formatRow->addWidget(maxSizeSpin, 2, 1, Qt::AlignLeft);
    formatRow->setColumnStretch(1, 1);
    layout->addLayout(formatRow);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    layout->addWidget(sizeLabel);
    auto* group = new QGroupBox;
    auto* grid = new QGridLayout(group);
    grid->addWidget(resizeBox, 0, 0, 1, 2);
    grid->addWidget(backgroundBox, 0, 2);
    grid->addWidget(colorButton, 0, 3);
    grid->addWidget(widthLabel, 1, 0);
    grid->addWidget(widthEdit, 1, 1);
    grid->addWidget(byWidthBox, 1, 2);
    grid->addWidget(heightLabel, 2, 0);
    grid->addWidget(heightEdit, 2, 1);
    grid->addWidget(byHeightBox, 2, 2);
    grid->addWidget(keepAspectBox, 3, 0, 1, 2);
    grid->addWidget(longEdgeBox, 3, 2, 1, 2);
    auto* percentRow = new QHBoxLayout;
    percentRow->addWidget(percentRadio);
    percentRow->addWidget(percentSpin);
    percentRow->addStretch();
    grid->addLayout(percentRow, 4, 2, 1, 3);
    grid->addWidget(shrinkOnlyBox, 5, 0, 1, 3);
    grid->setColumnStretch(4, 1);
    layout->addWidget(group);
    layout->addWidget(autoOrientBox);
    layout->addWidget(srgbBox);
    layout->addStretch();
    // The controls are hidden, not left out: they are still filled and read like the others, which
    // spares the other methods a test for null. GiveTo keeps their values out of a process recipe.
    if (recipe_.kind == RecipeKind::Process)
        for (QWidget* w : std::initializer_list<QWidget*>{interpolationText, interpolationCombo, line, sizeLabel, group, autoOrientBox})
            w->hide();

    // The source's own format first (the default of a first start), then the formats of photos
    // and the web; each entry holds its row number, which is what the store keeps.
    formatCombo->addItem(LangTextOr(4000, 4060, "Same as the source"), imaging::kSourceFormatRow);
    formatCombo->setItemData(0, LangTextOr(4000, 4063, "Each picture keeps its own format where it can be written; PNG otherwise."),
                             Qt::ToolTipRole);
    // An entry's position in the list differs from its row number, since the source's own format
    // comes first. Code must therefore go through SelectedFormatRow and SelectFormatRow, not the
    // combo's index.
    for (int row : imaging::OutputRowsOffered())
        formatCombo->addItem(FormatDescription(imaging::OutputFormatAt(row).displayName), row);
    // Here the position is the stored value: entry i stands for filter i, so these entries must
    // keep their order.
    for (int i = 0; i < imaging::kPageResampleChoices; ++i) interpolationCombo->addItem(imaging::kResampleChoices[i].label);

    // Clicked is emitted for the user's action but not by setChecked, so filling the page from a
    // recipe does not read half-filled controls back.
    connect(resizeBox, &QCheckBox::clicked, this, [this] {
        ReadControls();
        ApplySizeGroupRule(values_.resize != 0);
    });
    connect(backgroundBox, &QCheckBox::clicked, this, [this] {
        ReadControls();
        ApplyBackgroundRule();
    });
    // Toggled, not clicked: an assistive tool's action toggles the button without a click.
    for (QRadioButton* rule : {byWidthBox, byHeightBox, longEdgeBox, percentRadio})
        connect(rule, &QRadioButton::toggled, this, [this, rule](bool checked) {
            if (checked) ChooseSideRule(rule);
        });
    connect(formatCombo, &QComboBox::currentIndexChanged, this, [this] { ApplyFormatRule(); });
    connect(optionsButton, &QPushButton::clicked, this, &CFormatSizePage::OpenCodecOptions);
    // Activated, not index changes: only the user's pick applies a preset, never the list
    // being filled.
    connect(presetCombo, &QComboBox::activated, this, [this](int index) {
        // Entry 0 stands for the current settings and loads nothing. The rule after it still has
        // to run, because renaming and deleting depend on whether a preset is selected.
        if (index > 0) ApplyPreset(presetCombo->itemText(index));
        ApplyPresetRule();
    });
    connect(savePresetButton, &QPushButton::clicked, this, [this] { SaveCurrentAsPreset(); });
    connect(renamePresetButton, &QPushButton::clicked, this, [this] { RenameCurrentPreset(); });
    connect(deletePresetButton, &QPushButton::clicked, this, [this] { DeleteCurrentPreset(); });
}

// Empty for the first entry, which is no preset, and also for a list without a selection.
QString CFormatSizePage::SelectedPreset() const {
    return presetCombo->currentIndex() > 0 ? presetCombo->currentText() : QString();
}

// Rebuilds the list from the stored presets and selects a name without applying it, since setting
// the index does not emit activated. A name that is not found gives -1, which is raised to 0, the
// entry for the current settings.
void CFormatSizePage::FillPresetCombo(const QString& selected) {
    presetCombo->clear();
    presetCombo->addItem(LangTextOr(4000, 4034, "(current settings)"));
    presetCombo->addItems(ListPresets());
    presetCombo->setCurrentIndex(selected.isEmpty() ? 0 : std::max(0, presetCombo->findText(selected)));
    ApplyPresetRule();
}

void CFormatSizePage::ApplyPresetRule() {
    const bool chosen = presetCombo->currentIndex() > 0;
    renamePresetButton->setEnabled(chosen);
    deletePresetButton->setEnabled(chosen);
}

// Gives the table row held by the selected entry, or -1 without a selection. The test is needed
// because the data of no entry would convert to 0, which is a real row.
int CFormatSizePage::SelectedFormatRow() const {
    return formatCombo->currentIndex() < 0 ? -1 : formatCombo->currentData().toInt();
}

void CFormatSizePage::SelectFormatRow(int row) {
    // A stored row outside the table leaves the combo without a selection.
    formatCombo->setCurrentIndex(row == -1 ? -1 : formatCombo->findData(row));
}

// Shows values_ in all the controls, for a recipe that has changed as a whole. The rules come last
// because they look at the check boxes and write their state back into values_; run earlier, they
// would overwrite the new values with the old ones. ApplyFormatRule is called even though the
// combo is connected to it, as the combo emits nothing when its index stays the same.
void CFormatSizePage::ShowWholeState() {
    ShowState();
    SelectFormatRow(values_.output.formatRow);
    // A filter beyond the choices offered here leaves the combo empty. ReadPage then keeps the
    // stored number, so merely opening the page does not change it.
    interpolationCombo->setCurrentIndex(
        values_.size.filter >= 0 && values_.size.filter < imaging::kPageResampleChoices ? values_.size.filter : -1);
    colorButton->SetColor(values_.size.fillColor);
    ApplySizeGroupRule(values_.resize != 0);
    ApplyFormatRule();
}

// Replaces the recipe's settings and shows them, so edits not yet saved are lost. A missing preset
// refreshes the list and stops before any page is shown again, while a damaged one carries on with
// the defaults.
void CFormatSizePage::ApplyPreset(const QString& name) {
    switch (LoadPreset(name, recipe_)) {
    case PresetRead::Missing:
        Dialogs().Inform(this, LangTextOr(4000, 4046, "The preset %1 no longer exists.").arg(name));
        FillPresetCombo({});
        return;
    case PresetRead::Damaged:
        Dialogs().Inform(this, LangTextOr(4000, 4042, "The preset %1 is damaged; the default settings are used.").arg(name));
        ResetToDefaults(recipe_);
        break;
    case PresetRead::Loaded:
        break;
    }
    // The preset covers the whole recipe, so each page that works on it must show it again, this
    // one included; the cast passes over pages of other kinds. Outside a wizard there is just this
    // page to refresh.
    if (QWizard* sheet = wizard()) {
        for (int id : sheet->pageIds())
            if (auto* page = dynamic_cast<RecipePage*>(sheet->page(id))) page->ShowRecipe();
    } else {
        ShowRecipe();
    }
}

void CFormatSizePage::ShowRecipe() {
    values_ = FormatPageValues::Of(recipe_);
    ShowWholeState();
}

// On a bad size field it returns false before touching the recipe. The format fallback is made on
// a copy, so values_ still records that nothing was selected while the recipe gets row 0.
bool CFormatSizePage::ReadIntoRecipe() {
    if (!ReadPage()) return false;
    FormatPageValues read = values_;
    if (formatCombo->currentIndex() < 0) read.output.formatRow = 0; // no selection: the first row
    read.GiveTo(recipe_);
    // The preset the settings came from, for names that say it ({preset}).
    recipe_.preset = SelectedPreset().toStdString();
    return true;
}

// Stores what the recipe holds, not what the controls show, so ReadIntoRecipe must have run first
// for recent edits to be kept.
void CFormatSizePage::StoreChoices(QSettings& store) const {
    SaveFormatChoices(store, recipe_.output);
    if (recipe_.kind == RecipeKind::Process) return; // the steps page keeps the chain
    if (const Step* size = recipe_.Find(ResizeStep::kType)) SaveStep(store, *size);
    SaveStepOn(store, ResizeStep::kType, recipe_.IsOn(ResizeStep::kType));
    SaveStepOn(store, OrientStep::kType, recipe_.IsOn(OrientStep::kType));
}

// Returns an empty name for a blank answer and for a refused one, so callers need a single test. A
// blank answer ends quietly; the message is for a name that was typed but cannot be used.
QString CFormatSizePage::AskPresetName(const QString& initial) {
    const QString name = Dialogs().AskText(this, LangTextOr(4000, 4038, "Name of the preset:"), initial).trimmed();
    if (name.isEmpty() || PresetNameProblem(name).isEmpty()) return name;
    Dialogs().Inform(this, LangTextOr(4000, 4039, "A preset's name cannot be empty, start with a dot, or hold / or \\ (at most 64 characters)."));
    return {};
}

// Reads the pages before it asks for a name, so a bad field stops the saving early. Pages read
// before the failing one have by then already written to the recipe.
bool CFormatSizePage::SaveCurrentAsPreset() {
    // Every page's controls as they stand, into the recipe the preset keeps.
    if (QWizard* sheet = wizard()) {
        for (int id : sheet->pageIds())
            if (auto* page = dynamic_cast<RecipePage*>(sheet->page(id)); page && !page->ReadIntoRecipe()) return false;
    } else if (!ReadIntoRecipe()) {
        return false;
    }
    // Proposes the selected preset's name, so accepting it leads to the question whether to
    // replace that preset.
    const QString name = AskPresetName(SelectedPreset());
    if (name.isEmpty()) return false;
    if (ListPresets().contains(name) &&
        !Dialogs().AskYesNo(this, LangTextOr(4000, 4040, "The preset %1 exists. Replace it?").arg(name)))
        return false;
    bool subfolders = false;
    {
        auto store = settingsroot::Open();
        subfolders = ReadStoredInt(*store, kSubfoldersKey, 0) != 0;
    }
    // The call returns the text of a problem, empty on success; that text is not shown, a general
    // message is.
    if (!SavePreset(name, recipe_, subfolders).isEmpty()) {
        Dialogs().Inform(this, LangTextOr(4000, 4041, "The preset %1 could not be saved.").arg(name));
        return false;
    }
    FillPresetCombo(name);
    return true;
}

// An unchanged name ends without a message. Unlike saving, renaming onto an existing preset is
// refused, so one preset cannot replace another this way. The recipe's own record of the preset
// name follows at the next ReadIntoRecipe, which takes it from the combo.
bool CFormatSizePage::RenameCurrentPreset() {
    const QString from = SelectedPreset();
    if (from.isEmpty()) return false;
    const QString to = AskPresetName(from);
    if (to.isEmpty() || to == from) return false;
    if (ListPresets().contains(to)) {
        Dialogs().Inform(this, LangTextOr(4000, 4043, "A preset named %1 exists already.").arg(to));
        return false;
    }
    if (!RenamePreset(from, to).isEmpty()) {
        Dialogs().Inform(this, LangTextOr(4000, 4044, "The preset %1 could not be renamed.").arg(from));
        return false;
    }
    FillPresetCombo(to);
    return true;
}

// Asks first, then removes the stored preset. The settings on the page stay as they are: refilling
// the list merely goes back to the entry for the current settings.
bool CFormatSizePage::DeleteCurrentPreset() {
    const QString name = SelectedPreset();
    if (name.isEmpty()) return false;
    if (!Dialogs().AskYesNo(this, LangTextOr(4000, 4045, "Delete the preset %1?").arg(name))) return false;
    if (!DeletePreset(name).isEmpty()) {
        Dialogs().Inform(this, LangTextOr(4000, 4047, "The preset %1 could not be deleted.").arg(name));
        return false;
    }
    FillPresetCombo({});
    return true;
}

void CFormatSizePage::ShowSideRule() {
    // Only the rules: a size typed but not yet read must stay as typed. The one shown is the
    // one the size step follows (a percentage, the long edge, the width, else the height),
    // whatever else a store or a preset set.
    const ResizeOptions& s = values_.size;
    // The order matters when several are set: a percentage of 50 together with the long edge shows
    // the percent button.
    QRadioButton* rule = s.percent > 0 ? percentRadio : s.byLongEdge ? longEdgeBox : s.byWidth ? byWidthBox : byHeightBox;
    // Filled only for a real percentage, so under another rule the box keeps its last number and
    // choosing percent again brings it back.
    if (s.percent > 0) percentSpin->setValue(s.percent);
    // Shown, not chosen: the values stay as they are.
    const QSignalBlocker a(byWidthBox), b(byHeightBox), c(longEdgeBox), d(percentRadio);
    rule->setChecked(true);
}

// Sets all four values from the one button, so no earlier rule stays on beside the new one. The
// typed width and height are not read, and so no prompt can appear while the user is still
// choosing.
void CFormatSizePage::ChooseSideRule(QRadioButton* rule) {
    ResizeOptions& s = values_.size;
    s.byWidth = rule == byWidthBox;
    s.byHeight = rule == byHeightBox;
    s.byLongEdge = rule == longEdgeBox;
    s.percent = rule == percentRadio ? percentSpin->value() : 0;
    ShowSideRule();
    ApplyBackgroundRule();
}

// Fills the check boxes, sizes and rules, but not the format, filter or colour, nor which controls
// are enabled; both callers set those themselves.
void CFormatSizePage::ShowState() {
    widthEdit->setText(QString::number(values_.size.width));
    heightEdit->setText(QString::number(values_.size.height));
    resizeBox->setChecked(values_.resize != 0);
    backgroundBox->setChecked(values_.size.fill != 0);
    ShowSideRule();
    keepAspectBox->setChecked(false);
    autoOrientBox->setChecked(values_.orient != 0);
    srgbBox->setChecked(values_.output.toSrgb != 0);
    shrinkOnlyBox->setChecked(values_.size.shrinkOnly != 0);
    maxSizeSpin->setValue(values_.output.codec.maxKilobytes);
}

// Takes the controls into values_ and returns false after telling the user about a bad size.
// Nothing is rolled back then: the two switches are already taken, while the resize choice and
// what follows it keep their former values.
bool CFormatSizePage::ReadControls() {
    // The switches first, which no field's prompt may keep from being read.
    values_.orient = autoOrientBox->isChecked();
    values_.output.toSrgb = srgbBox->isChecked();
    // Order of the page: keep-aspect, height, width, resize, background, height first, width
    // first; the first invalid field stops the reading.
    QString prompt = ReadSizeField(heightEdit->text(), values_.size.height);
    if (prompt.isEmpty()) prompt = ReadSizeField(widthEdit->text(), values_.size.width);
    if (!prompt.isEmpty()) {
        Dialogs().Inform(this, prompt);
        return false;
    }
    values_.resize = resizeBox->isChecked();
    values_.size.fill = backgroundBox->isChecked();
    values_.size.byHeight = byHeightBox->isChecked();
    values_.size.byWidth = byWidthBox->isChecked();
    values_.size.byLongEdge = longEdgeBox->isChecked();
    // The short edge, a rule the page has no button for (from the command line's presets),
    // would resize by what it does not show: what it shows is what runs.
    values_.size.byShortEdge = false;
    values_.size.percent = percentRadio->isChecked() ? percentSpin->value() : 0;
    values_.size.shrinkOnly = shrinkOnlyBox->isChecked();
    values_.output.codec.maxKilobytes = maxSizeSpin->value();
    return true;
}

// The background rule must run last: it sets the width and height fields again by stricter
// conditions, for instance greying the height under the long edge, which the loop has just
// enabled.
void CFormatSizePage::ApplySizeGroupRule(bool resizing) {
    for (QWidget* w : std::initializer_list<QWidget*>{widthLabel, heightLabel, widthEdit, heightEdit, keepAspectBox,
                                                      backgroundBox, shrinkOnlyBox})
        w->setEnabled(resizing);
    ApplyBackgroundRule();
}

void CFormatSizePage::ApplyBackgroundRule() {
    // The members were read by the caller (a click) or loaded (initialisation); reading here
    // again would repeat a prompt.
    values_.resize = resizeBox->isChecked();
    values_.size.fill = backgroundBox->isChecked();
    // Filling overrules the four side rules: their buttons are greyed but stay checked, so the
    // choice returns when filling is switched off.
    const bool resize = values_.resize != 0, back = values_.size.fill != 0;
    for (QRadioButton* rule : {byWidthBox, byHeightBox, longEdgeBox, percentRadio}) rule->setEnabled(resize && !back);
    // The long edge takes its length from the width; the height has no say then, and neither
    // side has under a percentage.
    const bool longEdge = longEdgeBox->isChecked() && !back;
    const bool percent = percentRadio->isChecked() && !back;
    heightLabel->setEnabled(resize && !longEdge && !percent);
    heightEdit->setEnabled(resize && !longEdge && !percent);
    widthLabel->setEnabled(resize && !percent);
    widthEdit->setEnabled(resize && !percent);
    percentSpin->setEnabled(resize && percent);
    colorButton->setEnabled(resize && back);
}

// Enables the options button and the size limit to suit the selected format. Greying does not
// clear the limit: its number stays in the box and is still read.
void CFormatSizePage::ApplyFormatRule() {
    const int row = SelectedFormatRow();
    const bool known = row >= 0 && row < int(imaging::OutputFormats().size());
    // For a row outside the table the button is left as it was, which is why initializePage
    // switches it off before selecting a format.
    if (known) optionsButton->setEnabled(imaging::OutputFormats()[size_t(row)].hasOptions);
    // The source's own format has no one writer to set up.
    if (row == imaging::kSourceFormatRow) optionsButton->setEnabled(false);
    // Only a lossy writer has a quality to reach a size with; the sources' own formats may
    // be lossy (their JPEGs), so the size target stays at hand there.
    const bool lossy = (known && imaging::OutputFormats()[size_t(row)].codec->qualityField) ||
                       row == imaging::kSourceFormatRow;
    maxSizeLabel->setEnabled(lossy);
    maxSizeSpin->setEnabled(lossy);
}

// Works for rows of the format table alone, so no selection ends here. The dialog is given the
// options held in values_, not the recipe's; they reach the recipe with the next ReadIntoRecipe. A
// null dialog is simply passed over.
void CFormatSizePage::OpenCodecOptions() {
    const int row = SelectedFormatRow();
    if (row < 0 || row >= int(imaging::OutputFormats().size())) return;
    std::unique_ptr<QDialog> dialog = MakeCodecOptionDialog(*imaging::OutputFormats()[size_t(row)].codec, values_.output.codec, this);
    if (dialog) dialog->exec();
}

// Runs its body once. Later changes of the recipe, such as a loaded preset, reach the page through
// ShowRecipe instead.
void CFormatSizePage::initializePage() {
    if (initialised_) return; // the page keeps its state when the user goes back and forth
    initialised_ = true;
    values_ = FormatPageValues::Of(recipe_);
    optionsButton->setEnabled(false);
    SelectFormatRow(values_.output.formatRow);
    colorButton->SetColor(values_.size.fillColor);
    TranslateControls(this, 4000, {{1026, 4002}, {1027, 4003}, {1004, 4004}, {1028, 4005}, {1029, 4006}, {1012, 4007},
                                   {1114, 4008}, {1013, 4009}, {1014, 4010}, {1115, 4011}, {1116, 4012}, {1007, 4013},
                                   {1160, 4014}, {1161, 4015}, {1162, 4030}, {1163, 4031},
                                   {1164, 4032}, {1166, 4033}, {1168, 4035}, {1169, 4036}, {1170, 4037},
                                   {1171, 4061}});
    // Renames the entries in place rather than refilling the list, so positions, which are the
    // stored filter numbers, stay the same.
    for (int i = 0; i < interpolationCombo->count(); ++i) interpolationCombo->setItemText(i, ResampleChoiceName(i));
    FillPresetCombo({});
    ShowState();
    interpolationCombo->setCurrentIndex(
        values_.size.filter >= 0 && values_.size.filter < imaging::kPageResampleChoices ? values_.size.filter : -1);
    // Must follow ShowState, because it ends by reading the resize and background boxes back into
    // values_.
    ApplySizeGroupRule(values_.resize != 0);
    ApplyFormatRule();
    setProperty(kStepTitleProperty, LangText(4000, 4001));
}

// Reads the format, filter and colour even when a size field was bad, so those choices are kept in
// values_; the result still tells the caller not to pass the values on.
bool CFormatSizePage::ReadPage() {
    const bool valid = ReadControls();
    int algorithm = interpolationCombo->currentIndex();
    values_.size.filter = algorithm >= 0 ? algorithm : values_.size.filter;
    values_.output.formatRow = SelectedFormatRow();
    values_.size.fillColor = colorButton->GetColor();
    return valid;
}

// Returning false keeps the wizard on this page; the user has by then been told which entry is
// wrong.
bool CFormatSizePage::validatePage() { return ReadIntoRecipe(); }
