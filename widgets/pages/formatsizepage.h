// The wizard page that chooses the output format with its codec options, whether and how
// images are resized, and the interpolation; it remembers every choice and hands them to the
// job's conversion settings.
#pragma once

#include "settings/store.h"

#include <QWizardPage>

class CColorButton;
class QCheckBox;
class QSpinBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CFormatSizePage : public QWizardPage {
    Q_OBJECT
public:
    /// The page fills `conversion` (which must outlive it) when the user goes on.
    explicit CFormatSizePage(ConversionSettings& conversion, QWidget* parent = nullptr);

    const FormatSizeState& State() const { return state_; }
    /// The writers' options the codec dialogs edit.
    const CodecOptions& Codec() const { return codec_; }
    /// Reads every control into the state in the page's order, stopping at the first invalid
    /// field (its prompt is shown). True when all were valid.
    bool ReadControls();

    void initializePage() override;
    bool validatePage() override;

    // controls, for the wizard frame and the tests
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
    QCheckBox* byWidthBox;
    QCheckBox* byHeightBox;
    QCheckBox* keepAspectBox;
    QCheckBox* autoOrientBox;
    QCheckBox* srgbBox;
    QCheckBox* longEdgeBox;
    QCheckBox* shrinkOnlyBox;
    QSpinBox* maxSizeSpin;
    QLabel* maxSizeLabel;

private:
    void ShowState();
    void ApplySizeGroupRule(bool resizing);
    void ApplyBackgroundRule();
    void ApplyFormatRule();
    void OpenCodecOptions();

    ConversionSettings& conversion_;
    FormatSizeState state_;
    CodecOptions codec_;
    bool initialised_ = false;
};
