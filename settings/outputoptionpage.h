// The last wizard page: where the output goes and how it is named, or writing over the
// sources; its Finish checks and creates the folder and runs the batch.
#pragma once

#include "engine/jobsettings.h"

#include <QSettings>
#include <QWizardPage>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

struct OutputOptionState {
    QString outputDir;
    int nameOption = 0; ///< 0, 1 or 2 (3 is the overwrite box, never stored)
    QString prefix = "NewImage";
    int digits = 4;
    int overwriteOriginals = 0;

    OutputOptionState();
    void Load(QSettings& store);
    void Save(QSettings& store) const;
    NamingSettings ToNaming() const;
};

/// The sample name: prefix, the number 1 padded to `digits`, ".jpg" (whatever the format).
QString SampleName(const QString& prefix, int digits);
/// Reads the digit count: an integer from 1 to 20. Returns the prompt to show, or empty; a
/// number out of range is still stored into `value`.
QString ReadDigitsField(const QString& text, int& value);
/// The folder question, from the language file or built in.
QString FolderQuestion(const QString& folder);

class COutputOptionPage : public QWizardPage {
    Q_OBJECT
public:
    explicit COutputOptionPage(QWidget* parent = nullptr);

    const OutputOptionState& State() const { return state_; }
    bool ReadControls();

    void initializePage() override;
    bool validatePage() override;

    QCheckBox* overwriteBox;
    QLineEdit* folderEdit;
    QPushButton* browseButton;
    QRadioButton* titleRadio;
    QRadioButton* fullNameRadio;
    QRadioButton* sequenceRadio;
    QLineEdit* prefixEdit;
    QLineEdit* digitsEdit;
    QWidget* digitsStepper;
    QLineEdit* sampleEdit;
    QLabel* warningLabel;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyNamingOption(int option);
    void ApplyOverwriteRule();
    void UpdateSample();
    void StepDigits(int delta);
    void ShowState();

    OutputOptionState state_;
    bool sampleReady_ = false;
    bool initialised_ = false;
};
