// The size step of every batch: the output size a source gets, the arithmetic of fitting into
// a box, and the reduced-scale decode (JPEG, WebP) the step allows.
#pragma once

#include "engine/jobsettings.h"

/// A width and height in pixels.
struct PixelSize {
    int width = 0;
    int height = 0;
};

/// The largest size of a w x h picture that fits into boxW x boxH keeping its proportions
/// (the side that meets the box first decides; sizes truncate). A picture that fits already
/// keeps its size.
PixelSize FitIntoBox(int w, int h, int boxW, int boxH);

/// What the size step makes of a w x h source.
struct SizePlan {
    bool resamples = false; ///< the pixels are resampled to `size`
    bool pads = false;      ///< then centred on a box of width x height (the fill colour)
    PixelSize size;
};
SizePlan PlanSizeStep(const ConversionSettings& settings, int w, int h);

/// The scale (1, 2, 4 or 8, at most `maxFactor`) at which a picture of w x h may be decoded
/// before the size step: one that still leaves the step at least twice the pixels it will
/// produce on each side, or, for a `clean` reduced decode, at least the pixels it will produce.
/// 1 when the step does not shrink that far or uses nearest neighbour.
int ShrinkOnLoadFactor(const ConversionSettings& settings, int w, int h, int maxFactor = 8, bool clean = false);
