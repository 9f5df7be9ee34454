// SPDX-License-Identifier: GPL-3.0-or-later
// The Orientation tag of an EXIF block, read without a metadata library: the decoders that find
// EXIF in a file hand it on with the pixels.
#pragma once

#include <cstdint>
#include <span>

namespace imaging {

/// The Orientation (tag 0x0112 of IFD0) of an EXIF block: a TIFF structure, optionally after
/// "Exif\0\0" as in a JPEG APP1 segment or a PNG eXIf chunk. 1 when the tag is missing, out of
/// range or the block is damaged.
int ExifOrientation(std::span<const uint8_t> exif);

} // namespace imaging
