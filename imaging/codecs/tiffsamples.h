// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF reader's sample arithmetic: stored integer samples of any depth up to 32 bits and
// floats of 16, 32 and 64 bits turned into 8-bit levels, and CIE L*a*b* turned into sRGB. Kept
// apart from the libtiff glue in tiffreader.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imaging::tiffsamples {

enum class Format { Unsigned, Signed, Float };

/// How one sample is stored.
struct Layout {
    int bits = 8;
    Format format = Format::Unsigned;
};

/// True for what the sample reader handles: integers of 1-32 bits, floats of 16 (half), 32
/// and 64 bits.
bool Supported(const Layout& layout);

/// The stored bits of sample `index` of a row, as libtiff hands rows out: samples of 8, 16, 24
/// and 32 bits whole in the machine's byte order, others packed from the most significant bit.
/// Integers only.
uint32_t Raw(const uint8_t* row, size_t index, int bits);

/// Sample `index` as a fraction of full scale: unsigned integers over 0 to their largest
/// value, signed ones over their whole range mapped linearly (the most negative value is 0,
/// zero is the middle, as ImageMagick reads signed 16-bit samples), floats as they are, clamped
/// to 0-1 (NaN is 0).
double Fraction(const uint8_t* row, size_t index, const Layout& layout);

/// A fraction of full scale as an 8-bit level: the high byte of the nearest 16-bit level. For
/// 16-bit samples that is their high byte, as libpng, Pillow and ImageMagick reduce them;
/// 8-bit samples and 2- and 4-bit ramps come back unchanged.
inline uint8_t To8(double fraction) {
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return 255;
    return uint8_t(int(fraction * 65535 + 0.5) >> 8);
}

/// Colour from premultiplied (associated) colour and alpha, both fractions of full scale.
inline double Unpremultiply(double color, double alpha) {
    if (alpha <= 0) return 0;
    double c = color / alpha;
    return c > 1 ? 1 : c;
}

/// CIE L*a*b* relative to a white point, to sRGB.
class LabToSrgb {
  public:
    /// The white point's chromaticity (the TIFF WhitePoint field); an invalid one means D65.
    LabToSrgb(double whiteX, double whiteY);
    /// L* 0-100, a* and b* about -128 to 127; writes R, G, B.
    void Convert(double l, double a, double b, uint8_t* rgb) const;

  private:
    double white_[3];
    double matrix_[3][3]; // XYZ relative to the white point to linear sRGB
};

} // namespace imaging::tiffsamples
