// SPDX-License-Identifier: GPL-3.0-or-later
// The size step of every batch: the output size a source gets, the arithmetic of fitting into
// a box, and the reduced-scale decode (JPEG, WebP) the step allows.
#pragma once

#include "imaging/image.h"

/// The size step's options: how a picture is given its output size.
struct ResizeOptions {
    int width = 120;  ///< pixels, 1 to 30000
    int height = 120; ///< pixels, 1 to 30000
    bool byWidth = true; ///< proportional resize derives the height from the width
    bool byHeight = false;
    /// Proportional resize by the long side: `width` is the length of whichever side is
    /// longer, so portrait and landscape pictures end the same size.
    bool byLongEdge = false;
    /// Proportional resize by the short side: `width` is the length of whichever side is
    /// shorter (a square's both).
    bool byShortEdge = false;
    /// Proportional resize by a percentage of the picture's size (above 0); 0 when the size
    /// comes from the sides instead. Before the sides and the edges when both are set.
    double percent = 0;
    /// Pictures already within the size keep theirs: the step only ever shrinks.
    bool shrinkOnly = false;
    /// Fit into width x height and pad with `fillColor` (0x00BBGGRR).
    bool fill = false;
    int fillColor = 0;
    /// The filter: an index of imaging::kResampleChoices (the format page's list, then the
    /// command line's own); one outside it means "Bilinear 2".
    int filter = imaging::kDefaultResampleChoice;

    /// The resampling method of `filter`.
    int Method() const;
    bool operator==(const ResizeOptions&) const = default;
};

/// A width and height in pixels.
struct PixelSize {
    int width = 0;
    int height = 0;
};

/// The largest size of a w x h picture that fits into boxW x boxH keeping its proportions
/// (the side that meets the box first decides; sizes truncate, to 1 pixel at the least). A
/// picture that fits already keeps its size.
PixelSize FitIntoBox(int w, int h, int boxW, int boxH);

/// What the size step makes of a w x h source.
struct SizePlan {
    bool resamples = false; ///< the pixels are resampled to `size`
    bool pads = false;      ///< then centred on a box of width x height (the fill colour)
    PixelSize size;
};
SizePlan PlanSizeStep(const ResizeOptions& options, int w, int h);

/// The scale (1, 2, 4 or 8, at most `maxFactor`) at which a picture of w x h may be decoded
/// before the size step: one that still leaves the step at least twice the pixels it will
/// produce on each side, or, for a `clean` reduced decode, at least the pixels it will produce.
/// 1 when the step does not shrink that far or uses nearest neighbour.
int ShrinkOnLoadFactor(const ResizeOptions& options, int w, int h, int maxFactor = 8, bool clean = false);
