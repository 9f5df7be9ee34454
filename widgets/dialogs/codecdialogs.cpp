// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/dialogs/codecdialogs.h"
#include "widgets/dialogs/fittitle.h"

#include "imaging/codec.h"
#include "settings/store.h"
#include "widgets/mainwnd/dialogprovider.h"
#include "widgets/translate.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

namespace {

/// The choice a stored value shows: the equal one, or for bit choices the highest set bit's.
const imaging::CodecChoice* ShownChoice(const imaging::CodecSetting& setting, int value) {
    // A bit choice fits when all its bits are set in the value, and the largest fitting one wins:
    // with choices 1 and 4, a value of 5 shows 4. Zero is left out here because it would fit every
    // value.
    if (setting.choiceBits) {
        const imaging::CodecChoice* shown = nullptr;
        for (const imaging::CodecChoice& c : setting.choices)
            if (c.value != 0 && (value & c.value) == c.value && (!shown || c.value > shown->value)) shown = &c;
        if (shown) return shown;
        value = 0; // no bit set that a choice names: the plain choice
    }
    for (const imaging::CodecChoice& c : setting.choices)
        if (c.value == value) return &c;
    // With no match the constructor checks no radio, and OK then leaves the stored value alone.
    return nullptr;
}

} // namespace

// Builds the parts common to the option dialogs; derived constructors add their own widgets
// through ExtraArea() afterwards. The row and the options are held by reference, and `choice_`
// points into the row, so both must outlive the dialog.
CCodecOptionDialog::CCodecOptionDialog(const imaging::Codec& row, CodecOptions& options, bool translateGroup,
                                       QWidget* parent)
    : QDialog(parent), row_(row), options_(options) {
    setWindowTitle(row.optionsCaption);
    // There is one column of radios, so if several settings had choices the last would get it.
    for (const imaging::CodecSetting& s : row.settings)
        if (!s.choices.empty()) choice_ = &s;
    auto* box = Numbered(new QGroupBox("Codec Option"), 1020, "codecOptionGroup");
    auto* column = new QVBoxLayout(box);
    group_ = new QButtonGroup(this);
    if (choice_) {
        const imaging::CodecChoice* shown = ShownChoice(*choice_, options_.*choice_->field);
        for (const imaging::CodecChoice& c : choice_->choices) {
            auto* radio = Numbered(new QRadioButton(c.label), c.ctrlId, c.label);
            // The control number doubles as the button's id in the group, which CheckControl() and
            // accept() look up, so it must be unique within the row.
            group_->addButton(radio, c.ctrlId);
            column->addWidget(radio);
            if (&c == shown) radio->setChecked(true);
        }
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

    // The controls already carry their built-in texts, which stay when no language is loaded.
    if (LanguageLoaded()) {
        TranslateControls(this, 5000, {{1, 5005}, {2, 5006}});
        if (choice_)
            for (const imaging::CodecChoice& c : choice_->choices) TranslateControls(this, 5000, {{c.ctrlId, c.langKey}});
        if (translateGroup) {
            QString title = LangText(5000, 5007);
            if (!title.isEmpty()) box->setTitle(title);
        }
        setWindowTitle(LangText(5000, row.optionsCaptionKey));
    }
}

// Compares pointers to members, so a setting is found by the options field it edits. The result is
// null when the row has none; the JPEG dialog dereferences it and so relies on its row having the
// quality setting.
const imaging::CodecSetting* CCodecOptionDialog::Setting(int CodecOptions::*field) const {
    for (const imaging::CodecSetting& s : row_.settings)
        if (s.field == field) return &s;
    return nullptr;
}

// Call this once the slider has its range, which the validator copies, and the field its first
// text. A stored 150 on a 0 to 100 slider, set after connecting, would differ from the slider's
// 100, be marked as edited and be refused on OK.
void CCodecOptionDialog::BindNumber(QLabel* label, QLineEdit* field, QSlider* slider) {
    field->setValidator(new QIntValidator(slider->minimum(), slider->maximum(), field));
    label->setBuddy(field);
    field->setAccessibleName(SpokenName(label->text()));
    slider->setAccessibleName(SpokenName(label->text()));
    // Every change of the text, typed or set whole by an assistive tool (which neither types
    // nor marks the field as edited), moves the slider; one the slider itself wrote is its value.
    connect(field, &QLineEdit::textChanged, slider, [field, slider](const QString& text) {
        bool ok = false;
        const int v = text.trimmed().toInt(&ok);
        // This ends the round trip: when the slider writes its number into the field, the text
        // already equals its value.
        if (ok && v == slider->value()) return;
        field->setModified(true); // checked on OK like a typed number
        // Typing 85 on a 0 to 100 slider moves it to 8, then to 85. An empty or out-of-range text
        // leaves it where it was, and OK refuses the text.
        if (ok && v >= slider->minimum() && v <= slider->maximum()) slider->setValue(v);
    });
    // The number is written only when it says something else, so the typing is not disturbed.
    connect(slider, &QSlider::valueChanged, field, [field](int v) {
        bool ok = false;
        // The test of `ok` matters at 0, because an empty text also converts to 0 and would
        // otherwise stay empty. A typed "07" already reads as 7 and is left alone.
        if (field->text().trimmed().toInt(&ok) != v || !ok) field->setText(QString::number(v));
    });
    numbers_.emplace_back(field, slider);
}

// Goes through the fields in the order they were bound and stops at the first bad one, so the user
// gets one message at a time. The validator alone is not enough, as it lets an empty or unfinished
// number stand while typing.
bool CCodecOptionDialog::TypedNumbersValid() {
    for (const auto& [field, slider] : numbers_) {
        // A stored value outside the range that the user left alone goes in as the slider
        // shows it.
        if (!field->isModified()) continue;
        bool ok = false;
        const int v = field->text().trimmed().toInt(&ok);
        if (ok && v >= slider->minimum() && v <= slider->maximum()) continue;
        Dialogs().Inform(this, LangTextOr(9000, 9062, "Please enter an integer between %1 and %2.")
                                   .arg(slider->minimum())
                                   .arg(slider->maximum()));
        field->setFocus();
        field->selectAll();
        return false;
    }
    return true;
}

int CCodecOptionDialog::CheckedControl() const { return group_->checkedId(); }

void CCodecOptionDialog::CheckControl(int ctrlId) {
    // An unknown number has no button and leaves the radios unchanged.
    if (auto* b = group_->button(ctrlId)) b->setChecked(true);
}

// Derived dialogs write their own fields first and then call this, because the options are saved
// here. Their check of the numbers runs again, with the same result. The options record changes
// only after the numbers pass.
void CCodecOptionDialog::accept() {
    if (!TypedNumbersValid()) return;
    // The checked radio gives the value; none leaves it as it is.
    if (choice_)
        for (const imaging::CodecChoice& c : choice_->choices)
            if (group_->button(c.ctrlId)->isChecked()) options_.*choice_->field = c.value;
    auto store = settingsroot::Open();
    SaveCodecOptions(*store, options_, row_);
    QDialog::accept();
}

CJpegOptionDialog::CJpegOptionDialog(CodecOptions& options, QWidget* parent)
    : CCodecOptionDialog(imaging::kJpegCodec, options, true, parent) {
    const imaging::CodecSetting& quality = *Setting(&CodecOptions::jpegQuality);
    auto* label = Numbered(new QLabel("JPEG Quality"), 1021, "jpegQualityLabel");
    quality_ = Numbered(new QLineEdit, 1137, "jpegQualityValue");
    quality_->setMaximumWidth(50);
    slider_ = Numbered(new QSlider(Qt::Horizontal), 1136, "jpegQualitySlider");
    slider_->setRange(quality.minValue, quality.maxValue);
    slider_->setTickPosition(QSlider::TicksAbove);
    slider_->setTickInterval(10);
    // The slider clamps a value outside its range, so the range has to be set before it.
    slider_->setValue(options.jpegQuality);
    // A stored quality outside 0-100 shows as stored; the slider stands at the nearer end.
    quality_->setText(QString::asprintf("%d", options.jpegQuality));
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(quality_);
    ExtraArea()->addLayout(row);
    ExtraArea()->addWidget(slider_);
    // The label is translated before BindNumber() copies its text into the accessible names.
    TranslateControls(this, 5000, {{1021, 5014}});
    BindNumber(label, quality_, slider_);
    FitTitle(*this);
}

QString CJpegOptionDialog::QualityText() const { return quality_->text(); }

void CJpegOptionDialog::accept() {
    if (!TypedNumbersValid()) return;
    // A valid typed number has already moved the slider, so its value is the one to take. A stored
    // 150 left untouched is therefore saved as the slider's upper end.
    options_.jpegQuality = slider_->value();
    CCodecOptionDialog::accept();
}

// The GIF dialog's group keeps its built-in title in every language.
CGifOptionDialog::CGifOptionDialog(CodecOptions& options, QWidget* parent)
    : CCodecOptionDialog(imaging::kGifCodec, options, false, parent) {
    // The base constructor has set the title in its final language by now, so its real width is
    // measured.
    FitTitle(*this);
}

CPngOptionDialog::CPngOptionDialog(CodecOptions& options, QWidget* parent)
    : CCodecOptionDialog(imaging::kPngCodec, options, true, parent) {
    FitTitle(*this);
}

CTiffOptionDialog::CTiffOptionDialog(CodecOptions& options, QWidget* parent)
    : CCodecOptionDialog(imaging::kTiffCodec, options, true, parent) {
    FitTitle(*this);
}

// Sorts the row's settings by kind: on/off ones become check boxes, those with choices are already
// radios, and numbers get a label, a field and a slider. A setting with neither choices nor a
// label gets no control here.
CSliderOptionDialog::CSliderOptionDialog(const imaging::Codec& row, CodecOptions& options, QWidget* parent)
    : CCodecOptionDialog(row, options, true, parent) {
    // Control numbers of the i-th slider's label, value and slider.
    constexpr int kLabelIds = 1141, kValueIds = 1151, kSliderIds = 1161;
    // Counts only the sliders, so the first gets 1141, 1151 and 1161 and the second 1142, 1152 and
    // 1162. The bases are 10 apart, so an eleventh label would take the first value field's
    // number.
    int i = 0;
    for (const imaging::CodecSetting& s : row.settings) {
        if (s.checkBox) {
            auto* check = Numbered(new QCheckBox(s.label), s.ctrlId, s.storeKey);
            check->setChecked(options.*s.field != 0);
            checks_.emplace_back(&s, check);
            continue;
        }
        if (!s.choices.empty() || !s.label) continue;
        const std::string name = std::string(s.storeKey);
        auto* label = Numbered(new QLabel(s.label), kLabelIds + i, (name + " label").c_str());
        auto* value = Numbered(new QLineEdit, kValueIds + i, (name + " value").c_str());
        value->setMaximumWidth(50);
        auto* slider = Numbered(new QSlider(Qt::Horizontal), kSliderIds + i, (name + " slider").c_str());
        slider->setRange(s.minValue, s.maxValue);
        slider->setTickPosition(QSlider::TicksAbove);
        // A span of 100 gets a tick every 10, a span of 10 one at every step.
        slider->setTickInterval(s.maxValue - s.minValue > 20 ? 10 : 1);
        slider->setValue(options.*s.field);
        value->setText(QString::number(options.*s.field));
        auto* line = new QHBoxLayout;
        line->addWidget(label);
        line->addWidget(value);
        ExtraArea()->addLayout(line);
        ExtraArea()->addWidget(slider);
        if (LanguageLoaded()) TranslateControls(this, 5000, {{kLabelIds + i, s.labelKey}});
        BindNumber(label, value, slider);
        // The stored addresses point into the row's settings, which must not move while the dialog
        // lives.
        sliders_.emplace_back(&s, slider);
        fields_.emplace_back(&s, value);
        ++i;
    }
    // On/off settings below the numbers.
    for (const auto& [setting, check] : checks_) {
        ExtraArea()->addWidget(check);
        if (LanguageLoaded()) TranslateControls(this, 5000, {{setting->ctrlId, setting->labelKey}});
    }
    FitTitle(*this);
}

QLineEdit* CSliderOptionDialog::FieldFor(int CodecOptions::*field) const {
    for (const auto& [setting, value] : fields_)
        if (setting->field == field) return value;
    return nullptr;
}

QSlider* CSliderOptionDialog::SliderFor(int CodecOptions::*field) const {
    for (const auto& [setting, slider] : sliders_)
        if (setting->field == field) return slider;
    return nullptr;
}

QCheckBox* CSliderOptionDialog::CheckBoxFor(int CodecOptions::*field) const {
    for (const auto& [setting, check] : checks_)
        if (setting->field == field) return check;
    return nullptr;
}

// Fields are written before the base class saves them. A check box writes 1 or 0, so any other
// nonzero stored value becomes 1 on OK.
void CSliderOptionDialog::accept() {
    if (!TypedNumbersValid()) return;
    for (const auto& [setting, slider] : sliders_) options_.*setting->field = slider->value();
    for (const auto& [setting, check] : checks_) options_.*setting->field = check->isChecked() ? 1 : 0;
    CCodecOptionDialog::accept();
}

// For the first four formats the row only selects the class, which brings its own codec row.
// Callers must expect null for a format without settings.
std::unique_ptr<QDialog> MakeCodecOptionDialog(const imaging::Codec& row, CodecOptions& options, QWidget* parent) {
    switch (row.id) {
    case imaging::kFormatJpeg: return std::make_unique<CJpegOptionDialog>(options, parent);
    case imaging::kFormatGif: return std::make_unique<CGifOptionDialog>(options, parent);
    case imaging::kFormatPng: return std::make_unique<CPngOptionDialog>(options, parent);
    case imaging::kFormatTiff: return std::make_unique<CTiffOptionDialog>(options, parent);
    default: return row.settings.empty() ? nullptr : std::make_unique<CSliderOptionDialog>(row, options, parent);
    }
}
