// Windows metafiles (WMF), drawn by libwmf.
#pragma once

#include <string>

namespace imaging {

/// Where Debian's libwmf looks for the URW base-35 Type 1 fonts it draws every metafile with.
inline constexpr const char* kWmfFontDir = "/usr/share/fonts/type1/urw-base35";

/// Empty when every font libwmf needs is in `dir`; otherwise a message naming the missing
/// font files and the package that brings them.
std::string MissingWmfFonts(const std::string& dir = kWmfFontDir);

} // namespace imaging
