// SPDX-License-Identifier: GPL-3.0-or-later
// The GIF codec's reader (gifreader.cpp, through giflib) and writer (gifwriter.cpp, our own
// LZW); the format's row, which names them, is in gif.cpp.
#pragma once

#include "../codec.h"

#include <cstdint>
#include <vector>

namespace imaging {

/// The GIF row's reader: frame params.frameIndex drawn over the logical screen (with
/// params.allFrames, every frame composed as viewers show it, the loop count read), the frame
/// count set on `image`.
bool DecodeGif(ByteSpan data, Image& image, const DecodeParams& params);

/// The GIF row's writer: a 1-, 4- or 8-bit image and the frames after it (Image::MoreFrames(),
/// with their delays and the loop count; each frame a whole picture), its LZW streams compressed,
/// uncompressed or run-length as params.codec.gifCompression asks.
bool EncodeGif(const Image& image, std::vector<uint8_t>& out, const EncodeParams& params);

} // namespace imaging
