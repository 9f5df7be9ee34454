// SPDX-License-Identifier: GPL-3.0-or-later
// Windows metafiles (WMF), drawn by libwmf.
#pragma once

#include "../codec.h"

#include <string>

namespace imaging {

/// Where Debian's libwmf looks for the URW base-35 Type 1 fonts it draws every metafile with.
inline constexpr const char* kWmfFontDir = "/usr/share/fonts/type1/urw-base35";

/// Empty when every font libwmf needs is in `dir`; otherwise a message naming the missing
/// font files and the package that brings them.
std::string MissingWmfFonts(const std::string& dir = kWmfFontDir);

/// A placeable WMF holding the 24-bit image as one bitmap over its whole frame, at 96 units
/// an inch (so it is drawn at its own size in pixels); at most 32767 pixels a side.
bool EncodeWmf(const Image& image, std::vector<uint8_t>& out, const EncodeParams& params);

} // namespace imaging
