// SPDX-License-Identifier: GPL-3.0-or-later
// The option dialogs of the writers that have options. Each is built from its format's row
// (the choices, their texts, controls and language keys), edits a codec options record and
// stores that row's keys on OK; Cancel changes nothing.
#pragma once

#include "imaging/codecoptions.h"

#include <QDialog>

#include <memory>
#include <utility>
#include <vector>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QCheckBox;
class QSlider;
class QVBoxLayout;

namespace imaging {
struct Codec;
struct CodecSetting;
}
using imaging::CodecOptions;

/// A dialog of one codec: a column of radio buttons, each a value of the row's choice
/// setting.
class CCodecOptionDialog : public QDialog {
    Q_OBJECT
public:
    /// The radio that matches a value, or -1 when none does.
    int CheckedControl() const;
    /// Checks the radio with this control number.
    void CheckControl(int ctrlId);
    /// OK: takes the checked radio's value and stores the row's options. A number typed in a
    /// field that is not a whole number within its range is refused with a message, and the
    /// dialog stays open.
    void accept() override;

protected:
    /// `translateGroup`: whether the language file names the radios' group.
    CCodecOptionDialog(const imaging::Codec& row, CodecOptions& options, bool translateGroup, QWidget* parent);
    /// Extra widgets below the radios (the JPEG quality).
    QVBoxLayout* ExtraArea() const { return extra_; }
    /// The row's setting of a field.
    const imaging::CodecSetting* Setting(int CodecOptions::*field) const;
    /// Makes `field` the typed twin of `slider`: a whole number typed within the range moves
    /// the slider, a move of the slider writes its number; `label` names both.
    void BindNumber(QLabel* label, QLineEdit* field, QSlider* slider);
    /// Whether every number the user typed is a whole number within its slider's range; when
    /// one is not, says so and puts the cursor there.
    bool TypedNumbersValid();

    const imaging::Codec& row_;
    CodecOptions& options_;
    const imaging::CodecSetting* choice_ = nullptr; ///< the setting the radios show
    QButtonGroup* group_;
    QVBoxLayout* extra_;
    std::vector<std::pair<QLineEdit*, QSlider*>> numbers_;
};

class CJpegOptionDialog : public CCodecOptionDialog {
    Q_OBJECT
public:
    explicit CJpegOptionDialog(CodecOptions& options, QWidget* parent = nullptr);
    QSlider* QualitySlider() const { return slider_; }
    /// The quality as typed (control 1137).
    QLineEdit* QualityField() const { return quality_; }
    QString QualityText() const;
    void accept() override;

private:
    QSlider* slider_;
    QLineEdit* quality_;
};

class CGifOptionDialog : public CCodecOptionDialog {
    Q_OBJECT
public:
    explicit CGifOptionDialog(CodecOptions& options, QWidget* parent = nullptr);
};

class CPngOptionDialog : public CCodecOptionDialog {
    Q_OBJECT
public:
    explicit CPngOptionDialog(CodecOptions& options, QWidget* parent = nullptr);
};

class CTiffOptionDialog : public CCodecOptionDialog {
    Q_OBJECT
public:
    explicit CTiffOptionDialog(CodecOptions& options, QWidget* parent = nullptr);
};

/// The dialog of a newer format (WebP, AVIF, JPEG XL): the radios of its choice setting, and
/// a slider for each of its numbers (quality, speed, effort), each labelled from its row.
class CSliderOptionDialog : public CCodecOptionDialog {
    Q_OBJECT
public:
    CSliderOptionDialog(const imaging::Codec& row, CodecOptions& options, QWidget* parent = nullptr);
    /// The slider of a field's setting, or null.
    QSlider* SliderFor(int CodecOptions::*field) const;
    /// The typed number beside a field's slider, or null.
    QLineEdit* FieldFor(int CodecOptions::*field) const;
    /// The check box of an on/off setting, or null.
    QCheckBox* CheckBoxFor(int CodecOptions::*field) const;
    void accept() override;

private:
    std::vector<std::pair<const imaging::CodecSetting*, QSlider*>> sliders_;
    std::vector<std::pair<const imaging::CodecSetting*, QCheckBox*>> checks_;
    std::vector<std::pair<const imaging::CodecSetting*, QLineEdit*>> fields_;
};

/// The option dialog of a format's row; null when the format has no options.
std::unique_ptr<QDialog> MakeCodecOptionDialog(const imaging::Codec& row, CodecOptions& options, QWidget* parent);
