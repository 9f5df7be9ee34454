// SPDX-License-Identifier: GPL-3.0-or-later
// The HEIF/HEIC reader over libheif, shared by the HEIF row and the AVIF row (an AVIF file is
// a HEIF file of AV1 pictures).
#pragma once

#include "../codec.h"

namespace imaging {

/// A HEIF file of HEVC pictures (brands heic, heix, mif1, ...), not an AVIF one.
bool SniffHeif(ByteSpan data);
/// An AVIF file (brand avif or avis, or mif1 compatible with avif).
bool SniffAvif(ByteSpan data);
/// Decodes the primary image of a HEIF or AVIF file (see Codec::decode), upright as its
/// container's transforms say; its EXIF block is kept, its Orientation not applied.
bool DecodeHeif(ByteSpan data, Image& image, const DecodeParams& params);

} // namespace imaging
