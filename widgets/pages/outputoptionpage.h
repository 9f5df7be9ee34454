// The last wizard page: where the output goes and how it is named, or writing over the
// sources; its Finish checks and creates the folder, and the batch runs once the wizard
// closes.
#pragma once

#include "settings/store.h"
#include "widgets/batchwizard.h"

#include <QWizardPage>

class CImageJob;
class QCheckBox;
class QListWidget;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QToolButton;

/// The folder question, from the language file or built in.
QString FolderQuestion(const QString& folder);

class COutputOptionPage : public QWizardPage, public PresetPage {
    Q_OBJECT
public:
    /// The page fills `naming` (which must outlive it) when the user finishes. With the `job`
    /// whose files it names, it shows where the first of them would go.
    explicit COutputOptionPage(NamingSettings& naming, const CImageJob* job = nullptr, QWidget* parent = nullptr);

    const OutputOptionState& State() const { return state_; }
    bool ReadControls();

    void initializePage() override;
    bool validatePage() override;
    void TakePreset(const JobPreset& preset) override;
    bool GivePreset(JobPreset& preset) override;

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
    QPushButton* moreButton;
    QListWidget* plannedList;
    QLabel* existingLabel;
    /// The planned names: refreshed from the controls (also when they are mid-edit). Typing
    /// refreshes them once the keys pause; a click at once.
    void UpdatePlannedNames();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyNamingOption(int option);
    void ApplyOverwriteRule();
    void UpdateSample();
    void StepDigits(int delta);
    void ShowState();

    NamingSettings& naming_;
    const CImageJob* job_;
    OutputOptionState state_;
    QTimer* plannedTimer_ = nullptr;
    bool sampleReady_ = false;
    bool initialised_ = false;
};
