// SPDX-License-Identifier: GPL-3.0-or-later
#include "imaging/ops/frame.h"

#include "imaging/limits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace imaging::ops {

namespace {

/// Fills columns [x0, x1) of a true-colour row with one colour; a deep row's samples take
/// each 8-bit value times 257, the same fraction of the range exactly.
void FillSpan(uint8_t* row, int x0, int x1, Rgba c, bool deep) {
    if (deep) {
        uint16_t* p = reinterpret_cast<uint16_t*>(row);
        const uint16_t r = uint16_t(c.r * 257), g = uint16_t(c.g * 257), b = uint16_t(c.b * 257);
        for (int x = x0; x < x1; ++x) {
            p[3 * x] = r;
            p[3 * x + 1] = g;
            p[3 * x + 2] = b;
        }
        return;
    }
    for (int x = x0; x < x1; ++x) {
        row[3 * x] = c.r;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.b;
    }
}

} // namespace

bool FramePicture(Image& image, const PhotoFrame& f) {
    if (!image.IsValid()) return image.Fail("no image to frame");
    if (f.outer < 0 || f.line < 0 || f.inner < 0 || f.captionHeight < 0)
        return image.Fail("a frame's widths cannot be negative");
    const int64_t band = int64_t(f.outer) + f.line + f.inner;
    const int64_t width = image.Width() + 2 * band;
    const int64_t height = image.Height() + 2 * band + f.captionHeight;
    const bool deep = image.IsDeep();
    // A deep picture is framed at its own depth, its alpha plane of 16-bit samples too.
    const size_t sampleBytes = deep ? 2 : 1;
    if (std::string why = CheckImageSize(width, height, int64_t(3 * sampleBytes)); !why.empty())
        return image.Fail("the frame would make the picture " + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels: " + why);
    if (image.IsPaletted() && !image.IncreaseBpp24()) return false;

    Image framed;
    if (!framed.Create(int(width), int(height), deep ? 48 : 24)) return image.Fail(framed.LastError());
    const bool alpha = image.HasAlpha();
    if (alpha) {
        framed.AlphaCreate();
        if (!framed.HasAlpha()) return image.Fail("out of memory");
    }
    // Rows from the outside in: outer band, line, inner area (margins and the caption's band),
    // each drawn whole and the next one over it; then the picture.
    const int w = int(width), h = int(height);
    // The line starts `lineEdge` pixels in from every side, the inner area `innerEdge`.
    const int lineEdge = f.outer, innerEdge = f.outer + f.line;
    const int left = int(band), top = int(band);
    const size_t pictureBytes = size_t(image.Width()) * 3 * sampleBytes;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = framed.Row(y);
        FillSpan(row, 0, w, f.outerColour, deep);
        if (y >= lineEdge && y < h - lineEdge) {
            FillSpan(row, lineEdge, w - lineEdge, f.lineColour, deep);
            if (y >= innerEdge && y < h - innerEdge) FillSpan(row, innerEdge, w - innerEdge, f.innerColour, deep);
        }
        const int py = y - top;
        if (py >= 0 && py < image.Height()) {
            std::memcpy(row + size_t(left) * 3 * sampleBytes, image.Row(py), pictureBytes);
            if (alpha)
                std::memcpy(framed.AlphaRow(y) + size_t(left) * sampleBytes, image.AlphaRow(py),
                            size_t(image.Width()) * sampleBytes);
        }
        if (!image.ReportRow(y, h)) return image.Fail("cancelled");
    }
    image.Transfer(framed);
    return true;
}

bool DrawCentredText(Image& image, const std::string& text, const FontSpec& font, Rgba colour, int centreX, int top) {
    // Each line on its own, measured and drawn at its own place; the breaks as the drawing
    // makes them (CR LF, LF or a lone CR).
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += text[i];
        }
    }
    int64_t y = top;
    for (const std::string& line : lines) {
        TextExtent extent;
        if (!Image::MeasureText(line, font, extent)) return image.Fail("the caption cannot be laid out in its font");
        const int64_t left = int64_t(centreX) - extent.width / 2;
        const int64_t bottom = y + extent.height - 1;
        if (!line.empty() && left < image.Width() && bottom >= 0 && y < image.Height() &&
            !image.DrawTextBlock(line, int(std::max<int64_t>(left, 0)), int(std::min<int64_t>(bottom, INT32_MAX)),
                                 font, colour, TextAlign::Left))
            return false;
        y += extent.height;
    }
    return true;
}

} // namespace imaging::ops
