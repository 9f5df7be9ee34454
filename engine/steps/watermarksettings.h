// SPDX-License-Identifier: GPL-3.0-or-later
// The description of a watermark (a text mark with optional box and shadow, and a picture
// mark) and the routine that draws one onto an image.
#pragma once

#include "imaging/image.h"

#include <string>
#include <utility>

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
    // Sizes and offsets relative to the picture, for batches of pictures of every size; each
    // stands for its value in pixels above while it is set (above 0, or on).
    double fontSizePercent = 0;  ///< the text's cell height, in percent of the picture's height
    double markWidthPercent = 0; ///< the picture mark's width, in percent of the picture's width
    bool textPosRelative = false; ///< the text's offset is textPosXPercent, textPosYPercent
    double textPosXPercent = 0;   ///< of the picture's width
    double textPosYPercent = 0;   ///< of the picture's height
    bool imagePosRelative = false; ///< the picture mark's offset is imagePosXPercent, imagePosYPercent
    double imagePosXPercent = 0;
    double imagePosYPercent = 0;

    bool operator==(const WatermarkSettings&) const = default;
};

/// The watermark as it is drawn on a picture of width x height: the relative sizes and offsets
/// in that picture's pixels. Without any, the same record.
WatermarkSettings ResolvedFor(const WatermarkSettings& settings, int width, int height);

/// The size the picture mark of markW x markH is drawn at on a picture `width` wide: its own,
/// or the width the settings ask for with the mark's proportions (at least 1 x 1).
std::pair<int, int> MarkSizeFor(const WatermarkSettings& settings, int markW, int markH, int width);
/// The picture mark as it is drawn on a picture `width` wide: `mark` itself, or `scaled`
/// made from it at MarkSizeFor's size (in true colour). False when that scaling fails
/// (`scaled` says why); `drawn` is then null.
bool MarkFor(const WatermarkSettings& settings, const imaging::Image* mark, int width, imaging::Image& scaled,
             const imaging::Image*& drawn);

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

/// The marks as a drag moves them, on a picture of width x height (the watermark page's pane,
/// the picture a chain's watermark is given).
enum class MarkPart { None, Text, Picture };
/// Which mark is drawn at (x, y): the text, else the picture mark (`mark` as the drawing takes
/// it, null without one).
MarkPart MarkAt(const WatermarkSettings& settings, const imaging::Image* mark, int width, int height, int x, int y);
/// Starts a drag of `part`: its offset becomes the pixels it is drawn at (a relative one stops
/// standing for it), so that the drag moves it from where it is seen.
void StartMarkDrag(WatermarkSettings& settings, MarkPart part, int width, int height);
/// Moves `part` by dx, dy pixels on the picture, whichever corner it is anchored to.
void DragMark(WatermarkSettings& settings, MarkPart part, int dx, int dy);

/// The picture mark the settings name, decoded; false when there is none or it cannot be read.
bool LoadPictureMark(const WatermarkSettings& settings, imaging::Image& mark);

/// Draws the watermark onto the image in place: the picture mark (`mark`, as LoadPictureMark
/// gives it; null or invalid draws none), then (with a text) the box, the shadow and the text.
/// Right and bottom anchors count from markAnchorW/H for the mark and textAnchorW/H for the
/// text. False when the text could not be laid out or drawn (the image says why).
bool ComposeWatermark(const WatermarkSettings& settings, const imaging::Image* mark, imaging::Image& image,
                      int markAnchorW, int markAnchorH, int textAnchorW, int textAnchorH);
