// SPDX-License-Identifier: GPL-3.0-or-later
// "More options" of the output page: what the written files carry of their sources (EXIF, XMP
// and IPTC, each part of it, a copyright and an artist of the user's, the dates), whether the
// sources go to the Trash once written, whether existing outputs are skipped without a
// question, and how many files are made at once. Edits the page's state; the page stores it
// with the rest when the wizard finishes.
#pragma once

#include "engine/recipe.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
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
    /// The parts left out besides (with all or all but the location; none leaves out all).
    QCheckBox* noSerialsBox;
    QCheckBox* noMakerNotesBox;
    QCheckBox* noThumbnailBox;
    QLineEdit* copyrightEdit;
    QLineEdit* artistEdit;
    QCheckBox* keepDatesBox;
    QCheckBox* trashBox;
    QCheckBox* skipExistingBox;
    QSpinBox* workersSpin;

private:
    /// The parts' boxes are for the choices that keep something.
    void EnableParts();
    OutputSettings& state_;
};
