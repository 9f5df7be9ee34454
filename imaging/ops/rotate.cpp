// SPDX-License-Identifier: GPL-3.0-or-later
// Rotation about the centre: exact pixel moves for quarter and half turns, bilinear
// interpolation for every other angle.
//
// Positive degrees turn the picture clockwise as seen on screen (rows run downwards). The
// output pixel centre (x + 0.5, y + 0.5) is turned back into the source, and the four source
// pixels around it are mixed bilinearly; neighbours outside the source count as the fill
// colour (alpha 0 in an alpha plane), so the picture's edges blend softly into the fill.
// The fill's own alpha is not used: callers hand in colours with alpha 0. Palette images keep
// their depth and palette: interpolated colours take the nearest palette entry.
//
// The result is built in a new image, so a rotation stopped by the abort flag returns false
// and leaves the image as it was.
//
// The rotate command's canvas is the turned picture's bounding box rounded to the nearest
// pixel, its corners transparent in a picture with alpha. The chained steps' turn (--rotate)
// keeps the source's parity instead: an even side stays even, so the centre stays on the pixel
// grid and a slight turn does not shift every pixel by half a pixel, as ImageMagick's -rotate
// keeps it; and its corners take the fill opaque, as that tool paints them.
#include "imaging/image.h"
#include "imaging/limits.h"
#include "imaging/ops/geometry.h"
#include "imaging/ops/palettematch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <new>

namespace imaging {
namespace {

constexpr double kPi = 3.14159265358979323846;

} // namespace

bool Image::Rotate(double degrees, Rgba fill, bool keepSize) {
    return ops::Turn(*this, degrees, fill, ops::TurnCanvas{.keepSize = keepSize});
}

namespace ops {

bool Turn(Image& image, double degrees, Rgba fill, const TurnCanvas& canvas) {
    if (!image.IsValid()) return image.Fail("no image to rotate");
    if (!std::isfinite(degrees)) return image.Fail("rotate: the angle is not a number");
    const bool keepSize = canvas.keepSize;
    const int width_ = image.Width(), height_ = image.Height();
    double turn = std::fmod(degrees, 360.0);
    if (turn < 0) turn += 360.0;
    double theta = turn * kPi / 180.0;

    if (!keepSize) {
        // A turn whose far corner lands within a quarter pixel of a quarter, half or no turn
        // is done as that exact turn: pixels move, nothing is interpolated.
        double radius = std::hypot(double(width_), double(height_)) / 2;
        for (int k = 0; k < 4; ++k) {
            double d = std::fabs(theta - k * kPi / 2);
            d = std::min(d, 2 * kPi - d);
            if (2 * radius * std::sin(d / 2) >= 0.25) continue;
            if (k == 0) return true;
            // k quarter turns move the pixels exactly as turning a photo upright from
            // orientation 6, 3 or 8 does.
            constexpr int kOrientationOfQuarters[] = {1, 6, 3, 8};
            return image.RemapPixels(kOrientationOfQuarters[k]);
        }
    }

    // Interpolated colours would snap to the nearest entry of a palette.
    if (canvas.trueColour && image.IsPaletted() && !image.IncreaseBpp24()) return false;
    const int bpp_ = image.Bpp();
    const int bytesPerPixel = image.BytesPerPixel();
    double c = std::cos(theta), s = std::sin(theta);
    int nw = width_, nh = height_;
    if (!keepSize && canvas.sourceParity) {
        // The smallest canvas that holds the turned box, a side one pixel larger where its
        // parity would differ from the source's. A hair is taken off first, so that a box
        // that is whole but for rounding is not one pixel (and then two) too wide.
        const auto side = [](double extent, int source) {
            int n = std::max(1, int(std::ceil(extent - 1e-9)));
            return (n - source) % 2 != 0 ? n + 1 : n;
        };
        nw = side(std::fabs(width_ * c) + std::fabs(height_ * s), width_);
        nh = side(std::fabs(width_ * s) + std::fabs(height_ * c), height_);
    } else if (!keepSize) {
        nw = std::max(1, int(std::floor(std::fabs(width_ * c) + std::fabs(height_ * s) + 0.5)));
        nh = std::max(1, int(std::floor(std::fabs(width_ * s) + std::fabs(height_ * c) + 0.5)));
    }
    Image out;
    if (!out.Create(nw, nh, bpp_ <= 8 ? 8 : bpp_ == 48 ? 48 : 24)) return image.Fail(out.LastError());
    std::vector<uint8_t>& px = out.Pixels();
    std::vector<uint8_t> alpha;
    try {
        if (image.HasAlpha()) alpha.resize(size_t(nw) * size_t(nh) * (bpp_ == 48 ? 2 : 1));
    } catch (const std::bad_alloc&) {
        return image.Fail("out of memory");
    }
    if (bpp_ == 48) {
        // 16-bit samples: the same mix, every neighbour fetched (the fill, 8-bit, widened).
        const float fill16[3] = {fill.r * 257.0f, fill.g * 257.0f, fill.b * 257.0f};
        const float fillAlpha16 = canvas.opaqueFill ? 65535.0f : 0.0f;
        const uint16_t* src = reinterpret_cast<const uint16_t*>(image.Pixels().data());
        const uint16_t* srcAlpha = image.HasAlpha() ? reinterpret_cast<const uint16_t*>(image.Alpha().data()) : nullptr;
        const int w = width_, h = height_;
        auto toWord = [](float v) { return uint16_t(v <= 0 ? 0 : v >= 65535 ? 65535 : int(v + 0.5f)); };
        for (int y = 0; y < nh; ++y) {
            uint16_t* d = reinterpret_cast<uint16_t*>(px.data()) + size_t(y) * size_t(nw) * 3;
            uint16_t* da = alpha.empty() ? nullptr : reinterpret_cast<uint16_t*>(alpha.data()) + size_t(y) * size_t(nw);
            double dy = y + 0.5 - nh / 2.0;
            for (int x = 0; x < nw; ++x) {
                double dx = x + 0.5 - nw / 2.0;
                double u = w / 2.0 + dx * c + dy * s - 0.5;
                double v = h / 2.0 - dx * s + dy * c - 0.5;
                float rgb[3] = {0, 0, 0}, a = 0;
                if (u <= -1 || v <= -1 || u >= w || v >= h) {
                    rgb[0] = fill16[0], rgb[1] = fill16[1], rgb[2] = fill16[2];
                    a = fillAlpha16;
                } else {
                    int x0 = int(std::floor(u)), y0 = int(std::floor(v));
                    float fx = float(u - x0), fy = float(v - y0);
                    const float weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
                    const int xs[4] = {x0, x0 + 1, x0, x0 + 1}, ys[4] = {y0, y0, y0 + 1, y0 + 1};
                    float weighed[3] = {0, 0, 0};
                    for (int k = 0; k < 4; ++k) {
                        const bool inside = xs[k] >= 0 && ys[k] >= 0 && xs[k] < w && ys[k] < h;
                        const size_t at = inside ? size_t(ys[k]) * size_t(w) + size_t(xs[k]) : 0;
                        const float shown = inside ? (srcAlpha ? srcAlpha[at] : 65535.0f) : fillAlpha16;
                        for (int ch = 0; ch < 3; ++ch) {
                            const float sample = inside ? src[at * 3 + ch] : fill16[ch];
                            rgb[ch] += weights[k] * sample;
                            weighed[ch] += weights[k] * shown * sample;
                        }
                        a += weights[k] * shown;
                    }
                    // As at 8 bits: what does not show does not bleed into what does.
                    if (canvas.weighByAlpha && da && a > 0)
                        for (int ch = 0; ch < 3; ++ch) rgb[ch] = weighed[ch] / a;
                }
                d[3 * x] = toWord(rgb[0]), d[3 * x + 1] = toWord(rgb[1]), d[3 * x + 2] = toWord(rgb[2]);
                if (da) da[x] = toWord(a);
            }
            if (!image.ReportRow(y, nh)) return image.Fail("cancelled"); // the image stays as it was
        }
        out.Alpha() = std::move(alpha);
        image.Transfer(out);
        return true;
    }

    // colours as floats: the source's palette, and the fill
    const std::vector<Rgba>& palette = image.Palette();
    std::array<std::array<float, 3>, 256> pal{};
    std::unique_ptr<ops::PaletteMatcher> matcher;
    if (bpp_ <= 8) {
        for (size_t i = 0; i < 256; ++i) {
            Rgba e = i < palette.size() ? palette[i] : Rgba{0, 0, 0, 255};
            pal[i] = {float(e.r), float(e.g), float(e.b)};
        }
        matcher = std::make_unique<ops::PaletteMatcher>(palette);
    }
    const float fillRgb[3] = {float(fill.r), float(fill.g), float(fill.b)};
    const float fillAlpha = canvas.opaqueFill ? 255.0f : 0.0f;
    const uint8_t fillAlphaByte = canvas.opaqueFill ? 255 : 0;
    const bool hasAlpha = image.HasAlpha();
    const size_t stride = image.Stride();
    const int w = width_, h = height_;
    const uint8_t* pixels = image.Pixels().data();
    const uint8_t* alphaIn = hasAlpha ? image.Alpha().data() : nullptr;

    // colour (and alpha) of source pixel (x, y), the fill outside the source
    auto fetch = [&](int x, int y, float* out, float& a) {
        if (x < 0 || y < 0 || x >= w || y >= h) {
            out[0] = fillRgb[0], out[1] = fillRgb[1], out[2] = fillRgb[2];
            a = fillAlpha;
            return;
        }
        const uint8_t* p = pixels + size_t(y) * stride;
        if (bytesPerPixel == 3) {
            p += size_t(x) * 3;
            out[0] = p[0], out[1] = p[1], out[2] = p[2];
        } else {
            const auto& e = pal[p[x]];
            out[0] = e[0], out[1] = e[1], out[2] = e[2];
        }
        a = hasAlpha ? alphaIn[size_t(y) * size_t(w) + size_t(x)] : 255.0f;
    };
    auto toByte = [](float v) { return uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : int(v + 0.5f)); };

    uint8_t fillIndex = matcher ? matcher->Nearest(fill) : 0;
    for (int y = 0; y < nh; ++y) {
        uint8_t* d = px.data() + size_t(y) * size_t(nw) * size_t(bytesPerPixel);
        uint8_t* da = alpha.empty() ? nullptr : alpha.data() + size_t(y) * size_t(nw);
        double dy = y + 0.5 - nh / 2.0;
        for (int x = 0; x < nw; ++x) {
            double dx = x + 0.5 - nw / 2.0;
            // turn the output position back by theta into the source's pixel grid
            double u = w / 2.0 + dx * c + dy * s - 0.5;
            double v = h / 2.0 - dx * s + dy * c - 0.5;
            if (u <= -1 || v <= -1 || u >= w || v >= h) { // no source pixel near: fill only
                if (bytesPerPixel == 3)
                    d[3 * x] = fill.r, d[3 * x + 1] = fill.g, d[3 * x + 2] = fill.b;
                else
                    d[x] = fillIndex;
                if (da) da[x] = fillAlphaByte;
                continue;
            }
            int x0 = int(std::floor(u)), y0 = int(std::floor(v));
            float fx = float(u - x0), fy = float(v - y0);
            float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
            if (bytesPerPixel == 3 && !da && x0 >= 0 && y0 >= 0 && x0 + 1 < w && y0 + 1 < h) {
                // the common case: all four neighbours inside an RGB source
                const uint8_t* p0 = pixels + size_t(y0) * stride + size_t(x0) * 3;
                const uint8_t* p1 = p0 + stride;
                for (int k = 0; k < 3; ++k)
                    d[3 * x + k] = toByte(p0[k] * w00 + p0[k + 3] * w10 + p1[k] * w01 + p1[k + 3] * w11);
                continue;
            }
            float c00[3], c10[3], c01[3], c11[3], a00, a10, a01, a11;
            fetch(x0, y0, c00, a00);
            fetch(x0 + 1, y0, c10, a10);
            fetch(x0, y0 + 1, c01, a01);
            fetch(x0 + 1, y0 + 1, c11, a11);
            float rgb[3];
            const float covered = a00 * w00 + a10 * w10 + a01 * w01 + a11 * w11;
            if (canvas.weighByAlpha && da && covered > 0) {
                // Each neighbour counts by how much of it shows: the colour of a transparent
                // pixel, which nobody sees, does not bleed into its visible neighbours.
                for (int k = 0; k < 3; ++k)
                    rgb[k] = (c00[k] * w00 * a00 + c10[k] * w10 * a10 + c01[k] * w01 * a01 + c11[k] * w11 * a11) /
                             covered;
            } else {
                for (int k = 0; k < 3; ++k) rgb[k] = c00[k] * w00 + c10[k] * w10 + c01[k] * w01 + c11[k] * w11;
            }
            if (bytesPerPixel == 3)
                d[3 * x] = toByte(rgb[0]), d[3 * x + 1] = toByte(rgb[1]), d[3 * x + 2] = toByte(rgb[2]);
            else
                d[x] = matcher->Nearest(toByte(rgb[0]), toByte(rgb[1]), toByte(rgb[2]));
            if (da) da[x] = toByte(covered);
        }
        if (!image.ReportRow(y, nh)) return image.Fail("cancelled"); // the image stays as it was
    }
    // The palette and its depth stay; the new image's pixels, alpha and size replace the old.
    std::vector<Rgba> keptPalette = image.Palette();
    out.Alpha() = std::move(alpha);
    image.Transfer(out);
    if (bpp_ <= 8) {
        image.SetPalette(std::move(keptPalette));
        image.SetHeader(nw, nh, bpp_);
    }
    return true;
}

} // namespace ops
} // namespace imaging
