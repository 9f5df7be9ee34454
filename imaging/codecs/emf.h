// SPDX-License-Identifier: GPL-3.0-or-later
// Enhanced metafiles (EMF): our own renderer of the common drawing records. Read through the
// WMF codec row, which covers both kinds of Windows metafile.
#pragma once

#include "../codec.h"

namespace imaging {

/// Largest side, in pixels, of the canvas a metafile is drawn onto (the aspect is kept).
constexpr int kMetafileMaxSide = 4096;

/// True when the bytes start with an EMF header record (" EMF" signature at offset 40).
bool SniffEmf(ByteSpan data);

/// Validates every record, then draws the picture onto a white 24-bit canvas at 96 dpi.
bool DecodeEmf(ByteSpan data, Image& image, const DecodeParams& params);

} // namespace imaging
