// "More options" of the output page: what the written files carry of their sources (EXIF,
// dates), whether the sources go to the Trash once written, whether existing outputs are
// skipped without a question, and how many files are made at once. Edits the page's state;
// the page stores it with the rest when the wizard finishes.
#pragma once

#include "engine/recipe.h"

#include <QDialog>

class QCheckBox;
class QRadioButton;
class QSpinBox;

class COutputExtrasDialog : public QDialog {
    Q_OBJECT
public:
    /// Shows `state`'s choices; accept() writes them back into it.
    COutputExtrasDialog(OutputSettings& state, QWidget* parent = nullptr);

    void accept() override;

    QRadioButton* allRadio;
    QRadioButton* noLocationRadio;
    QRadioButton* noneRadio;
    QCheckBox* keepDatesBox;
    QCheckBox* trashBox;
    QCheckBox* skipExistingBox;
    QSpinBox* workersSpin;

private:
    OutputSettings& state_;
};
