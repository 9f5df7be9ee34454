// SPDX-License-Identifier: GPL-3.0-or-later
// Small DNG files written with libtiff, for the camera RAW reader's tests and fuzz seeds: a
// sensor behind an RGGB colour filter array, or a "linear" DNG of three samples a pixel.
//
// The camera's colour matrix is that of linear sRGB, so what the sensor recorded (after the
// white balance) is the picture's linear sRGB: the expected colours follow from the sRGB
// curve alone.
#pragma once

#include <array>
#include <string>

namespace testsupport {

struct DngPatch {
    std::array<double, 3> linear; ///< linear sRGB, 0-1, after the white balance
};

struct DngRecipe {
    bool cfa = true;         ///< a colour filter array; false: a linear DNG
    int width = 64;          ///< even
    int height = 48;         ///< even
    int orientation = 1;     ///< the TIFF Orientation tag
    /// The camera's white balance as shot: the sensor records a neutral grey as these
    /// fractions of green.
    std::array<double, 3> neutral = {0.5, 1.0, 0.8};
    /// The quadrants, in reading order: top left, top right, bottom left, bottom right.
    std::array<DngPatch, 4> quadrants = {DngPatch{{1.0, 1.0, 1.0}}, DngPatch{{0.2, 0.2, 0.2}},
                                         DngPatch{{0.6, 0.02, 0.02}}, DngPatch{{0.02, 0.02, 0.6}}};
    /// Real DNGs put a small preview in their first directory and the sensor data in a
    /// sub-directory; true writes such a file, its preview (half the size) all this colour.
    bool withPreview = false;
    std::array<uint8_t, 3> previewColour = {0, 192, 0};
    std::string make = "Lumencam";
    std::string model = "LX 100";
};

/// Writes the DNG; false (with the reason in `error`) when libtiff refuses.
bool WriteDng(const std::string& path, const DngRecipe& recipe, std::string& error);

/// A linear value (0-1) as an 8-bit sRGB sample.
int SrgbByte(double linear);

} // namespace testsupport
