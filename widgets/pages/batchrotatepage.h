// SPDX-License-Identifier: GPL-3.0-or-later
// The first page of the rotate wizard: steps through the images and sets, for each one or for
// all, the angle, the fill colour and whether the size is kept, with a preview that turns (its
// frame dragged to turn it) and the picture as the batch turns it.
#pragma once

#include "widgets/batchwizard.h"

#include <QWizardPage>

#include <functional>

class CColorButton;
class CPreviewWnd;
class CRecipePreview;
class QLabel;
class QTimer;
class RotateStep;
class QCheckBox;
class QLineEdit;
class QPushButton;
struct RotateEntry;

class CBatchRotatePage : public QWizardPage, public RecipePage {
    Q_OBJECT
public:
    /// The page edits the entries of the rotate step `step` (the wizard recipe's, which must
    /// outlive it): one per listed picture, and the one every picture takes.
    explicit CBatchRotatePage(RotateStep& step, QWidget* parent = nullptr);

    void initializePage() override;
    /// A preset's rotation (the step's common entry) becomes every picture's, with "apply to
    /// all" ticked.
    void ShowRecipe() override;
    /// The rotation every picture takes becomes the shown picture's when it is not applied to
    /// all, so that a preset keeps what the user sees.
    bool ReadIntoRecipe() override;
    /// The rotation is not kept in the store.
    void StoreChoices(QSettings&) const override {}
    int CurrentIndex() const { return index_; }
    /// The angle field as a number (the last valid one while the text is not a number).
    float AngleField() const { return angle_; }
    /// Whether an edit waits for its pause before the result follows it.
    bool ResultPending() const;
    /// Moves to an entry and shows it (nothing happens outside the list).
    void ShowEntry(int index);

    QCheckBox* applyBox;
    QPushButton* cw90;
    QPushButton* cw180;
    QPushButton* ccw90;
    QPushButton* ccw180;
    QLineEdit* angleEdit;
    QCheckBox* keepBox;
    CColorButton* colorButton;
    CPreviewWnd* preview;
    /// The shown picture as the batch turns it.
    CRecipePreview* result;
    QLabel* dragHint;
    QPushButton* firstButton;
    QPushButton* previousButton;
    QLineEdit* positionEdit;
    QPushButton* nextButton;
    QPushButton* lastButton;

private:
    RotateEntry* Current() const;
    /// Applies a change to the shown picture's entry and, while "apply to all" is ticked, to
    /// the entry every picture takes.
    void Edit(const std::function<void(RotateEntry&)>& change);
    void SetAngle(float degrees, bool pushText);
    void PushFields();
    /// The result follows the shown entry once the edits pause.
    void ResultChanged();
    void ShowResult();
    QTimer* resultTimer_;

    RotateStep* job_;
    int index_ = 0;
    float angle_ = 0;
    bool showing_ = false;
};

/// The angle as the field shows it: up to six significant digits (90, -180, 12.5).
QString FormatAngle(float degrees);
