// SPDX-License-Identifier: GPL-3.0-or-later
// A Photoshop file's layers composed into one picture, for the files whose merged composite
// holds no real picture (saved without "maximize compatibility": Photoshop then stores a blank
// composite and says so in its version resource).
#pragma once

#include "../codec.h"

#include <string>

namespace imaging::psdlayers {

/// Finds the layer records and channel data in the layer and mask section: the layer info, or
/// for 16- and 32-bit files the Lr16 or Lr32 block. Empty when there are none.
ByteSpan LayerInfo(ByteSpan section);

/// Draws the visible layers of `info` (from LayerInfo), bottom first, with normal blending,
/// their opacity, transparency and layer mask, over `image`, which the caller created at the
/// document's size as 24-bit with a clear alpha plane. `mode` is the document's colour mode
/// (RGB 3, gray 1, CMYK 4), `depth` 8 or 16. Returns an empty string, or why the layers cannot
/// be read; a layer of a compression or kind not read is left out, and `skipped` counts them.
std::string Compose(ByteSpan info, int mode, int depth, Image& image, int& skipped);

} // namespace imaging::psdlayers
