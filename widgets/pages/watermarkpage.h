// SPDX-License-Identifier: GPL-3.0-or-later
// The first page of the watermark wizard: the user designs the text and picture marks and
// sees them at once in a preview, where either can be dragged into place.
#pragma once

#include "imaging/image.h"
#include "widgets/pages/watermarkpreview.h"
#include "engine/steps/watermarkstep.h"

#include <QList>
#include <array>
#include <string>
#include <QPoint>
#include "widgets/batchwizard.h"

#include <QWizardPage>

#include <functional>
#include <utility>
#include <vector>

class CColorButton;
class CNumberEdit;
class QCheckBox;
class QFont;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSlider;
class QToolButton;

/// A font of the platform as the watermark's font record, and back. Heights: a negative
/// record height is the character height in pixels (what the font dialog gives), a positive
/// one the cell height.
imaging::FontSpec FontSpecFromQFont(const QFont& font, int dpiY);
QFont QFontFromFontSpec(const imaging::FontSpec& record);


class CWatermarkPage : public QWizardPage, public RecipePage {
    Q_OBJECT
public:
    /// The page edits the watermark step `step` of the wizard's recipe (which must outlive
    /// it) as the user works; a record never edited (no font) gets the page's own font.
    explicit CWatermarkPage(WatermarkStep& step, QWidget* parent = nullptr);

    void initializePage() override;
    bool validatePage() override;
    void ShowRecipe() override;
    bool ReadIntoRecipe() override;
    void StoreChoices(QSettings& store) const override;

    /// Drag steps in preview coordinates (the preview's top-left is 0,0); what the preview's
    /// mouse events call.
    void PressAt(QPoint p);
    void MoveTo(QPoint p);
    void Release();
    /// What a drag in the preview moves.
    enum class DragTarget { None, Text, Picture };
    DragTarget Dragging() const { return dragging_; }

    /// The preview as drawn now, at the preview's size.
    QImage RenderPreview() const;
    /// The preview draws on this picture (the first listed) instead of the sample.
    void ShowPicture(const QString& path);

    QCheckBox* textBox;
    QToolButton* fontButton;
    CColorButton* textColorButton;
    QToolButton* textTop;
    QToolButton* textBottom;
    QToolButton* textLeft;
    QToolButton* textRight;
    QPlainTextEdit* textEdit;
    CNumberEdit* textX;
    CNumberEdit* textY;
    QCheckBox* boxBox;
    QSlider* boxOpacitySlider;
    QLabel* boxOpacityLabel;
    CColorButton* boxColorButton;
    QCheckBox* shadowBox;
    CNumberEdit* shadowX;
    CNumberEdit* shadowY;
    CColorButton* shadowColorButton;
    QCheckBox* imageBox;
    QLineEdit* imagePathEdit;
    QToolButton* browseButton;
    QSlider* imageOpacitySlider;
    QLabel* imageOpacityLabel;
    QToolButton* imageTop;
    QToolButton* imageBottom;
    QToolButton* imageLeft;
    QToolButton* imageRight;
    CNumberEdit* imageX;
    CNumberEdit* imageY;
    CWatermarkPreview* preview;
    QCheckBox* sampleBox;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Placer;
    void BuildTextControls(const Placer& at);
    void BuildPictureControls(const Placer& at);
    void AnchorRow(const Placer& at, std::array<QToolButton**, 4> buttons, std::array<int, 4> ids,
                   const std::string& group, int y);
    void ConnectControls();
    void ApplyEnabling();
    void PushAll();
    /// Shows the settings record in every control (a stored or preset one).
    void ShowSettings();
    void ShowAlignment();
    void NumberChanged(CNumberEdit* field, int WatermarkSettings::*member);
    void Redraw();

    WatermarkStep& step_;
    WatermarkSettings& s_;
    bool editsReady_ = false;
    DragTarget dragging_ = DragTarget::None;
    QPoint lastPoint_;
    /// The enabling rules: a condition and the controls it enables.
    std::vector<std::pair<std::function<bool()>, QList<QWidget*>>> enabling_;
};
