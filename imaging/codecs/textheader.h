// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the small uncompressed formats with text headers (PNM, PGX) and by the
// writers that accept only gray or true-colour pictures (PNM, PGX, Sun raster).
#pragma once

#include "../image.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace imaging::textheader {

enum class NumberStatus { Ok, Truncated, Bad, TooLarge };

inline bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/// Skips white space and, when `comments` is set, '#' comments up to the end of their line.
inline void SkipSpace(std::span<const uint8_t> d, size_t& pos, bool comments) {
    while (pos < d.size()) {
        if (IsSpace(d[pos])) {
            ++pos;
        } else if (comments && d[pos] == '#') {
            while (pos < d.size() && d[pos] != '\n' && d[pos] != '\r')
                ++pos;
        } else {
            break;
        }
    }
}

/// Reads an unsigned decimal number at `pos`. More than ten digits, or a value above
/// INT32_MAX, is TooLarge (and stops reading there, so thousands of digits cost nothing);
/// a number that runs into the end of the data is Truncated, since a header never ends
/// the file.
inline NumberStatus ReadNumber(std::span<const uint8_t> d, size_t& pos, int64_t& value) {
    if (pos >= d.size()) return NumberStatus::Truncated;
    if (d[pos] < '0' || d[pos] > '9') return NumberStatus::Bad;
    value = 0;
    int digits = 0;
    while (pos < d.size() && d[pos] >= '0' && d[pos] <= '9') {
        if (++digits > 10) return NumberStatus::TooLarge;
        value = value * 10 + (d[pos] - '0');
        if (value > INT32_MAX) return NumberStatus::TooLarge;
        ++pos;
    }
    if (pos >= d.size()) return NumberStatus::Truncated;
    return NumberStatus::Ok;
}

inline const char* NumberError(NumberStatus s) {
    switch (s) {
    case NumberStatus::Truncated:
        return "truncated file";
    case NumberStatus::TooLarge:
        return "bad header: number too large";
    default:
        return "bad header";
    }
}

/// Maps samples 0..maxval (1-65535) to 0..255 with rounding. A table pays off only when there
/// are more samples than table entries; tiny files compute each sample instead.
class SampleScaler {
  public:
    SampleScaler(int64_t maxval, uint64_t samples) : maxval_(maxval) {
        if (samples <= uint64_t(maxval)) return;
        table_.resize(size_t(maxval) + 1);
        for (int64_t v = 0; v <= maxval; ++v)
            table_[size_t(v)] = Compute(v);
    }
    /// `v` must already be clamped to 0..maxval.
    uint8_t operator()(int64_t v) const { return table_.empty() ? Compute(v) : table_[size_t(v)]; }

  private:
    uint8_t Compute(int64_t v) const { return uint8_t((v * 255 + maxval_ / 2) / maxval_); }
    int64_t maxval_;
    std::vector<uint8_t> table_;
};

/// True when the image is a palette image whose entries are all shades of gray (R = G = B),
/// so it can be written as gray levels without loss. The 256-entry gray ramp is one of them.
inline bool HasGrayPalette(const Image& image) {
    if (image.Bpp() > 8 || image.Palette().empty()) return false;
    for (const Rgba& c : image.Palette())
        if (c.r != c.g || c.g != c.b) return false;
    return true;
}

/// The gray level of every possible index byte; indices beyond the palette read as entry 0,
/// as the readers treat them.
inline std::array<uint8_t, 256> GrayLevels(const Image& image) {
    std::array<uint8_t, 256> levels{};
    const auto& pal = image.Palette();
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = pal.empty() ? 0 : (i < pal.size() ? pal[i].r : pal[0].r);
    return levels;
}

/// True for a 1-bit image whose two entries are pure black and pure white, in either order:
/// it can be written as a bilevel picture.
inline bool IsBlackAndWhite(const Image& image) {
    const auto& pal = image.Palette();
    if (image.Bpp() != 1 || pal.size() != 2 || !HasGrayPalette(image)) return false;
    return (pal[0].r == 0 && pal[1].r == 255) || (pal[0].r == 255 && pal[1].r == 0);
}

} // namespace imaging::textheader
