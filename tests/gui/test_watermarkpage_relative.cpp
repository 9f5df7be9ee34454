// SPDX-License-Identifier: GPL-3.0-or-later
// The watermark page with sizes relative to the picture (from a preset or the command line):
// the preview draws them as the batch does, taken of the sample, and the page's own edits in
// pixels stand over them.
#include "gui/guitest.h"

#include "support/testsupport.h"
#include "widgets/controls/numberedit.h"
#include "widgets/pages/watermarkpage.h"

#include <QCheckBox>
#include <QToolButton>
#include <QWizard>

#include <gtest/gtest.h>

namespace {

struct Page {
    Page() {
        page = new CWatermarkPage(step);
        wizard.addPage(page);
        wizard.addPage(new QWizardPage);
        wizard.restart();
        page->sampleBox->click(); // the white canvas: the marks alone
    }
    WatermarkStep step;
    QWizard wizard;
    CWatermarkPage* page;
};

/// The step's record with the relative values of `from` turned into the pixels of a picture
/// of the preview's size, and no relative value left.
void InPixels(WatermarkSettings& s, const WatermarkSettings& from, QSize preview) {
    s = ResolvedFor(from, preview.width(), preview.height());
    s.fontSizePercent = 0;
    s.textPosRelative = s.imagePosRelative = false;
}

} // namespace

TEST(WatermarkPageRelative, PreviewDrawsRelativeValuesAsTheirPixels) {
    guitest::ResetSettings();
    testsupport::TempDir dir;
    const auto made = testsupport::Run("/usr/bin/convert -size 40x20 xc:blue PNG24:" + dir.File("mark.png") + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    Page relative, pixels;
    const QSize r = relative.page->preview->size();
    ASSERT_EQ(r, pixels.page->preview->size());
    WatermarkSettings& s = relative.step;
    s.text = "Hg";
    s.fontSizePercent = 10;
    s.textPosRelative = true;
    s.textPosXPercent = 20;
    s.textPosYPercent = 30;
    s.hasImage = true;
    s.imageMark = dir.File("mark.png");
    s.imageOpacity = 0;
    s.imagePosRelative = true;
    s.imagePosXPercent = 50;
    s.imagePosYPercent = 10;
    InPixels(pixels.step, s, r);
    ASSERT_EQ(pixels.step.font.height, int(std::lround(r.height() * 0.10)));
    const QImage shown = relative.page->RenderPreview();
    EXPECT_EQ(shown, pixels.page->RenderPreview());
    // A mark at a share of the width: drawn at that width, in its own proportions.
    s.markWidthPercent = 25;
    const QImage wide = relative.page->RenderPreview();
    int left = r.width(), right = -1, top = r.height(), bottom = -1;
    for (int y = 0; y < wide.height(); ++y)
        for (int x = 0; x < wide.width(); ++x)
            if ((wide.pixel(x, y) & 0xFFFFFF) == 0x0000FF)
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    EXPECT_EQ(right - left + 1, int(std::lround(r.width() * 0.25)));
    EXPECT_EQ(bottom - top + 1, int(std::lround((right - left + 1) / 2.0)));
}

// A drag starts on the text where the preview draws it and goes on in pixels from there; a
// typed offset and a picked font replace the relative ones.
TEST(WatermarkPageRelative, EditsInPixelsStandOverRelativeValues) {
    guitest::ResetSettings();
    guitest::ScriptedDialogs dialogs;
    Page p;
    WatermarkSettings& s = p.step;
    s.text = "Drag";
    s.font.height = 20;
    s.shadowOffsetX = s.shadowOffsetY = 0;
    s.textPosRelative = true;
    s.textPosXPercent = 40;
    s.textPosYPercent = 40;
    const QSize r = p.page->preview->size();
    const WatermarkSettings shown = ResolvedFor(s, r.width(), r.height());
    imaging::TextExtent e;
    ASSERT_TRUE(imaging::Image::MeasureText(s.text, shown.font, e));
    const QPoint inText(shown.textPosX + e.width / 2, shown.textPosY + e.height / 2);
    p.page->PressAt(inText);
    ASSERT_EQ(p.page->Dragging(), CWatermarkPage::DragTarget::Text);
    p.page->MoveTo(inText + QPoint(3, 2));
    p.page->Release();
    EXPECT_FALSE(s.textPosRelative);
    EXPECT_EQ(s.textPosX, shown.textPosX + 3);
    EXPECT_EQ(s.textPosY, shown.textPosY + 2);

    s.imagePosRelative = true;
    p.page->imageX->SetValue(12);
    EXPECT_FALSE(s.imagePosRelative);
    EXPECT_EQ(s.imagePosX, 12);

    s.fontSizePercent = 8;
    QFont chosen("DejaVu Sans");
    chosen.setPixelSize(30);
    dialogs.fontToPick = chosen;
    p.page->fontButton->click();
    EXPECT_EQ(s.fontSizePercent, 0);
    EXPECT_EQ(s.font.height, -30);
}
