// SPDX-License-Identifier: GPL-3.0-or-later
// Cutting a rectangle out of a picture and placing a picture on a canvas of another size.
#include "imaging/ops/geometry.h"

#include "imaging/limits.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace imaging::ops {
namespace {

/// `c` laid over the opaque fill with the coverage `a` (0-255), truncated as the kit's blend
/// truncates (and as ImageMagick's 8-bit result of the same composite comes out).
uint8_t Over(uint8_t c, uint8_t fill, int a) {
    return uint8_t((a * c + (255 - a) * fill) / 255);
}

/// Whether any pixel of a palette picture shows an entry that is not opaque.
bool UsesPaletteAlpha(const Image& image) {
    const std::vector<Rgba>& palette = image.Palette();
    bool any = false;
    for (const Rgba& c : palette)
        any = any || c.a != 255;
    if (!any) return false;
    bool used[256] = {};
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* row = image.Row(y);
        for (int x = 0; x < image.Width(); ++x)
            used[row[x]] = true;
    }
    for (size_t i = 0; i < palette.size() && i < 256; ++i)
        if (used[i] && palette[i].a != 255) return true;
    return false;
}

/// The index of `colour` (alpha included) in `palette`, added when there is room (`bpp`
/// becomes 8 when the depth holds no more entries); -1 when the palette is full.
int IndexFor(std::vector<Rgba>& palette, int& bpp, Rgba colour) {
    for (size_t i = 0; i < palette.size(); ++i)
        if (palette[i] == colour) return int(i);
    if (palette.size() >= 256) return -1;
    // Palette pictures hold an index a byte whatever their depth: more entries only need the
    // depth that allows them.
    if (palette.size() >= (size_t(1) << bpp)) bpp = 8;
    palette.push_back(colour);
    return int(palette.size() - 1);
}

/// Place for 16 bits a channel: the fill widened (0xFF becomes 0xFFFF), the picture's
/// transparency laid over an opaque fill at that depth, an alpha plane of 16 bits kept beside a
/// clear one.
bool PlaceDeep(Image& image, int width, int height, int x, int y, Rgba fill, bool clearFill) {
    if (std::string why = CheckImageSize(width, height, 6 + (clearFill ? 2 : 0)); !why.empty()) return image.Fail(why);
    const bool alphaOut = clearFill;
    const bool blends = !clearFill && image.HasAlpha();
    Image out;
    if (!out.Create(width, height, 48)) return image.Fail(out.LastError());
    if (alphaOut) {
        try {
            out.AlphaCreate();
        } catch (const std::bad_alloc&) {
            return image.Fail("out of memory");
        }
    }
    const uint16_t fillRgb[3] = {uint16_t(clearFill ? 0 : fill.r * 257), uint16_t(clearFill ? 0 : fill.g * 257),
                                 uint16_t(clearFill ? 0 : fill.b * 257)};
    const int64_t x0 = std::clamp<int64_t>(x, 0, width), x1 = std::clamp<int64_t>(int64_t(x) + image.Width(), 0, width);
    const int64_t y0 = std::clamp<int64_t>(y, 0, height),
                  y1 = std::clamp<int64_t>(int64_t(y) + image.Height(), 0, height);
    for (int row = 0; row < height; ++row) {
        uint16_t* d = reinterpret_cast<uint16_t*>(out.Row(row));
        uint16_t* da = alphaOut ? out.AlphaRow16(row) : nullptr;
        for (int i = 0; i < width; ++i)
            for (int k = 0; k < 3; ++k) d[size_t(i) * 3 + size_t(k)] = fillRgb[k];
        if (da) std::fill(da, da + width, uint16_t(0));
        if (row >= y0 && row < y1 && x0 < x1) {
            const int sy = int(row - y);
            const uint16_t* s = reinterpret_cast<const uint16_t*>(image.Row(sy)) + size_t(x0 - x) * 3;
            const uint16_t* sa = image.HasAlpha() ? image.AlphaRow16(sy) + (x0 - x) : nullptr;
            uint16_t* dp = d + size_t(x0) * 3;
            const size_t n = size_t(x1 - x0);
            if (blends) {
                for (size_t i = 0; i < n; ++i)
                    for (int k = 0; k < 3; ++k)
                        dp[3 * i + k] = uint16_t((uint32_t(sa[i]) * s[3 * i + k] + uint32_t(65535 - sa[i]) * fillRgb[k]) / 65535);
            } else {
                std::memcpy(dp, s, n * 6);
                if (da) {
                    if (sa)
                        std::memcpy(da + x0, sa, n * 2);
                    else
                        std::fill(da + x0, da + x0 + int64_t(n), uint16_t(65535));
                }
            }
        }
        if (!image.ReportRow(row, height)) return image.Fail("cancelled"); // the image stays as it was
    }
    image.Transfer(out);
    return true;
}

} // namespace

bool Crop(Image& image, int x, int y, int width, int height) {
    if (!image.IsValid()) return image.Fail("no image to crop");
    if (width < 1 || height < 1 || x < 0 || y < 0 || int64_t(x) + width > image.Width() ||
        int64_t(y) + height > image.Height())
        return image.Fail("the crop rectangle does not lie within the picture");
    if (x == 0 && y == 0 && width == image.Width() && height == image.Height()) return true;
    const int bpp = image.Bpp();
    Image out;
    // Samples are moved as they are, so that 16 bits a channel stay 16.
    if (!out.Create(width, height, bpp <= 8 ? 8 : bpp)) return image.Fail(out.LastError());
    const size_t bytes = size_t(image.BytesPerPixel());
    for (int row = 0; row < height; ++row)
        std::memcpy(out.Row(row), image.Row(y + row) + size_t(x) * bytes, size_t(width) * bytes);
    if (image.HasAlpha()) {
        try {
            out.AlphaCreate();
        } catch (const std::bad_alloc&) {
            return image.Fail("out of memory");
        }
        const size_t alphaBytes = bpp == 48 ? 2 : 1;
        for (int row = 0; row < height; ++row)
            std::memcpy(out.AlphaRow(row), image.AlphaRow(y + row) + size_t(x) * alphaBytes, size_t(width) * alphaBytes);
    }
    std::vector<Rgba> palette = image.Palette();
    image.Transfer(out);
    if (bpp <= 8) {
        image.SetPalette(std::move(palette));
        image.SetHeader(width, height, bpp);
    }
    return true;
}

bool Place(Image& image, int width, int height, int x, int y, Rgba fill) {
    if (!image.IsValid()) return image.Fail("no image to place");
    if (width < 1 || height < 1) return image.Fail("the canvas has a side below 1 pixel");
    const bool clearFill = fill.a == 0;
    if (!clearFill) fill.a = 255;
    if (image.IsDeep()) return PlaceDeep(image, width, height, x, y, fill, clearFill);
    // A palette picture keeps its palette unless an alpha plane's pixels must be laid over the
    // fill one by one, or the palette has no room for the fill: palette transparency alone is
    // laid over an opaque fill in the entries themselves, and a transparent fill takes the
    // palette's transparent entry.
    std::vector<Rgba> palette = image.Palette();
    int bpp = image.Bpp();
    int fillIndex = -1;
    if (image.IsPaletted() && !image.HasAlpha()) {
        if (!clearFill) {
            if (UsesPaletteAlpha(image))
                for (Rgba& c : palette)
                    c = Rgba{Over(c.r, fill.r, c.a), Over(c.g, fill.g, c.a), Over(c.b, fill.b, c.a), 255};
            fillIndex = IndexFor(palette, bpp, fill);
        } else {
            const int clear = image.TransparentIndex();
            fillIndex = clear >= 0 ? clear : IndexFor(palette, bpp, Rgba{0, 0, 0, 0});
        }
    }
    const bool paletted = fillIndex >= 0;
    const size_t bytes = paletted ? 1 : 3;
    // Refused before anything changes, so that a failed step leaves the picture as it was.
    if (std::string why = CheckImageSize(width, height, int64_t(bytes) + (clearFill ? 1 : 0)); !why.empty())
        return image.Fail(why);
    if (!paletted && image.IsPaletted() && !image.IncreaseBpp24()) return false;
    // The canvas keeps an alpha plane where some of it is transparent: a clear fill beside a
    // picture in true colour. Over an opaque fill, the picture's transparency is laid on it.
    const bool alphaOut = clearFill && !paletted;
    const bool blends = !clearFill && image.HasAlpha();

    Image out;
    if (!out.Create(width, height, paletted ? 8 : 24)) return image.Fail(out.LastError());
    if (alphaOut) {
        try {
            out.AlphaCreate();
        } catch (const std::bad_alloc&) {
            return image.Fail("out of memory");
        }
    }
    const uint8_t fillRgb[3] = {clearFill ? uint8_t(0) : fill.r, clearFill ? uint8_t(0) : fill.g,
                                clearFill ? uint8_t(0) : fill.b};
    // The part of the canvas the picture covers.
    const int64_t x0 = std::clamp<int64_t>(x, 0, width), x1 = std::clamp<int64_t>(int64_t(x) + image.Width(), 0, width);
    const int64_t y0 = std::clamp<int64_t>(y, 0, height),
                  y1 = std::clamp<int64_t>(int64_t(y) + image.Height(), 0, height);
    for (int row = 0; row < height; ++row) {
        uint8_t* d = out.Row(row);
        uint8_t* da = alphaOut ? out.AlphaRow(row) : nullptr;
        if (paletted) {
            std::memset(d, fillIndex, size_t(width));
        } else {
            for (int i = 0; i < width; ++i)
                std::memcpy(d + size_t(i) * 3, fillRgb, 3);
        }
        if (da) std::memset(da, 0, size_t(width));
        if (row >= y0 && row < y1 && x0 < x1) {
            const int sy = int(row - y);
            const uint8_t* s = image.Row(sy) + size_t(x0 - x) * bytes;
            const uint8_t* sa = image.HasAlpha() ? image.AlphaRow(sy) + (x0 - x) : nullptr;
            uint8_t* dp = d + size_t(x0) * bytes;
            const size_t n = size_t(x1 - x0);
            if (blends) {
                for (size_t i = 0; i < n; ++i)
                    for (int k = 0; k < 3; ++k)
                        dp[3 * i + k] = Over(s[3 * i + k], fillRgb[k], sa[i]);
            } else {
                std::memcpy(dp, s, n * bytes);
                if (da) {
                    if (sa)
                        std::memcpy(da + x0, sa, n);
                    else
                        std::memset(da + x0, 255, n);
                }
            }
        }
        if (!image.ReportRow(row, height)) return image.Fail("cancelled"); // the image stays as it was
    }
    image.Transfer(out);
    if (paletted) {
        image.SetPalette(std::move(palette));
        image.SetHeader(width, height, bpp);
    }
    return true;
}

} // namespace imaging::ops
