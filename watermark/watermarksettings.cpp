/*
 * Turns watermark settings into pixels on an image. The picture mark is blended first and on its
 * own; the text part then measures the text once and places the box, the shadow and the text from
 * that one measurement. Later layers cover earlier ones, so the drawing order matters.
 */
#include "watermarksettings.h"

#include "imaging/formattable.h"

#include <algorithm>

int OpacityWeight(int opacity) {
    opacity = std::clamp(opacity, 0, 100);
    // An opacity of 40 gives 60 * 255 / 100 = 153, and 30 gives 178, the integer division dropping
    // the half.
    return (100 - opacity) * 255 / 100;
}

void ComposeWatermark(const WatermarkSettings& s, imaging::Image& image, int markAnchorW, int markAnchorH,
                      int textAnchorW, int textAnchorH) {
    if (s.hasImage && !s.imageMark.empty()) {
        imaging::Image mark;
        if (mark.Load(s.imageMark, imaging::FormatFromPath(s.imageMark))) {
            // Right alignment places the mark's left edge: anchor 99, position 5 and a mark 20
            // wide give x = 74.
            int x = s.imageHorzAlign == 1 ? markAnchorW - s.imagePosX - mark.Width() : s.imagePosX;
            int y = s.imageVertAlign == 1 ? markAnchorH - s.imagePosY - mark.Height() : s.imagePosY;
            image.Blend(mark, x, y, OpacityWeight(s.imageOpacity));
        }
    }
    if (s.text.empty() || !s.hasText) return;

    imaging::TextExtent extent;
    if (!imaging::Image::MeasureText(s.text, s.font, extent)) return;
    const int tw = extent.width, th = extent.height, leading = extent.externalLeading;
    const bool right = s.horzAlign == 1;
    const int xa = right ? textAnchorW - s.textPosX : s.textPosX;
    // ya is the lower edge of the text, so top alignment adds the height: th 20 and textPosY 5
    // give 25, and the box below starts at ya - th = 5.
    const int ya = s.vertAlign == 1 ? textAnchorH - s.textPosY : th + s.textPosY;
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
    if (s.hasShadow)
        image.DrawTextBlock(s.text, xa + s.shadowOffsetX, ya + s.shadowOffsetY, s.font,
                            imaging::FromColorRef(imaging::ColorRef(s.shadowColor)), align);
    image.DrawTextBlock(s.text, xa, ya, s.font, imaging::FromColorRef(imaging::ColorRef(s.textColor)), align);
}
