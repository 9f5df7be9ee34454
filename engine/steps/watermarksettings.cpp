#include "engine/steps/watermarksettings.h"

#include "imaging/formattable.h"

#include <algorithm>

int OpacityWeight(int opacity) {
    opacity = std::clamp(opacity, 0, 100);
    return (100 - opacity) * 255 / 100;
}

MarkRect PlacePicture(const WatermarkSettings& s, int markW, int markH, int anchorW, int anchorH) {
    return {s.imageHorzAlign == 1 ? anchorW - s.imagePosX - markW : s.imagePosX,
            s.imageVertAlign == 1 ? anchorH - s.imagePosY - markH : s.imagePosY, markW, markH};
}

MarkRect PlaceText(const WatermarkSettings& s, const imaging::TextExtent& extent, int anchorW, int anchorH) {
    // The block's bottom row is its anchor row: the anchor's bottom minus the offset, or the
    // block's height plus the offset from the top.
    const int bottomRow = s.vertAlign == 1 ? anchorH - s.textPosY : extent.height + s.textPosY;
    const int left = s.horzAlign == 1 ? anchorW - s.textPosX - extent.width : s.textPosX;
    return {left, bottomRow - extent.height + 1, extent.width, extent.height};
}

bool LoadPictureMark(const WatermarkSettings& s, imaging::Image& mark) {
    return s.hasImage && !s.imageMark.empty() && mark.Load(s.imageMark, imaging::FormatFromPath(s.imageMark));
}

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
