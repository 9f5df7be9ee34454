// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF codec's reader (tiffreader.cpp) and writer (tiffwriter.cpp), both over libtiff in
// memory (tiffmemory.h); the format's row, which names them, is in tiff.cpp.
#pragma once

#include "../codec.h"

#include <cstdint>
#include <vector>

namespace imaging {

/// The TIFF row's reader: one page (params.frameIndex) of the file, or every page (params.allPages:
/// the first in `image`, the others in its MoreFrames()), its page count set on
/// `image`.
bool DecodeTiff(ByteSpan data, Image& image, const DecodeParams& params);

/// The TIFF row's writer: one page at the image's depth, compressed as
/// params.codec.tiffCompression asks where that applies.
bool EncodeTiff(const Image& image, std::vector<uint8_t>& out, const EncodeParams& params);

} // namespace imaging
