// The wizard page that chooses the output format with its codec options, whether and how
// images are resized, and the interpolation; it remembers every choice and hands them to the
// job's conversion settings.
#pragma once

#include "settings/store.h"
#include "widgets/batchwizard.h"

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

    /// Fills this page and every other page of the wizard from a preset (also the settings
    /// store, which the pages not shown yet read). A damaged preset gives the defaults, and
    /// the user is told.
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
    void ShowSideRule();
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

    ConversionSettings& conversion_;
    FormatSizeState state_;
    CodecOptions codec_;
    bool initialised_ = false;
};
