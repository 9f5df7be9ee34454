// SPDX-License-Identifier: GPL-3.0-or-later
// A photo frame around a picture: an outer band, a line and an inner margin, with room for a
// caption below the picture; and text centred line by line, for that caption.
#pragma once

#include "imaging/image.h"

#include <string>

namespace imaging::ops {

struct PhotoFrame {
    int outer = 0, line = 0, inner = 0; ///< widths in pixels, from the outside in
    Rgba outerColour, lineColour, innerColour;
    /// Rows added inside the line below the picture's inner margin, for a caption.
    int captionHeight = 0;
};

/// Puts the picture in the frame: the result is W + 2 (outer + line + inner) wide and
/// H + 2 (outer + line + inner) + captionHeight high, the picture's pixels (and alpha) as
/// they were at (outer + line + inner, outer + line + inner), every pixel of the frame opaque.
/// A palette picture becomes true colour; a deep picture stays deep, the frame's colours its
/// 8-bit values times 257. False, the reason in LastError(), when a width is
/// negative, the result passes the kit's limits, memory runs out or the batch is cancelled.
bool FramePicture(Image& image, const PhotoFrame& frame);

/// Draws text with each of its lines centred on column `centreX`, the first line's cell
/// starting at row `top` (from the top); lines break as DrawTextBlock breaks them.
bool DrawCentredText(Image& image, const std::string& text, const FontSpec& font, Rgba colour, int centreX, int top);

} // namespace imaging::ops
