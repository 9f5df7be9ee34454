/*
 * Lets the user choose the output format, resampling, size rules and colour handling of a batch,
 * and manages the named presets that set the whole wizard. initializePage loads the stored
 * settings into state_ and codec_ once and fills the controls from them; ReadPage collects the
 * controls back into state_, and validatePage saves that and turns it into conversion_. The
 * Apply...Rule methods enable and disable controls to fit the current choices. Because
 * ApplyBackgroundRule also copies two boxes into state_, a freshly loaded state_ must reach the
 * controls before that rule runs. Presets replace state_ and codec_ and are passed on to the
 * wizard's other pages.
 */
#include "widgets/pages/formatsizepage.h"

#include "imaging/codec.h"
#include "imaging/formattable.h"
#include "settings/presets.h"
#include "widgets/controls/colorbutton.h"
#include "widgets/dialogs/codecdialogs.h"
#include "widgets/mainwnd/dialogprovider.h"
#include "widgets/batchwizard.h"
#include "widgets/translate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWizard>

// Creates and wires the controls and fills the two combos whose rows come from fixed tables.
// Stored values and the preset list arrive in initializePage.
CFormatSizePage::CFormatSizePage(ConversionSettings& conversion, QWidget* parent)
    : QWizardPage(parent), conversion_(conversion) {
    setTitle(QString());
    // Above everything it fills: a preset sets every page of the wizard.
    auto* presetLabel = Numbered(new QLabel("Pre&set:"), 1166, "presetLabel");
    presetCombo = Numbered(new QComboBox, 1167, "presetCombo");
    savePresetButton = Numbered(new QPushButton("Sa&ve..."), 1168, "savePresetButton");
    renamePresetButton = Numbered(new QPushButton("Rena&me..."), 1169, "renamePresetButton");
    deletePresetButton = Numbered(new QPushButton("Dele&te"), 1170, "deletePresetButton");
    // A label cannot take the focus itself; its shortcut letter moves the focus to the buddy.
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
    byWidthBox = Numbered(new QCheckBox("宽度优先(&I)"), 1115, "byWidthBox");
    byHeightBox = Numbered(new QCheckBox("高度优先(&G)"), 1116, "byHeightBox");
    keepAspectBox = Numbered(new QCheckBox("保持原图像纵横比(&K)"), 1007, "keepAspectBox");
    // Hidden explicitly, so showing the page does not bring it up. ShowState keeps it unticked and
    // ReadControls does not read it.
    keepAspectBox->hide();
    autoOrientBox = Numbered(new QCheckBox("Turn photos upright (EXIF orientation)"), 1160, "autoOrientBox");
    srgbBox = Numbered(new QCheckBox("Convert colours to sRGB"), 1161, "srgbBox");
    // Beside the two sides, the long one: the width's number then sizes the longer side of
    // portraits and landscapes alike.
    longEdgeBox = Numbered(new QCheckBox("&Long edge first (by the width)"), 1162, "longEdgeBox");
    shrinkOnlyBox = Numbered(new QCheckBox("Only shrink, never &enlarge"), 1163, "shrinkOnlyBox");
    // Beside the format: a size target for the lossy formats, reached by their quality.
    maxSizeLabel = Numbered(new QLabel("Largest file (KB, 0 for no limit):"), 1164, "maxSizeLabel");
    maxSizeSpin = Numbered(new QSpinBox, 1165, "maxSizeSpin");
    // The spin box clamps what it is given, so a stored 2,000,000 shows, and is read back, as
    // 1,000,000.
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
    grid->addWidget(longEdgeBox, 3, 2);
    grid->addWidget(shrinkOnlyBox, 4, 0, 1, 3);
    grid->setColumnStretch(4, 1);
    layout->addWidget(group);
    layout->addWidget(autoOrientBox);
    layout->addWidget(srgbBox);
    layout->addStretch();

    // Rows must keep the table's order: the row number indexes OutputFormats() elsewhere and is
    // stored as formatRow. Filling happens before the signal is connected, so ApplyFormatRule does
    // not run yet.
    for (const auto& row : imaging::OutputFormats()) formatCombo->addItem(FormatDescription(row.displayName));
    // Offers the first kPageResampleChoices entries of the table; the row number becomes
    // algorithmIndex.
    for (int i = 0; i < imaging::kPageResampleChoices; ++i) interpolationCombo->addItem(imaging::kResampleChoices[i].label);

    // The boxes are wired to clicked, which setChecked does not emit, so ShowState can fill them
    // without starting these handlers.
    connect(resizeBox, &QCheckBox::clicked, this, [this] {
        ReadControls();
        ApplySizeGroupRule(state_.resize != 0);
    });
    connect(backgroundBox, &QCheckBox::clicked, this, [this] {
        ReadControls();
        ApplyBackgroundRule();
    });
    // The three side boxes act like radio buttons. A click on the one already ticked unticks it in
    // Qt, but the state is set to 1 regardless and ShowSideRule ticks it again, so a click leaves
    // exactly one on.
    connect(byWidthBox, &QCheckBox::clicked, this, [this] {
        state_.byWidth = 1;
        state_.byHeight = 0;
        state_.byLongEdge = 0;
        ShowSideRule();
        ApplyBackgroundRule();
    });
    connect(byHeightBox, &QCheckBox::clicked, this, [this] {
        state_.byHeight = 1;
        state_.byWidth = 0;
        state_.byLongEdge = 0;
        ShowSideRule();
        ApplyBackgroundRule();
    });
    connect(longEdgeBox, &QCheckBox::clicked, this, [this] {
        state_.byLongEdge = 1;
        state_.byWidth = 0;
        state_.byHeight = 0;
        ShowSideRule();
        // Needed after each change of side, because the long edge switches the height field off
        // and the other two switch it on again.
        ApplyBackgroundRule();
    });
    // Also fires when code changes the row, but not when the row stays the same, so code that
    // loads a state calls ApplyFormatRule itself as well.
    connect(formatCombo, &QComboBox::currentIndexChanged, this, [this] { ApplyFormatRule(); });
    connect(optionsButton, &QPushButton::clicked, this, &CFormatSizePage::OpenCodecOptions);
    // Activated, not index changes: only the user's pick applies a preset, never the list
    // being filled.
    connect(presetCombo, &QComboBox::activated, this, [this](int index) {
        // Row 0 stands for the current settings and applies nothing. The rule runs afterwards
        // because ApplyPreset may have refilled the list and gone back to row 0.
        if (index > 0) ApplyPreset(presetCombo->itemText(index));
        ApplyPresetRule();
    });
    connect(savePresetButton, &QPushButton::clicked, this, [this] { SaveCurrentAsPreset(); });
    connect(renamePresetButton, &QPushButton::clicked, this, [this] { RenameCurrentPreset(); });
    connect(deletePresetButton, &QPushButton::clicked, this, [this] { DeleteCurrentPreset(); });
}

// An empty string means that no preset is chosen, be it row 0 or no row at all; renaming and
// deleting stop on it.
QString CFormatSizePage::SelectedPreset() const {
    return presetCombo->currentIndex() > 0 ? presetCombo->currentText() : QString();
}

void CFormatSizePage::FillPresetCombo(const QString& selected) {
    presetCombo->clear();
    presetCombo->addItem(LangTextOr(4000, 4034, "(current settings)"));
    presetCombo->addItems(ListPresets());
    // findText gives -1 for a name that is not in the list; max turns that into row 0.
    presetCombo->setCurrentIndex(selected.isEmpty() ? 0 : std::max(0, presetCombo->findText(selected)));
    ApplyPresetRule();
}

void CFormatSizePage::ApplyPresetRule() {
    const bool chosen = presetCombo->currentIndex() > 0;
    renamePresetButton->setEnabled(chosen);
    deletePresetButton->setEnabled(chosen);
}

// Puts all of state_ on the page, including the combos and the colour that ShowState leaves out.
void CFormatSizePage::ShowWholeState() {
    ShowState();
    // A row outside the table clears the selection instead of picking some other format.
    formatCombo->setCurrentIndex(state_.formatRow >= 0 && state_.formatRow < formatCombo->count() ? state_.formatRow : -1);
    interpolationCombo->setCurrentIndex(
        state_.algorithmIndex >= 0 && state_.algorithmIndex < imaging::kPageResampleChoices ? state_.algorithmIndex : -1);
    colorButton->SetColor(state_.backColor);
    // Must follow ShowState: the rule reads the resize and background boxes back into state_, and
    // boxes not yet updated would overwrite the values just loaded.
    ApplySizeGroupRule(state_.resize != 0);
    ApplyFormatRule();
}

// Makes a preset the current settings, in the store, on this page and on the others. A missing
// preset changes nothing but the list; a damaged one is reported and then applied with what
// LoadPreset left in it.
void CFormatSizePage::ApplyPreset(const QString& name) {
    JobPreset preset;
    switch (LoadPreset(name, preset)) {
    case PresetRead::Missing:
        Dialogs().Inform(this, LangTextOr(4000, 4046, "The preset %1 no longer exists.").arg(name));
        // Reads the list anew, so the vanished name goes and row 0 is selected.
        FillPresetCombo({});
        return;
    case PresetRead::Damaged:
        Dialogs().Inform(this, LangTextOr(4000, 4042, "The preset %1 is damaged; the default settings are used.").arg(name));
        break;
    case PresetRead::Loaded:
        break;
    }
    {
        auto store = settingsroot::Open();
        // Stored at once, without waiting for validatePage. The block ends the store's scope
        // before the pages take the preset.
        StorePresetAsCurrent(*store, preset);
    }
    state_ = preset.format;
    codec_ = preset.codec;
    ShowWholeState();
    // wizard() is null while the page is in no wizard. The cast picks out those pages that take
    // part in presets and skips the rest.
    if (QWizard* sheet = wizard())
        for (int id : sheet->pageIds())
            if (auto* page = dynamic_cast<PresetPage*>(sheet->page(id))) page->TakePreset(preset);
}

// Gives a trimmed, valid name, or an empty string, which callers take as "do nothing". It asks
// once; after the message about a bad name the user has to start again.
QString CFormatSizePage::AskPresetName(const QString& initial) {
    const QString name = Dialogs().AskText(this, LangTextOr(4000, 4038, "Name of the preset:"), initial).trimmed();
    // PresetNameProblem returns an empty string for a good name. The empty name is tested first,
    // so leaving the field blank brings no message.
    if (name.isEmpty() || PresetNameProblem(name).isEmpty()) return name;
    Dialogs().Inform(this, LangTextOr(4000, 4039, "A preset's name cannot be empty, start with a dot, or hold / or \\ (at most 64 characters)."));
    return {};
}

// Gathers the whole wizard's settings and saves them under a name. False means that nothing was
// saved: a bad size, a page that refused, no name, a declined replacement or a failed write.
bool CFormatSizePage::SaveCurrentAsPreset() {
    if (!ReadPage()) return false;
    // What no page of this wizard shows (the watermark in a resize) comes from the store.
    JobPreset preset;
    {
        auto store = settingsroot::Open();
        // The store's values come first and the pages' values are laid over them; in the reverse
        // order the stored ones would win.
        preset.Load(*store);
    }
    preset.format = state_;
    // No selected format is saved as the first row, as in validatePage, while state_ keeps its -1.
    if (preset.format.formatRow < 0) preset.format.formatRow = 0;
    preset.codec = codec_;
    // The pages are asked before the name, so one that refuses ends the save before the user has
    // typed anything.
    if (QWizard* sheet = wizard())
        for (int id : sheet->pageIds())
            if (auto* page = dynamic_cast<PresetPage*>(sheet->page(id)); page && !page->GivePreset(preset)) return false;
    const QString name = AskPresetName(SelectedPreset());
    if (name.isEmpty()) return false;
    // Checks a fresh list, not the combo. Since the chosen preset's name is offered as the
    // default, keeping it also leads to this question.
    if (ListPresets().contains(name) &&
        !Dialogs().AskYesNo(this, LangTextOr(4000, 4040, "The preset %1 exists. Replace it?").arg(name)))
        return false;
    // These preset functions return an empty string on success, hence the reversed test.
    if (!SavePreset(name, preset).isEmpty()) {
        Dialogs().Inform(this, LangTextOr(4000, 4041, "The preset %1 could not be saved.").arg(name));
        return false;
    }
    FillPresetCombo(name);
    return true;
}

bool CFormatSizePage::RenameCurrentPreset() {
    const QString from = SelectedPreset();
    if (from.isEmpty()) return false;
    const QString to = AskPresetName(from);
    // The unchanged name must be caught here, or the next check would report the preset as a clash
    // with itself.
    if (to.isEmpty() || to == from) return false;
    // Unlike saving, renaming does not offer to replace an existing preset.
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

bool CFormatSizePage::DeleteCurrentPreset() {
    const QString name = SelectedPreset();
    if (name.isEmpty()) return false;
    if (!Dialogs().AskYesNo(this, LangTextOr(4000, 4045, "Delete the preset %1?").arg(name))) return false;
    if (!DeletePreset(name).isEmpty()) {
        Dialogs().Inform(this, LangTextOr(4000, 4047, "The preset %1 could not be deleted.").arg(name));
        return false;
    }
    // Goes back to row 0. The values on the page stay, even if they came from the deleted preset.
    FillPresetCombo({});
    return true;
}

void CFormatSizePage::ShowSideRule() {
    // Only the three boxes: a size typed but not yet read must stay as typed.
    byWidthBox->setChecked(state_.byWidth != 0);
    byHeightBox->setChecked(state_.byHeight != 0);
    longEdgeBox->setChecked(state_.byLongEdge != 0);
}

// Fills the fields, boxes and spin box from state_, overwriting sizes typed but not yet read. The
// combos and the colour are left to the caller.
void CFormatSizePage::ShowState() {
    widthEdit->setText(QString::number(state_.width));
    heightEdit->setText(QString::number(state_.height));
    resizeBox->setChecked(state_.resize != 0);
    backgroundBox->setChecked(state_.isBackColor != 0);
    byWidthBox->setChecked(state_.byWidth != 0);
    byHeightBox->setChecked(state_.byHeight != 0);
    keepAspectBox->setChecked(false);
    autoOrientBox->setChecked(state_.autoOrient != 0);
    srgbBox->setChecked(state_.toSrgb != 0);
    longEdgeBox->setChecked(state_.byLongEdge != 0);
    shrinkOnlyBox->setChecked(state_.shrinkOnly != 0);
    maxSizeSpin->setValue(state_.maxKilobytes);
}

// Copies fields, boxes and the size limit into state_ and returns false after telling the user
// about a bad size. The combos and the colour are left to ReadPage.
bool CFormatSizePage::ReadControls() {
    // The switches first, which no field's prompt may keep from being read.
    state_.autoOrient = autoOrientBox->isChecked();
    state_.toSrgb = srgbBox->isChecked();
    // Order of the page: keep-aspect, height, width, resize, background, height first, width
    // first; the first invalid field stops the reading.
    QString prompt = ReadSizeField(heightEdit->text(), state_.height);
    // Skipped once the height has failed, so two bad fields bring one message, the height's.
    if (prompt.isEmpty()) prompt = ReadSizeField(widthEdit->text(), state_.width);
    if (!prompt.isEmpty()) {
        Dialogs().Inform(this, prompt);
        return false;
    }
    // Reached with both sizes valid; otherwise this and the members below keep their earlier
    // values.
    state_.resize = resizeBox->isChecked();
    state_.isBackColor = backgroundBox->isChecked();
    state_.byHeight = byHeightBox->isChecked();
    state_.byWidth = byWidthBox->isChecked();
    state_.byLongEdge = longEdgeBox->isChecked();
    state_.shrinkOnly = shrinkOnlyBox->isChecked();
    state_.maxKilobytes = maxSizeSpin->value();
    return true;
}

// Sets the coarse state first; ApplyBackgroundRule then refines it. In the other order the height
// field would be switched on again while the long edge rules.
void CFormatSizePage::ApplySizeGroupRule(bool resizing) {
    for (QWidget* w : std::initializer_list<QWidget*>{widthLabel, heightLabel, widthEdit, heightEdit, keepAspectBox,
                                                      backgroundBox, shrinkOnlyBox})
        w->setEnabled(resizing);
    ApplyBackgroundRule();
}

void CFormatSizePage::ApplyBackgroundRule() {
    // The members were read by the caller (a click) or loaded (initialisation); reading here
    // again would repeat a prompt.
    state_.resize = resizeBox->isChecked();
    // Reading a box cannot raise a prompt, so these two are taken directly.
    state_.isBackColor = backgroundBox->isChecked();
    const bool resize = state_.resize != 0, back = state_.isBackColor != 0;
    // A background fill replaces the choice of a leading side, so the three boxes go off while it
    // is ticked but keep their ticks for later.
    byWidthBox->setEnabled(resize && !back);
    byHeightBox->setEnabled(resize && !back);
    longEdgeBox->setEnabled(resize && !back);
    // The long edge takes its length from the width; the height has no say then.
    const bool longEdge = longEdgeBox->isChecked() && !back;
    // With resizing on, the long edge ticked and no background, the height is off. Ticking the
    // background turns it on again, since both sides then count.
    heightLabel->setEnabled(resize && !longEdge);
    heightEdit->setEnabled(resize && !longEdge);
    colorButton->setEnabled(resize && back);
}

// With no row selected, the options button stays as it was and the size limit goes off. The known
// test also guards the table access for the quality.
void CFormatSizePage::ApplyFormatRule() {
    int row = formatCombo->currentIndex();
    const bool known = row >= 0 && row < int(imaging::OutputFormats().size());
    if (known) optionsButton->setEnabled(imaging::OutputFormats()[size_t(row)].hasOptions);
    // Only a lossy writer has a quality to reach a size with.
    const bool lossy = known && imaging::OutputFormats()[size_t(row)].codec->qualityField;
    maxSizeLabel->setEnabled(lossy);
    maxSizeSpin->setEnabled(lossy);
}

// Nothing opens without a selected row or when the format yields no dialog. The result of exec is
// not looked at; codec_ is what validatePage later passes to ToConversion.
void CFormatSizePage::OpenCodecOptions() {
    const int row = formatCombo->currentIndex();
    if (row < 0 || row >= int(imaging::OutputFormats().size())) return;
    std::unique_ptr<QDialog> dialog = MakeCodecOptionDialog(*imaging::OutputFormats()[size_t(row)].codec, codec_, this);
    if (dialog) dialog->exec();
}

void CFormatSizePage::initializePage() {
    if (initialised_) return; // the page keeps its state when the user goes back and forth
    initialised_ = true;
    // Starts from the defaults, on the page too, so the rule call below reads boxes that agree
    // with state_.
    state_ = FormatSizeState{};
    ShowState();
    auto store = settingsroot::Open();
    codec_ = CodecOptions{};
    LoadCodecOptions(*store, codec_);
    // ApplyFormatRule leaves this button alone when no row is selected, so it has to be off before
    // a stored row outside the table is shown.
    optionsButton->setEnabled(false);
    formatCombo->setCurrentIndex(0);
    ApplySizeGroupRule(false);
    // Comes after the rule call above, which writes to state_, and before the second ShowState,
    // which puts the loaded values into the boxes for the next rule call.
    state_.Load(*store);
    // A stored row outside the table leaves the combo without a selection.
    formatCombo->setCurrentIndex(state_.formatRow >= 0 && state_.formatRow < formatCombo->count() ? state_.formatRow : -1);
    colorButton->SetColor(state_.backColor);
    TranslateControls(this, 4000, {{1026, 4002}, {1027, 4003}, {1004, 4004}, {1028, 4005}, {1029, 4006}, {1012, 4007},
                                   {1114, 4008}, {1013, 4009}, {1014, 4010}, {1115, 4011}, {1116, 4012}, {1007, 4013},
                                   {1160, 4014}, {1161, 4015}, {1162, 4030}, {1163, 4031},
                                   {1164, 4032}, {1166, 4033}, {1168, 4035}, {1169, 4036}, {1170, 4037}});
    FillPresetCombo({});
    ShowState();
    interpolationCombo->setCurrentIndex(
        state_.algorithmIndex >= 0 && state_.algorithmIndex < imaging::kPageResampleChoices ? state_.algorithmIndex : -1);
    ApplySizeGroupRule(state_.resize != 0);
    // Called outright because a stored row 0 does not change the combo's row and so sends no
    // signal.
    ApplyFormatRule();
    // The step's name goes into a property, since the constructor leaves the page's own title
    // empty.
    setProperty(kStepTitleProperty, LangText(4000, 4001));
}

// Reads the combos and the colour even when a size was bad, so those choices are not lost.
bool CFormatSizePage::ReadPage() {
    const bool valid = ReadControls();
    int algorithm = interpolationCombo->currentIndex();
    // An empty selection keeps the stored index, so one beyond this page's choices survives. The
    // format row has no such fallback and becomes -1.
    state_.algorithmIndex = algorithm >= 0 ? algorithm : state_.algorithmIndex;
    state_.formatRow = formatCombo->currentIndex();
    state_.backColor = colorButton->GetColor();
    return valid;
}

// Saves and converts even when a size was bad; returning false then makes the wizard stay on this
// page.
bool CFormatSizePage::validatePage() {
    const bool valid = ReadPage();
    auto store = settingsroot::Open();
    // Works on a copy, so the row put in for "no selection" reaches the store and the conversion
    // but not state_.
    FormatSizeState stored = state_;
    if (stored.formatRow < 0) stored.formatRow = 0; // no selection: the first row
    stored.Save(*store);
    conversion_ = stored.ToConversion(codec_);
    return valid;
}
