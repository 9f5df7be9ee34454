/*
 * Runs the wizard page for output format and size, with state_ standing between the controls, the
 * settings store and the current job. On the first visit initializePage loads the stored values,
 * shows them and applies the rules that enable or disable controls; clicks then update state_ and
 * apply those rules again. validatePage reads the controls, saves them and gives the job a
 * ConversionSettings made from state_ and the process-wide codec options. Combo positions double
 * as indexes into the format and interpolation tables, so the order of those tables matters
 * throughout.
 */
#include "formatsizepage.h"

#include "app/converterapp.h"
#include "controls/colorbutton.h"
#include "engine/imagejob.h"
#include "imaging/formattable.h"
#include "mainwnd/dialogprovider.h"
#include "settings/codecdialogs.h"
#include "settings/store.h"
#include "ui/translate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWizard>

// The keys and groups must stay the same as in Save, or a value written there is not found again
// here.
void FormatSizeState::Load(QSettings& store) {
    store.beginGroup("Conversion Options");
    formatRow = ReadStoredInt(store, "Format", 0);
    resize = ReadStoredInt(store, "Is Thumb", 0);
    width = ReadStoredInt(store, "Width", 120);
    height = ReadStoredInt(store, "Height", 120);
    backColor = ReadStoredInt(store, "Back Color", 0);
    isBackColor = ReadStoredInt(store, "Is back color", 0);
    byWidth = ReadStoredInt(store, "By Width", 1);
    byHeight = ReadStoredInt(store, "By Height", 0);
    // QSettings groups nest, so this one must be closed first; otherwise "algorithm" would be
    // looked up beneath "Conversion Options".
    store.endGroup();
    store.beginGroup("Image Options");
    algorithmIndex = ReadStoredInt(store, "algorithm", 2);
    store.endGroup();
}

void FormatSizeState::Save(QSettings& store) const {
    store.beginGroup("Conversion Options");
    store.setValue("Format", formatRow);
    store.setValue("Is Thumb", resize);
    store.setValue("Width", width);
    store.setValue("Height", height);
    store.setValue("Back Color", backColor);
    store.setValue("Is back color", isBackColor);
    store.setValue("By Width", byWidth);
    store.setValue("By Height", byHeight);
    store.endGroup();
    store.beginGroup("Image Options");
    store.setValue("algorithm", algorithmIndex);
    store.endGroup();
}

// Repairs indexes on the way out without changing the state itself, so the result can be used even
// when the store held values outside the tables.
ConversionSettings FormatSizeState::ToConversion(const CodecOptions& codec) const {
    ConversionSettings s;
    // A row outside the table, such as -1 for no selection, falls back to the first format.
    int row = (formatRow >= 0 && formatRow < int(imaging::kOutputFormats.size())) ? formatRow : 0;
    s.formatId = imaging::kOutputFormats[size_t(row)].formatId;
    s.extension = imaging::kOutputFormats[size_t(row)].extension;
    // Indexes 0 to 7 are accepted; anything else becomes 2, the same number Load passes for this
    // key.
    int algorithm = (algorithmIndex >= 0 && algorithmIndex <= 7) ? algorithmIndex : 2;
    s.interpolation = kInterpolationMethods[algorithm];
    // -1 stands for no background colour; the colour itself stays in the state for when the box is
    // ticked again.
    s.backColor = isBackColor ? backColor : -1;
    s.byHeight = byHeight != 0;
    s.byWidth = byWidth != 0;
    // The keep-aspect box is hidden and held unchecked, so the setting is fixed here.
    s.keepAspect = false;
    s.resize = resize != 0;
    s.width = width;
    s.height = height;
    s.jpegQuality = codec.jpegQuality;
    s.jpegFlags = codec.jpegFlags;
    s.gifCompression = codec.gifCompression;
    s.pngInterlace = codec.pngInterlace;
    s.tiffCompression = codec.tiffCompression;
    return s;
}

// Returns an empty string when the field is good, otherwise the prompt to show. " 120 " gives 120;
// "abc" or "5000000000" leaves `value` untouched, while "0" is an integer and is assigned before
// the range prompt is returned.
QString ReadSizeField(const QString& text, int& value) {
    bool ok = false;
    long long v = text.trimmed().toLongLong(&ok);
    // Parsing as long long lets numbers too big for an int be told apart before the cast below
    // could change them.
    if (!ok || v < INT_MIN || v > INT_MAX) return "Please enter an integer.";
    value = int(v);
    if (v < 1 || v > 30000) return QString("Please enter an integer between %1 and %2.").arg(1).arg(30000);
    return {};
}

// Only builds, lays out and connects the controls; stored values and translations arrive in
// initializePage.
CFormatSizePage::CFormatSizePage(QWidget* parent) : QWizardPage(parent) {
    setTitle(QString());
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
    widthLabel = Numbered(new QLabel("宽度(&W):"), 1013, "widthLabel");
    widthEdit = Numbered(new QLineEdit, 1005, "widthEdit");
    heightLabel = Numbered(new QLabel("高度(&H):"), 1014, "heightLabel");
    heightEdit = Numbered(new QLineEdit, 1006, "heightEdit");
    byWidthBox = Numbered(new QCheckBox("宽度优先((&I)"), 1115, "byWidthBox");
    byHeightBox = Numbered(new QCheckBox("高度优先(&G)"), 1116, "byHeightBox");
    keepAspectBox = Numbered(new QCheckBox("保持原图像纵横比(&K)"), 1007, "keepAspectBox");
    keepAspectBox->hide();
    widthLabel->setBuddy(widthEdit);
    heightLabel->setBuddy(heightEdit);
    for (QLineEdit* e : {widthEdit, heightEdit}) e->setMaximumWidth(80);
    colorButton->setFixedSize(28, 28);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(formatLabel);
    auto* formatRow = new QGridLayout;
    formatRow->addWidget(formatText, 0, 0);
    formatRow->addWidget(formatCombo, 0, 1);
    formatRow->addWidget(optionsButton, 0, 2);
    formatRow->addWidget(interpolationText, 1, 0);
    formatRow->addWidget(interpolationCombo, 1, 1);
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
    grid->setColumnStretch(4, 1);
    layout->addWidget(group);
    layout->addStretch();

    // Items go in table order, so a combo index can be used directly as a row of kOutputFormats.
    for (const auto& row : imaging::kOutputFormats) formatCombo->addItem(QString::fromUtf8(row.displayName));
    for (const char* name : kInterpolationNames) interpolationCombo->addItem(name);

    // clicked is emitted for the user's clicks but not for setChecked, so ShowState can set the
    // boxes without running these handlers.
    connect(resizeBox, &QCheckBox::clicked, this, [this] {
        ReadControls();
        ApplySizeGroupRule(state_.resize != 0);
    });
    connect(backgroundBox, &QCheckBox::clicked, this, [this] {
        ReadControls();
        ApplyBackgroundRule();
    });
    // The two priority boxes act like radio buttons: the clicked one is forced on and the other
    // off, so clicking a box that is already ticked leaves it ticked.
    connect(byWidthBox, &QCheckBox::clicked, this, [this] {
        state_.byWidth = 1;
        state_.byHeight = 0;
        ShowState();
    });
    connect(byHeightBox, &QCheckBox::clicked, this, [this] {
        state_.byHeight = 1;
        state_.byWidth = 0;
        ShowState();
    });
    // This signal also fires when code changes the index, but not when the index stays the same.
    connect(formatCombo, &QComboBox::currentIndexChanged, this, [this] { ApplyFormatRule(); });
    connect(optionsButton, &QPushButton::clicked, this, &CFormatSizePage::OpenCodecOptions);
}

// Covers the size group only; the two combos and the colour button are set separately in
// initializePage.
void CFormatSizePage::ShowState() {
    widthEdit->setText(QString::number(state_.width));
    heightEdit->setText(QString::number(state_.height));
    resizeBox->setChecked(state_.resize != 0);
    backgroundBox->setChecked(state_.isBackColor != 0);
    byWidthBox->setChecked(state_.byWidth != 0);
    byHeightBox->setChecked(state_.byHeight != 0);
    keepAspectBox->setChecked(false);
}

bool CFormatSizePage::ReadControls() {
    // Order of the page: keep-aspect, height, width, resize, background, height first, width
    // first; the first invalid field stops the reading.
    QString prompt = ReadSizeField(heightEdit->text(), state_.height);
    // The width is read only if the height was good, so at most one prompt appears.
    if (prompt.isEmpty()) prompt = ReadSizeField(widthEdit->text(), state_.width);
    if (!prompt.isEmpty()) {
        Dialogs().Inform(this, prompt);
        return false;
    }
    state_.resize = resizeBox->isChecked();
    state_.isBackColor = backgroundBox->isChecked();
    state_.byHeight = byHeightBox->isChecked();
    state_.byWidth = byWidthBox->isChecked();
    return true;
}

// The priority boxes and the colour button are missing from this list because they also depend on
// the background box; ApplyBackgroundRule settles them.
void CFormatSizePage::ApplySizeGroupRule(bool resizing) {
    for (QWidget* w : std::initializer_list<QWidget*>{widthLabel, heightLabel, widthEdit, heightEdit, keepAspectBox, backgroundBox})
        w->setEnabled(resizing);
    ApplyBackgroundRule();
}

void CFormatSizePage::ApplyBackgroundRule() {
    // The members were read by the caller (a click) or loaded (initialisation); reading here
    // again would repeat a prompt.
    state_.resize = resizeBox->isChecked();
    // This copies the boxes into state_, so they must already show the wanted state when the rule
    // runs.
    state_.isBackColor = backgroundBox->isChecked();
    const bool resize = state_.resize != 0, back = state_.isBackColor != 0;
    // A background colour and a width or height priority exclude each other: with resizing on, the
    // background box enables either the colour button or the two priority boxes. With resizing
    // off, all three are disabled.
    byWidthBox->setEnabled(resize && !back);
    byHeightBox->setEnabled(resize && !back);
    colorButton->setEnabled(resize && back);
}

void CFormatSizePage::ApplyFormatRule() {
    int row = formatCombo->currentIndex();
    // With no selection (-1) the button keeps the state it had.
    if (row >= 0 && row < int(imaging::kOutputFormats.size())) optionsButton->setEnabled(imaging::kOutputFormats[size_t(row)].hasOptions);
}

// The case numbers are rows of kOutputFormats, so reordering that table means changing them too.
// The result of exec() is not needed, since each dialog writes its own options on OK.
void CFormatSizePage::OpenCodecOptions() {
    std::unique_ptr<QDialog> dialog;
    switch (formatCombo->currentIndex()) {
    case 1: dialog = std::make_unique<CJpegOptionDialog>(this); break;
    case 2: dialog = std::make_unique<CGifOptionDialog>(this); break;
    case 3: dialog = std::make_unique<CPngOptionDialog>(this); break;
    case 4: dialog = std::make_unique<CTiffOptionDialog>(this); break;
    default: return;
    }
    dialog->exec();
}

void CFormatSizePage::initializePage() {
    if (initialised_) return; // the page keeps its state when the user goes back and forth
    initialised_ = true;
    state_ = FormatSizeState{};
    // Shows the defaults first, so that the boxes hold known values when ApplySizeGroupRule reads
    // them below.
    ShowState();
    auto store = OpenSettingsStore();
    // Passing false here is the counterpart of the true in the dialogs' SaveOptions. It comes
    // before the user can open a dialog, as the dialogs start from these shared options.
    ExchangeJpegOptions(*store, ProcessCodecOptions(), false);
    ExchangeGifOptions(*store, ProcessCodecOptions(), false);
    ExchangePngOptions(*store, ProcessCodecOptions(), false);
    ExchangeTiffOptions(*store, ProcessCodecOptions(), false);
    // Starts disabled, so that a stored row outside the table, which ApplyFormatRule ignores,
    // leaves no button to press.
    optionsButton->setEnabled(false);
    formatCombo->setCurrentIndex(0);
    ApplySizeGroupRule(false);
    state_.Load(*store);
    // A stored row outside the table leaves the combo without a selection.
    formatCombo->setCurrentIndex(state_.formatRow >= 0 && state_.formatRow < formatCombo->count() ? state_.formatRow : -1);
    colorButton->SetColor(state_.backColor);
    TranslateControls(this, 4000, {{1026, 4002}, {1027, 4003}, {1004, 4004}, {1028, 4005}, {1029, 4006}, {1012, 4007},
                                   {1114, 4008}, {1013, 4009}, {1014, 4010}, {1115, 4011}, {1116, 4012}, {1007, 4013}});
    // Must come before ApplySizeGroupRule, which reads the boxes back: with a stored resize of 1
    // and the box still unticked, state_.resize would fall back to 0.
    ShowState();
    // An index outside 0 to 7 shows as no selection, while state_ keeps the stored number.
    interpolationCombo->setCurrentIndex(state_.algorithmIndex >= 0 && state_.algorithmIndex <= 7 ? state_.algorithmIndex : -1);
    ApplySizeGroupRule(state_.resize != 0);
    // Called directly because a stored row equal to the combo's current index causes no change
    // signal.
    ApplyFormatRule();
    CConverterApp* app = CConverterApp::Instance();
    QString caption = app ? app->Lang().GetText(4000, 4001) : QString();
    // wizard() is null when the page does not sit in a QWizard.
    if (wizard()) wizard()->setWindowTitle(caption);
}

// Returning false keeps the wizard on this page, after ReadControls has told the user which entry
// it wants.
bool CFormatSizePage::validatePage() {
    const bool valid = ReadControls();
    int algorithm = interpolationCombo->currentIndex();
    // No selection keeps the loaded index: a stored 9 is saved again as 9, and ToConversion uses 2
    // in its place.
    state_.algorithmIndex = algorithm >= 0 ? algorithm : state_.algorithmIndex;
    state_.formatRow = formatCombo->currentIndex();
    state_.backColor = colorButton->GetColor();
    auto store = OpenSettingsStore();
    // Works on a copy, so the store and the job get row 0 while state_ still records that nothing
    // was selected.
    FormatSizeState stored = state_;
    if (stored.formatRow < 0) stored.formatRow = 0; // no selection: the first row
    stored.Save(*store);
    // Either the application object or its current job may be absent; the settings are then only
    // stored.
    if (CConverterApp* app = CConverterApp::Instance(); app && app->m_pCurrentJob)
        app->m_pCurrentJob->conversion = stored.ToConversion(ProcessCodecOptions());
    return valid;
}
