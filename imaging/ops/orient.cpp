// SPDX-License-Identifier: GPL-3.0-or-later
// Turning stored pixels upright by their EXIF orientation.
#include "imaging/hugepages.h"
#include "imaging/image.h"
#include "imaging/limits.h"

#include <new>
#include <utility>

namespace imaging {

namespace {

/// Where the upright pixel (dx, dy) comes from in a w x h image stored with `orientation`.
inline void SourceOf(int orientation, int w, int h, int dx, int dy, int& sx, int& sy) {
    switch (orientation) {
    case 2: sx = w - 1 - dx, sy = dy; break;                 // mirrored
    case 3: sx = w - 1 - dx, sy = h - 1 - dy; break;         // upside down
    case 4: sx = dx, sy = h - 1 - dy; break;                 // mirrored upside down
    case 5: sx = dy, sy = dx; break;                         // transposed
    case 6: sx = dy, sy = h - 1 - dx; break;                 // needs a quarter turn clockwise
    case 7: sx = w - 1 - dy, sy = h - 1 - dx; break;         // transversed
    case 8: sx = w - 1 - dy, sy = dx; break;                 // needs a quarter turn anticlockwise
    default: sx = dx, sy = dy; break;
    }
}

} // namespace

bool Image::RemapPixels(int orientation) {
    const int w = width_, h = height_;
    const int nw = orientation >= 5 ? h : w, nh = orientation >= 5 ? w : h;
    const size_t bytes = size_t(BytesPerPixel());
    const size_t alphaBytes = bpp_ == 48 ? 2 : 1;
    std::vector<uint8_t> px, alpha;
    try {
        ReserveAdvised(px, pixels_.size());
        px.resize(pixels_.size());
        if (HasAlpha()) alpha.resize(alpha_.size());
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    }
    for (int dy = 0; dy < nh; ++dy) {
        uint8_t* d = px.data() + size_t(dy) * size_t(nw) * bytes;
        uint8_t* da = alpha.empty() ? nullptr : alpha.data() + size_t(dy) * size_t(nw) * alphaBytes;
        for (int dx = 0; dx < nw; ++dx) {
            int sx, sy;
            SourceOf(orientation, w, h, dx, dy, sx, sy);
            const size_t at = size_t(sy) * size_t(w) + size_t(sx);
            const uint8_t* s = pixels_.data() + at * bytes;
            for (size_t c = 0; c < bytes; ++c) d[size_t(dx) * bytes + c] = s[c];
            if (da)
                for (size_t c = 0; c < alphaBytes; ++c) da[size_t(dx) * alphaBytes + c] = alpha_[at * alphaBytes + c];
        }
        if (!ReportRow(dy, nh)) return Fail("cancelled"); // the image stays as it was
    }
    pixels_ = std::move(px);
    alpha_ = std::move(alpha);
    width_ = nw;
    height_ = nh;
    return true;
}

bool Image::ApplyOrientation() {
    if (orientation_ == 1 || !IsValid()) {
        // A header-only read turns its size.
        if (orientation_ >= 5 && pixels_.empty()) std::swap(width_, height_);
        orientation_ = 1;
        return true;
    }
    if (!RemapPixels(orientation_)) return false;
    if (orientation_ >= 5) std::swap(xDpi_, yDpi_);
    orientation_ = 1;
    return true;
}

} // namespace imaging
