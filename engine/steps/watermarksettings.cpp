// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/steps/watermarksettings.h"

#include "imaging/formattable.h"

#include <algorithm>
#include <cmath>

// Works out where a text and a picture mark go on an image, draws them, and moves them during a
// drag. Percentages have to be turned into pixels first: ResolvedFor does so for the font and the
// offsets, MarkFor for the picture mark, and ComposeWatermark then reads pixel values alone.
// MarkAt finds the mark under a point with the same sizing and placing functions. StartMarkDrag
// must come before DragMark, which changes pixel offsets that a relative offset would otherwise
// override.
int OpacityWeight(int opacity) {
    opacity = std::clamp(opacity, 0, 100);
    // An opacity of 40 gives 60 * 255 / 100 = 153. The multiplication comes first because 60 / 100
    // in whole numbers would be 0.
    return (100 - opacity) * 255 / 100;
}

// With a right anchor, anchorW 799, a mark 100 wide and an offset of 10 give a left of 689. An
// alignment other than 1 counts from the left or the top.
MarkRect PlacePicture(const WatermarkSettings& s, int markW, int markH, int anchorW, int anchorH) {
    return {s.imageHorzAlign == 1 ? anchorW - s.imagePosX - markW : s.imagePosX,
            s.imageVertAlign == 1 ? anchorH - s.imagePosY - markH : s.imagePosY, markW, markH};
}

MarkRect PlaceText(const WatermarkSettings& s, const imaging::TextExtent& extent, int anchorW, int anchorH) {
    // The block's bottom row is its anchor row: the anchor's bottom minus the offset, or the
    // block's height plus the offset from the top.
    const int bottomRow = s.vertAlign == 1 ? anchorH - s.textPosY : extent.height + s.textPosY;
    const int left = s.horzAlign == 1 ? anchorW - s.textPosX - extent.width : s.textPosX;
    // The 1 is added because bottomRow is itself a row of the block: 22 rows ending at row 599
    // start at 578.
    return {left, bottomRow - extent.height + 1, extent.width, extent.height};
}

namespace {

/// `percent` of `length` pixels, rounded, within [low, high].
int PercentOf(double percent, int length, int low, int high) {
    // Clamped while still a double, since converting a double too large for an int is undefined.
    // 4% of 600 gives 24.
    return int(std::clamp<double>(std::round(percent * length / 100.0), low, high));
}

} // namespace

// The relative flags and percentages stay set in the result, so resolving it again for the same
// picture size gives the same pixels.
WatermarkSettings ResolvedFor(const WatermarkSettings& s, int width, int height) {
    WatermarkSettings r = s;
    // The drawing's own bound on a cell height; 4% of a tall scan can ask for more.
    constexpr int kMaxCell = 4000, kMaxOffset = 1'000'000;
    // The lower limit keeps a font on a tiny picture: 4% of 10 rows rounds to 0 and becomes 1.
    if (s.fontSizePercent > 0) r.font.height = PercentOf(s.fontSizePercent, height, 1, kMaxCell);
    if (s.textPosRelative) {
        r.textPosX = PercentOf(s.textPosXPercent, width, -kMaxOffset, kMaxOffset);
        r.textPosY = PercentOf(s.textPosYPercent, height, -kMaxOffset, kMaxOffset);
    }
    if (s.imagePosRelative) {
        r.imagePosX = PercentOf(s.imagePosXPercent, width, -kMaxOffset, kMaxOffset);
        r.imagePosY = PercentOf(s.imagePosYPercent, height, -kMaxOffset, kMaxOffset);
    }
    return r;
}

std::pair<int, int> MarkSizeFor(const WatermarkSettings& s, int markW, int markH, int width) {
    // A percentage of 0 means the mark's own size. The tests of markW and markH also keep the
    // division below from meeting a zero.
    if (s.markWidthPercent <= 0 || markW <= 0 || markH <= 0) return {markW, markH};
    const int w = PercentOf(s.markWidthPercent, width, 1, 1'000'000);
    // A 400 x 100 mark at 15% of an 800 wide picture becomes 120 wide and 120 * 100 / 400 = 30
    // high. The product is taken as a double because it could overflow an int.
    const int h = int(std::clamp<double>(std::round(double(w) * markH / markW), 1, 1'000'000));
    return {w, h};
}

bool MarkFor(const WatermarkSettings& s, const imaging::Image* mark, int width, imaging::Image& scaled,
             const imaging::Image*& drawn) {
    // Set before the tests so that the early returns hand back the mark as given, even a null or
    // invalid one, which ComposeWatermark skips.
    drawn = mark;
    if (!s.hasImage || !mark || !mark->IsValid()) return true;
    const auto [w, h] = MarkSizeFor(s, mark->Width(), mark->Height(), width);
    if (w == mark->Width() && h == mark->Height()) return true;
    // In true colour, so that the scaled edges blend instead of taking palette entries.
    drawn = nullptr;
    if (!scaled.CopyFrom(*mark) || !scaled.IncreaseBpp24() || !scaled.Resample(w, h, imaging::kResampleLanczos3))
        return false;
    // `drawn` now points into the caller's `scaled`, which has to live until the drawing is done.
    drawn = &scaled;
    return true;
}

bool LoadPictureMark(const WatermarkSettings& s, imaging::Image& mark) {
    return s.hasImage && !s.imageMark.empty() && mark.Load(s.imageMark, imaging::FormatFromPath(s.imageMark));
}

// The settings must already be resolved and the mark already scaled. The order of drawing is the
// order of covering: picture mark, box, shadow, text.
bool ComposeWatermark(const WatermarkSettings& s, const imaging::Image* mark, imaging::Image& image, int markAnchorW,
                      int markAnchorH, int textAnchorW, int textAnchorH) {
    if (s.hasImage && mark && mark->IsValid()) {
        const MarkRect at = PlacePicture(s, mark->Width(), mark->Height(), markAnchorW, markAnchorH);
        image.Blend(*mark, at.left, at.top, OpacityWeight(s.imageOpacity));
    }
    if (s.text.empty() || !s.hasText) return true;

    imaging::TextExtent extent;
    if (!imaging::Image::MeasureText(s.text, s.font, extent))
        return image.Fail("the watermark's text cannot be laid out in the font " +
                          (s.font.faceName.empty() ? std::string("of the desktop") : s.font.faceName));
    const int tw = extent.width, th = extent.height, leading = extent.externalLeading;
    const bool right = s.horzAlign == 1;
    const MarkRect block = PlaceText(s, extent, textAnchorW, textAnchorH);
    // DrawTextBlock is given the block's right edge for right-aligned text and its left edge
    // otherwise, together with the bottom row, not the top one.
    const int xa = right ? block.left + tw : block.left;
    const int ya = block.top + th - 1;
    const imaging::TextAlign align = right ? imaging::TextAlign::Right : imaging::TextAlign::Left;

    if (s.hasBackground) {
        const int margin = std::abs(s.shadowOffsetY);
        imaging::Image box;
        if (box.Create(tw + margin + leading, th + margin + leading, 24)) {
            imaging::Rgba c = imaging::FromColorRef(imaging::ColorRef(s.boxColor));
            for (int row = 0; row < box.Height(); ++row) {
                uint8_t* p = box.Row(row);
                for (int x = 0; x < box.Width(); ++x) {
                    p[3 * x] = c.r;
                    p[3 * x + 1] = c.g;
                    p[3 * x + 2] = c.b;
                }
            }
            image.Blend(box, right ? xa - tw : xa, ya - th, OpacityWeight(s.boxOpacity));
        }
    }
    if (s.hasShadow && !image.DrawTextBlock(s.text, xa + s.shadowOffsetX, ya + s.shadowOffsetY, s.font,
                                            imaging::FromColorRef(imaging::ColorRef(s.shadowColor)), align))
        return false;
    return image.DrawTextBlock(s.text, xa, ya, s.font, imaging::FromColorRef(imaging::ColorRef(s.textColor)), align);
}

MarkPart MarkAt(const WatermarkSettings& settings, const imaging::Image* mark, int width, int height, int x, int y) {
    const WatermarkSettings shown = ResolvedFor(settings, width, height);
    imaging::TextExtent extent;
    // Text is tested first because it is drawn over the picture mark. It is measured in the
    // resolved font, as a size in percent changes the block.
    if (settings.hasText && !settings.text.empty() && imaging::Image::MeasureText(settings.text, shown.font, extent) &&
        PlaceText(shown, extent, width, height).Contains(x, y))
        return MarkPart::Text;
    if (settings.hasImage && mark && mark->IsValid()) {
        const auto [markW, markH] = MarkSizeFor(settings, mark->Width(), mark->Height(), width);
        if (PlacePicture(shown, markW, markH, width, height).Contains(x, y)) return MarkPart::Picture;
    }
    return MarkPart::None;
}

void StartMarkDrag(WatermarkSettings& settings, MarkPart part, int width, int height) {
    const WatermarkSettings shown = ResolvedFor(settings, width, height);
    if (part == MarkPart::Text) {
        settings.textPosX = shown.textPosX;
        settings.textPosY = shown.textPosY;
        // Left on, the flag would make ResolvedFor replace the dragged offset with the old
        // percentage.
        settings.textPosRelative = false;
    } else if (part == MarkPart::Picture) {
        settings.imagePosX = shown.imagePosX;
        settings.imagePosY = shown.imagePosY;
        settings.imagePosRelative = false;
    }
}

void DragMark(WatermarkSettings& settings, MarkPart part, int dx, int dy) {
    // An offset counts from the anchored corner: towards the middle from a right or a bottom one.
    if (part == MarkPart::Text) {
        // For a right-anchored text, a drag of 5 to the right takes an offset of 20 to 15, which
        // moves the block's left edge 5 to the right.
        settings.textPosX += settings.horzAlign == 0 ? dx : -dx;
        settings.textPosY += settings.vertAlign == 0 ? dy : -dy;
    } else if (part == MarkPart::Picture) {
        settings.imagePosX += settings.imageHorzAlign == 0 ? dx : -dx;
        settings.imagePosY += settings.imageVertAlign == 0 ? dy : -dy;
    }
}
