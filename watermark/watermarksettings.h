// The description of a watermark (a text mark with optional box and shadow, and a picture
// mark), the routine that draws one onto an image, and the batch job that stamps it.
#pragma once

#include "imaging/image.h"

#include <string>

struct WatermarkSettings {
    bool hasText = true;
    int vertAlign = 0; ///< text: 0 top, 1 bottom
    int horzAlign = 0; ///< text: 0 left, 1 right
    imaging::FontSpec font{0, 0, false, false, false, ""};
    int textColor = 0x00A032FF;
    std::string text = "Copyright";
    bool hasBackground = false;
    int boxOpacity = 40; ///< percent; larger is more transparent
    int boxColor = 0x0000C800;
    bool hasShadow = true;
    int shadowOffsetX = 1;
    int shadowOffsetY = 1;
    int shadowColor = 0x00FFFFFF;
    int textPosX = 0;
    int textPosY = 0;
    bool hasImage = false;
    int imageHorzAlign = 0; ///< mark: 0 left, 1 right
    int imageVertAlign = 1; ///< mark: 0 top, 1 bottom
    std::string imageMark;
    int imageOpacity = 30;
    int imagePosX = 0;
    int imagePosY = 0;
};

/// The blend weight of an opacity setting 0-100 (0 replaces, 100 leaves the image unchanged).
/// Values outside 0-100 are clamped.
int OpacityWeight(int opacity);

/// Draws the watermark onto the image in place: the picture mark, then (with a text) the box,
/// the shadow and the text. Right and bottom anchors count from markAnchorW/H for the mark and
/// textAnchorW/H for the text.
void ComposeWatermark(const WatermarkSettings& settings, imaging::Image& image, int markAnchorW,
                      int markAnchorH, int textAnchorW, int textAnchorH);
