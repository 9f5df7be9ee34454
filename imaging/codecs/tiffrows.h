// SPDX-License-Identifier: GPL-3.0-or-later
// Decoded sample rows of a TIFF page, top to bottom, from strips or tiles, contiguous or in
// separate planes; every strip or tile is decoded once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tiffio.h>

namespace imaging::tiffrows {

/// What the row source needs to know of a page.
struct Shape {
    uint32_t width = 0, height = 0;
    int bps = 8, spp = 1;
    /// Planes to read of a page stored plane after plane (the first ones, those the reader
    /// uses); 0 for a contiguous page, whose one row holds every sample.
    int planes = 0;
};

class RowSource {
  public:
    /// Sizes and allocates the buffers for the page libtiff has open; false with a reason
    /// (a bad size or one above the kit's allocation limit).
    bool Open(TIFF* tif, const Shape& shape, std::string& error);

    /// Row y's samples, one pointer per plane (one in all for a contiguous page); rows must be
    /// asked in order. Null after a read error, whose message libtiff has reported.
    const uint8_t* const* Row(uint32_t y);

  private:
    bool FillBand(uint32_t first);

    TIFF* tif_ = nullptr;
    bool tiled_ = false;
    int planes_ = 1;
    uint32_t width_ = 0, height_ = 0, tileWidth_ = 0, bandRows_ = 0, bandFirst_ = 0;
    bool bandValid_ = false;
    size_t scanline_ = 0, tileRowBytes_ = 0, tileStepBytes_ = 0;
    std::vector<uint8_t> row_, tile_;
    std::vector<std::vector<uint8_t>> bands_;
    std::vector<const uint8_t*> rows_;
};

} // namespace imaging::tiffrows
