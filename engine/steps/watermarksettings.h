// The description of a watermark (a text mark with optional box and shadow, and a picture
// mark) and the routine that draws one onto an image.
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

    bool operator==(const WatermarkSettings&) const = default;
};

/// The blend weight of an opacity setting 0-100 (0 replaces, 100 leaves the image unchanged).
/// Values outside 0-100 are clamped.
int OpacityWeight(int opacity);

/// A rectangle with a top-left origin.
struct MarkRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool Contains(int x, int y) const { return x >= left && y >= top && x < left + width && y < top + height; }
};

/// Where the picture mark of markW x markH goes: offsets from the corner the settings anchor
/// it to, the right and bottom edges being anchorW and anchorH.
MarkRect PlacePicture(const WatermarkSettings& settings, int markW, int markH, int anchorW, int anchorH);
/// Where the text block of `extent` goes, the same way (the shadow and box follow it).
MarkRect PlaceText(const WatermarkSettings& settings, const imaging::TextExtent& extent, int anchorW, int anchorH);

/// The picture mark the settings name, decoded; false when there is none or it cannot be read.
bool LoadPictureMark(const WatermarkSettings& settings, imaging::Image& mark);

/// Draws the watermark onto the image in place: the picture mark (`mark`, as LoadPictureMark
/// gives it; null or invalid draws none), then (with a text) the box, the shadow and the text.
/// Right and bottom anchors count from markAnchorW/H for the mark and textAnchorW/H for the
/// text. False when the text could not be laid out or drawn (the image says why).
bool ComposeWatermark(const WatermarkSettings& settings, const imaging::Image* mark, imaging::Image& image,
                      int markAnchorW, int markAnchorH, int textAnchorW, int textAnchorH);
