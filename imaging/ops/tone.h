// SPDX-License-Identifier: GPL-3.0-or-later
// The tone and colour operations of the chained steps: level maps (levels, gamma, brightness
// and contrast, an automatic stretch), saturation, grey and sepia. Free functions over an
// image's pixels, no Qt; the alpha plane is never changed. A picture of 16 bits a channel is
// worked on at that depth.
//
// A palette picture keeps its palette: each operation maps a colour without looking at its
// neighbours, so mapping the entries gives every pixel exactly what mapping it in true colour
// would, and a GIF written from it loses nothing to a new quantisation. A gray ramp stays a
// ramp where the map keeps colours gray.
#pragma once

#include "imaging/image.h"

#include <array>
#include <cstdint>
#include <functional>

namespace imaging::ops {

/// An 8-bit picture of the opaque 256-level gray ramp, whose indices are its levels.
bool IsLevelRamp(const Image& image);

/// What each of the 256 levels of a channel becomes, and the curve they were taken from (a
/// fraction of the range to a fraction), which a picture of 16 bits a channel is mapped by.
struct LevelMap {
    std::array<uint8_t, 256> levels{};
    std::function<double(double)> curve;
    uint8_t operator[](size_t level) const { return levels[level]; }
};

/// ImageMagick's -level: (v - black) / (white - black) raised to 1 / gamma, within the range;
/// black and white are fractions of the range, black below white, gamma above 0.
LevelMap LevelsMap(double black, double white, double gamma);
/// v raised to 1 / gamma, as -gamma.
LevelMap GammaMap(double gamma);
/// ImageMagick's -brightness-contrast BxC, both in percent (-100 to 100): a straight line of
/// slope tan((C + 100) * pi / 400) through the level the brightness moves mid-gray to.
LevelMap BrightnessContrastMap(double brightness, double contrast);

/// Maps R, G and B of every pixel (a palette's entries) through `map`.
bool MapLevels(Image& image, const LevelMap& map);
/// Stretches the levels so that the darkest of the picture's R, G and B values becomes 0 and
/// the brightest 255, the three channels alike (as -auto-level). A picture of one level stays.
bool AutoLevel(Image& image);
/// Multiplies the HSL saturation by `factor` (0 gives gray, 1 changes nothing), keeping hue
/// and lightness, as -modulate 100,P does with P = 100 * factor; channels out of range clip.
bool Saturate(Image& image, double factor);
/// An 8-bit gray picture of Rec. 601 luma of the stored values (0.299 R + 0.587 G + 0.114 B),
/// rounded; transparency kept in the alpha plane. A picture of 16 bits a channel stays one,
/// its three channels alike (which its writers store as gray).
bool Grayscale(Image& image);
/// The classic sepia matrix: R' = .393 R + .769 G + .189 B, G' = .349 R + .686 G + .168 B,
/// B' = .272 R + .534 G + .131 B, rounded and clipped.
bool Sepia(Image& image);

/// An unsharp mask as ImageMagick's -unsharp 0xSIGMA+AMOUNT+THRESHOLD: each channel moves away
/// from its Gaussian blur (sigma in pixels, the edges repeated) by `amount` times the
/// difference, where twice the difference reaches `threshold` (a fraction of the range).
/// R, G and B only; a palette picture is sharpened in true colour, a gray ramp as gray. The
/// rows are split between up to `threads` threads; stops at a Cancel with the image as it was.
bool Unsharp(Image& image, double sigma, double amount, double threshold, int threads = 1);

} // namespace imaging::ops
