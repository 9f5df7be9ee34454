// SPDX-License-Identifier: GPL-3.0-or-later
// The device-independent bitmap that BMP files and icon entries share: parsing its info
// header and turning its palette and pixel bits into an Image.
#pragma once

#include "../codec.h"

#include <cstdint>
#include <string>

namespace imaging::dib {

enum Compression : uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitfields = 3,
    kAlphaBitfields = 6,
    /// OS/2's 24-bit run-length coding, stored as 4 (Windows' code for JPEG) in its headers;
    /// the parser gives it this code of its own.
    kRle24 = 0x104,
};

/// What the info header says, after validation.
struct Header {
    uint32_t headerSize = 0; ///< 12 (OS/2 core), 40, 52, 56, 64, 108 or 124
    bool core = false;       ///< OS/2 core header: 16-bit sizes, 3-byte palette entries
    int32_t width = 0;
    int32_t height = 0;      ///< absolute value of the stored height
    bool topDown = false;    ///< stored height was negative
    int bitCount = 0;        ///< 1, 2, 4, 8, 16, 24 or 32
    uint32_t compression = kRgb;
    uint32_t colorsUsed = 0;
    int32_t xPelsPerMetre = 0;
    int32_t yPelsPerMetre = 0;
    uint32_t masks[4] = {}; ///< red, green, blue, alpha for 16 and 32 bits
    size_t bytesRead = 0;   ///< header plus any masks that follow a 40-byte header

    size_t PaletteEntrySize() const { return core ? 3 : 4; }
    /// Palette entries the bitmap refers to (0 for 16, 24 and 32 bits).
    uint32_t PaletteCount() const;
    /// Depth of the Image the bitmap decodes into: 1, 4 (also for 2 bits), 8 or 24.
    int OutputBpp() const;
    bool RunLength() const { return compression == kRle8 || compression == kRle4 || compression == kRle24; }
    /// True when the pixels carry an alpha channel of their own (bit fields with an alpha mask).
    bool HasAlphaMask() const { return (bitCount == 16 || bitCount == 32) && masks[3] != 0; }
    /// Bytes of one stored uncompressed row, padded to 4 bytes.
    uint64_t Stride() const { return (uint64_t(width) * uint64_t(bitCount) + 31) / 32 * 4; }
};

/// Parses and validates the info header at the start of `data` (which runs to the end of the
/// file or icon entry). Returns an empty string, or why the header is unusable.
std::string ParseHeader(ByteSpan data, Header& header);

/// Reads the palette entries at the start of `data` into image's palette (the image must
/// already have been created at the output depth). Entries cut off by the end of `data` are
/// left out; with no entry at all the image keeps the gray ramp it was created with, as
/// Pillow shows such a bitmap.
void ReadPalette(const Header& header, ByteSpan data, Image& image);

/// Decodes the pixel bits (uncompressed, RLE8, RLE4, OS/2's RLE24 or bit fields) into `image`,
/// which was created by the caller as header.width x header.height at header.OutputBpp().
/// Pixel indices beyond the palette keep their value, the palette growing by gray entries of
/// that level, as Pillow shows them. Pixels that run-length codes never reach (skipped by a
/// delta, or left when the codes end early) are transparent, black where the palette has or
/// can take a black entry. With `alphaFromFourthByte` 32-bit BI_RGB data keeps its fourth
/// byte as alpha (icons do; plain bitmaps leave it unused). Returns an empty string or the
/// reason of the failure ("truncated file", "cancelled", ...).
std::string DecodePixels(const Header& header, ByteSpan bits, Image& image, bool alphaFromFourthByte);

/// Resolution in dots per inch from pixels per metre; 0 when unknown.
int DpiFromPelsPerMetre(int32_t ppm);

} // namespace imaging::dib
