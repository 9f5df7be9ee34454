// SPDX-License-Identifier: GPL-3.0-or-later
// Little CMS transforms for the decoders that turn pixels into sRGB while they read them (a
// CMYK JPEG through its own profile). Plain pointers, so that they can live beside libjpeg's
// setjmp.
#pragma once

#include <cstdint>
#include <vector>

namespace imaging {

/// A transform from CMYK in `profile` to 8-bit sRGB; `inverted` for Adobe's inverted CMYK.
/// Null when the profile is not a CMYK profile Little CMS can use.
void* CmykToSrgbTransform(const std::vector<uint8_t>& profile, bool inverted);
/// Converts one row of CMYK (4 bytes a pixel) to RGB (3 bytes a pixel).
void ConvertCmykRow(void* transform, const uint8_t* cmyk, uint8_t* rgb, int width);
/// Frees a transform; null is fine.
void FreeTransform(void* transform);

} // namespace imaging
