// SPDX-License-Identifier: GPL-3.0-or-later
// The geometry of the chained steps: a rectangle cut out of a picture, a picture placed on a
// canvas of another size (a border, a canvas that grows or cuts), and a turn by any angle with
// a choice of canvas. Free functions over an image's pixels, no Qt. Each fails (false, the
// image telling why) with the image as it was.
#pragma once

#include "imaging/image.h"

namespace imaging::ops {

/// Keeps the width x height rectangle whose top-left pixel is (x, y), counted from the
/// picture's top-left corner; the rectangle must lie within the picture. Palette and alpha
/// plane are cut with it.
bool Crop(Image& image, int x, int y, int width, int height);

/// Puts the picture on a width x height canvas of `fill`, the picture's top-left pixel at
/// (x, y) of the canvas; either may be negative or reach past the canvas, and what of the
/// picture falls outside it is cut away. The picture is laid over the fill (a transparent
/// pixel shows the fill), as ImageMagick lays a picture over its border or background colour:
/// with an opaque fill the result is opaque. A fill with alpha 0 leaves the canvas around the
/// picture transparent and the picture as it was. A palette picture keeps its palette where
/// the fill is in it or there is room to add it.
bool Place(Image& image, int width, int height, int x, int y, Rgba fill);

/// How a turn by an angle sizes its canvas and fills what the picture leaves uncovered.
struct TurnCanvas {
    /// The canvas is the source's own size (the turned picture's corners are cut).
    bool keepSize = false;
    /// The canvas is the smallest that holds the turned picture with the parity of the source's
    /// sides, so that the centre stays on the pixel grid as it was (an even side stays even);
    /// otherwise the turned picture's bounding box rounded to the nearest pixel.
    bool sourceParity = false;
    /// Uncovered areas are the fill colour, opaque also in a picture with an alpha plane, as
    /// ImageMagick's -rotate paints its background; otherwise they are transparent there.
    bool opaqueFill = false;
    /// A palette picture is turned in true colour (a turn by a quarter or a half keeps it), so
    /// that interpolated colours do not snap to the nearest entry.
    bool trueColour = false;
    /// Neighbours are mixed by how much of each shows (their alpha), so that the colour under
    /// transparent pixels does not bleed into the visible ones.
    bool weighByAlpha = false;
};

/// Turns the picture by `degrees` (positive turns clockwise on screen) about its centre,
/// bilinear; quarter and half turns move the pixels exactly. Palette pictures keep their
/// palette, interpolated colours taking the nearest entry. Reports rows and stops at a Cancel.
bool Turn(Image& image, double degrees, Rgba fill, const TurnCanvas& canvas);

} // namespace imaging::ops
