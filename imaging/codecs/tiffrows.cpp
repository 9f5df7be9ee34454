// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiffrows.h"

#include "../limits.h"

#include <algorithm>
#include <cstring>

namespace imaging::tiffrows {

namespace {

// Returns false so that a caller can record the reason and give up in one return statement.
bool Error(std::string& error, const char* text) {
    error = text;
    return false;
}

// Zero-fills the buffer and turns a failed allocation into an error text, so Open reports it like
// a bad size.
bool Allocate(std::vector<uint8_t>& v, size_t n, std::string& error) {
    try {
        v.assign(n, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return Error(error, "out of memory");
    }
}

} // namespace

// Contiguous strips are read a scanline at a time, as before any band: libtiff streams them.
// Planes and tiles are read a band (a strip's or a tile's height) at a time, so that a
// compressed strip of one plane is not decoded again for every row of the others.
bool RowSource::Open(TIFF* tif, const Shape& shape, std::string& error) {
    tif_ = tif;
    height_ = shape.height;
    width_ = shape.width;
    const bool separate = shape.planes > 0;
    planes_ = separate ? shape.planes : 1;
    rows_.assign(size_t(planes_), nullptr);
    tiled_ = TIFFIsTiled(tif) != 0;
    uint64_t scanline = TIFFScanlineSize64(tif); // of one plane when planes are separate
    if (scanline == 0) return Error(error, "bad scanline size");
    error = CheckAllocation(scanline);
    if (!error.empty()) return false;
    scanline_ = size_t(scanline);
    // Contiguous strips need just this one-row buffer. bands_ stays empty, and Row takes that as
    // the sign to read scanline by scanline.
    if (!tiled_ && !separate) return Allocate(row_, scanline_, error);
    const uint64_t samplesPerStep = separate ? 1 : uint64_t(shape.spp);
    if (tiled_) {
        uint32_t tw = 0, tl = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        uint64_t tileBytes = TIFFTileSize64(tif), tileRow = TIFFTileRowSize64(tif);
        if (tw == 0 || tl == 0 || tileBytes == 0 || tileRow == 0)
            return Error(error, "bad tile size");
        // FillBand places tiles with memcpy, so a tile's width has to fill whole bytes. 16 one-bit
        // samples make a step of 2 bytes; 4 of them would end inside a byte and are refused.
        if (uint64_t(tw) * samplesPerStep * uint64_t(shape.bps) % 8 != 0)
            return Error(error, "unsupported tile width");
        error = CheckAllocation(tileBytes);
        if (!error.empty()) return false;
        tileWidth_ = tw;
        bandRows_ = tl;
        tileRowBytes_ = size_t(tileRow);
        tileStepBytes_ = size_t(uint64_t(tw) * samplesPerStep * uint64_t(shape.bps) / 8);
        if (!Allocate(tile_, size_t(tileBytes), error)) return false;
    } else {
        uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // A page kept in one strip may give a huge rows-per-strip value, so the band is cut to the
        // page height. std::clamp needs that height to be at least 1.
        bandRows_ = std::clamp<uint32_t>(rowsPerStrip, 1, height_);
    }
    // Checks the bands of all planes together, since they are held at the same time.
    error = CheckAllocation(uint64_t(bandRows_) * scanline_ * uint64_t(planes_));
    if (!error.empty()) return false;
    bands_.resize(size_t(planes_));
    for (auto& band : bands_)
        if (!Allocate(band, size_t(bandRows_) * scanline_, error)) return false;
    return true;
}

const uint8_t* const* RowSource::Row(uint32_t y) {
    if (bands_.empty()) {
        if (TIFFReadScanline(tif_, row_.data(), y, 0) < 0) return nullptr;
        rows_[0] = row_.data();
        return rows_.data();
    }
    // With bands of 16 rows, row 37 lies in the band starting at row 32, 5 scanlines down.
    uint32_t first = y - y % bandRows_;
    // bandFirst_ starts as 0, which would match the first band before it is decoded; bandValid_
    // rules that out.
    if (!bandValid_ || first != bandFirst_) {
        if (!FillBand(first)) return nullptr;
    }
    // These pointers lead into the band buffers, so they hold only until a row of another band is
    // asked for.
    for (int s = 0; s < planes_; ++s)
        rows_[size_t(s)] = bands_[size_t(s)].data() + size_t(y - first) * scanline_;
    return rows_.data();
}

bool RowSource::FillBand(uint32_t first) {
    // Cleared first, so that a band left half filled by a read error is not served by a later
    // call.
    bandValid_ = false;
    // The last band may be short: 100 rows in bands of 16 leave 4 from row 96.
    uint32_t rows = std::min(bandRows_, height_ - first);
    for (int s = 0; s < planes_; ++s) {
        uint8_t* band = bands_[size_t(s)].data();
        if (!tiled_) {
            tstrip_t strip = TIFFComputeStrip(tif_, first, uint16_t(s));
            if (TIFFReadEncodedStrip(tif_, strip, band, tmsize_t(size_t(rows) * scanline_)) < 0)
                return false;
            continue;
        }
        for (uint32_t x = 0; x < width_; x += tileWidth_) {
            ttile_t tile = TIFFComputeTile(tif_, x, first, 0, uint16_t(s));
            if (TIFFReadEncodedTile(tif_, tile, tile_.data(), tmsize_t(tile_.size())) < 0)
                return false;
            size_t offset = size_t(x / tileWidth_) * tileStepBytes_;
            // Cuts off the padding of the rightmost tile: for 100 one-byte pixels and tiles 64
            // wide, the second tile gives 36 bytes. The inner min keeps the unsigned subtraction
            // from wrapping.
            size_t n = std::min(tileRowBytes_, scanline_ - std::min(offset, scanline_));
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(band + size_t(r) * scanline_ + offset,
                            tile_.data() + size_t(r) * tileRowBytes_, n);
        }
    }
    bandFirst_ = first;
    bandValid_ = true;
    return true;
}

} // namespace imaging::tiffrows
