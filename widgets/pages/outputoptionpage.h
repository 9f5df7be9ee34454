// The last wizard page: where the output goes and how it is named, or writing over the
// sources; its Finish checks and creates the folder, and the batch runs once the wizard
// closes.
#pragma once

#include "settings/store.h"

#include <QWizardPage>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

/// The folder question, from the language file or built in.
QString FolderQuestion(const QString& folder);

class COutputOptionPage : public QWizardPage {
    Q_OBJECT
public:
    /// The page fills `naming` (which must outlive it) when the user finishes.
    explicit COutputOptionPage(NamingSettings& naming, QWidget* parent = nullptr);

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
    QPushButton* moreButton;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplyNamingOption(int option);
    void ApplyOverwriteRule();
    void UpdateSample();
    void StepDigits(int delta);
    void ShowState();

    NamingSettings& naming_;
    OutputOptionState state_;
    bool sampleReady_ = false;
    bool initialised_ = false;
};
