// The wizard page that chooses the output format with its codec options, whether and how
// images are resized, and the interpolation; it remembers every choice and hands them to the
// current job.
#pragma once

#include "engine/jobsettings.h"

#include <QSettings>
#include <QWizardPage>

class CColorButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

/// What the page edits, with its stored defaults.
struct FormatSizeState {
    int formatRow = 0;
    int resize = 0;
    int width = 120;
    int height = 120;
    int backColor = 0;
    int isBackColor = 0;
    int byWidth = 1;
    int byHeight = 0;
    int algorithmIndex = 2;

    void Load(QSettings& store);
    void Save(QSettings& store) const;
    /// The job's settings from this state and the codec options. A format row outside the
    /// table falls back to the first row; an interpolation index outside the list to
    /// "Bilinear 2".
    ConversionSettings ToConversion(const CodecOptions& codec) const;
};

/// Reads a typed size: an integer from 1 to 30000. Returns the prompt to show, or empty.
/// A number out of range is still stored into `value`.
QString ReadSizeField(const QString& text, int& value);

class CFormatSizePage : public QWizardPage {
    Q_OBJECT
public:
    explicit CFormatSizePage(QWidget* parent = nullptr);

    const FormatSizeState& State() const { return state_; }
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

private:
    void ShowState();
    void ApplySizeGroupRule(bool resizing);
    void ApplyBackgroundRule();
    void ApplyFormatRule();
    void OpenCodecOptions();

    FormatSizeState state_;
    bool initialised_ = false;
};
