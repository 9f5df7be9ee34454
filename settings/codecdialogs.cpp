/*
 * Builds the codec option dialogs on a shared base that turns a list of choices into radio buttons
 * bound to one int of the process-wide options. The base constructor checks the radio matching the
 * current value; accept() writes the chosen value back and then calls the subclass's SaveOptions,
 * which puts that codec's options in the settings store. The JPEG dialog adds a quality slider and
 * picks its radio by bit instead of by equality. Nothing is written before OK, so Cancel needs no
 * undo.
 */
#include "codecdialogs.h"

#include "settings/store.h"
#include "ui/translate.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

// The static lives until the process ends, so the int pointers that the dialogs take into it stay
// valid for as long as any dialog does.
CodecOptions& ProcessCodecOptions() {
    static CodecOptions options;
    return options;
}

// `option` is borrowed and must outlive the dialog: it is read here and written in accept().
CCodecOptionDialog::CCodecOptionDialog(const char* caption, int captionKey, int* option, std::vector<Choice> choices,
                                       bool translateGroup, QWidget* parent)
    : QDialog(parent), option_(option), choices_(std::move(choices)) {
    setWindowTitle(caption);
    auto* box = Numbered(new QGroupBox("Codec Option"), 1020, "codecOptionGroup");
    auto* column = new QVBoxLayout(box);
    group_ = new QButtonGroup(this);
    for (const Choice& c : choices_) {
        auto* radio = Numbered(new QRadioButton(c.text), c.ctrlId, c.text);
        group_->addButton(radio, c.ctrlId);
        column->addWidget(radio);
        // The match is exact. A stored value that is not in the list leaves every radio unchecked,
        // and OK then keeps that value.
        if (c.value == *option_) radio->setChecked(true);
    }
    extra_ = new QVBoxLayout;
    column->addLayout(extra_);
    auto* ok = Numbered(new QPushButton("OK"), 1, "okButton");
    auto* cancel = Numbered(new QPushButton("Cancel"), 2, "cancelButton");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(box, 1);
    layout->addLayout(buttons);

    if (LanguageLoaded()) {
        std::vector<std::pair<int, int>> keys;
        TranslateControls(this, 5000, {{1, 5005}, {2, 5006}});
        for (const Choice& c : choices_) TranslateControls(this, 5000, {{c.ctrlId, c.langKey}});
        if (translateGroup) {
            // An empty translation leaves the built-in group title in place.
            QString title = LangText(5000, 5007);
            if (!title.isEmpty()) box->setTitle(title);
        }
        setWindowTitle(LangText(5000, captionKey));
    }
}

int CCodecOptionDialog::CheckedControl() const { return group_->checkedId(); }

// An unknown control number leaves the selection as it is.
void CCodecOptionDialog::CheckControl(int ctrlId) {
    if (auto* b = group_->button(ctrlId)) b->setChecked(true);
}

void CCodecOptionDialog::accept() {
    // The first checked radio, in the listed order, gives the value; none leaves it as it is.
    for (const Choice& c : choices_) {
        // Each choice was given a button under its own control number in the constructor, so the
        // lookup finds one.
        if (group_->button(c.ctrlId)->isChecked()) {
            *option_ = c.value;
            break;
        }
    }
    // Must follow the write to *option_, because SaveOptions stores the shared options and not the
    // state of the radios.
    SaveOptions();
    QDialog::accept();
}

// JPEG: the mode radios pick by bit, most specific first.
CJpegOptionDialog::CJpegOptionDialog(QWidget* parent)
    : CCodecOptionDialog("JEPG Option", 5001, &ProcessCodecOptions().jpegFlags,
                         {{1139, "Progressive", 16, 5012}, {1140, "Optimize", 8, 5013}, {1138, "Default: Baseline", 0, 5011}},
                         true, parent) {
    const int flags = ProcessCodecOptions().jpegFlags;
    for (QAbstractButton* b : group_->buttons()) b->setChecked(false);
    // An exclusive group does not let its checked button be unchecked directly, so exclusivity is
    // lifted while the radios are cleared.
    group_->setExclusive(false);
    for (QAbstractButton* b : group_->buttons()) b->setChecked(false);
    group_->setExclusive(true);
    // The base compares whole values and would match nothing for flags of 24; here 24 & 16 is set,
    // so Progressive is checked. OK then stores 16, the value of that radio alone.
    CheckControl((flags & 16) ? 1139 : (flags & 8) ? 1140 : 1138);
    // Keep the listed order on screen: baseline first.
    auto* label = Numbered(new QLabel("JPEG Quality"), 1021, "jpegQualityLabel");
    quality_ = Numbered(new QLineEdit, 1137, "jpegQualityValue");
    quality_->setReadOnly(true);
    quality_->setMaximumWidth(50);
    slider_ = Numbered(new QSlider(Qt::Horizontal), 1136, "jpegQualitySlider");
    slider_->setRange(0, 100);
    slider_->setTickPosition(QSlider::TicksAbove);
    slider_->setTickInterval(10);
    slider_->setValue(ProcessCodecOptions().jpegQuality);
    // A stored quality outside 0-100 shows as stored; the slider stands at the nearer end.
    quality_->setText(QString::asprintf("%d", ProcessCodecOptions().jpegQuality));
    // Connected after the first setValue, so that only later moves of the slider replace the
    // stored number in the text field.
    connect(slider_, &QSlider::valueChanged, this, [this](int v) { quality_->setText(QString::asprintf("%d", v)); });
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(quality_);
    ExtraArea()->addLayout(row);
    ExtraArea()->addWidget(slider_);
    // The base constructor translated the controls before this label existed, so the label needs
    // its own pass.
    TranslateControls(this, 5000, {{1021, 5014}});
    // radios in their dialog order: baseline, progressive, optimize
    if (auto* layout = qobject_cast<QVBoxLayout*>(group_->button(1138)->parentWidget()->layout())) {
        // Only the place on screen changes; choices_ keeps its order, with baseline last.
        layout->removeWidget(group_->button(1138));
        layout->insertWidget(0, group_->button(1138));
    }
}

QString CJpegOptionDialog::QualityText() const { return quality_->text(); }

// The quality comes from the slider and so is within 0-100: a stored 150 becomes 100 on OK even if
// the slider was not touched. The flags were already set by accept().
void CJpegOptionDialog::SaveOptions() {
    ProcessCodecOptions().jpegQuality = slider_->value();
    auto store = OpenSettingsStore();
    ExchangeJpegOptions(*store, ProcessCodecOptions(), true);
}

// translateGroup is false here, so the group title stays as built even when a language is loaded.
CGifOptionDialog::CGifOptionDialog(QWidget* parent)
    : CCodecOptionDialog("GIF Option", 5002, &ProcessCodecOptions().gifCompression,
                         {{1138, "Default: LZW", 0, 5021}, {1141, "None", 1, 5022}, {1142, "RLE", 2, 5023}}, false, parent) {}

void CGifOptionDialog::SaveOptions() {
    auto store = OpenSettingsStore();
    ExchangeGifOptions(*store, ProcessCodecOptions(), true);
}

CPngOptionDialog::CPngOptionDialog(QWidget* parent)
    : CCodecOptionDialog("PNG Option", 5003, &ProcessCodecOptions().pngInterlace,
                         {{1138, "Default: Not Interlace", 0, 5031}, {1147, "Interlace", 1, 5032}}, true, parent) {}

void CPngOptionDialog::SaveOptions() {
    auto store = OpenSettingsStore();
    ExchangePngOptions(*store, ProcessCodecOptions(), true);
}

// The values are not consecutive and go into tiffCompression as listed: choosing Pack Bits stores
// 32773. Control numbers serve only to find the button.
CTiffOptionDialog::CTiffOptionDialog(QWidget* parent)
    : CCodecOptionDialog("TIFF Option", 5004, &ProcessCodecOptions().tiffCompression,
                         {{1138, "Default:auto", 0, 5041},
                          {1141, "None", 1, 5042},
                          {1142, "RLE", 2, 5043},
                          {1143, "Fax", 4, 5044},
                          {1144, "Pack Bits", 32773, 5045},
                          {1145, "JPEG", 7, 5046},
                          {1146, "LZW", 5, 5047}},
                         true, parent) {}

void CTiffOptionDialog::SaveOptions() {
    auto store = OpenSettingsStore();
    ExchangeTiffOptions(*store, ProcessCodecOptions(), true);
}
