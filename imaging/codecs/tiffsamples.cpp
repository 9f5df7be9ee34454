// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiffsamples.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace imaging::tiffsamples {

// Raw and Fraction do not check the depth themselves; their shifts and masks rely on the ranges
// accepted here.
bool Supported(const Layout& l) {
    switch (l.format) {
    case Format::Unsigned:
    case Format::Signed:
        return l.bits >= 1 && l.bits <= 32;
    case Format::Float:
        return l.bits == 16 || l.bits == 32 || l.bits == 64;
    }
    return false;
}

// Whole samples are copied out with memcpy because a row pointer need not be aligned for wider
// types.
uint32_t Raw(const uint8_t* row, size_t index, int bits) {
    switch (bits) {
    case 8:
        return row[index];
    case 16: {
        uint16_t v;
        std::memcpy(&v, row + 2 * index, 2);
        return v;
    }
    case 24: {
        // libtiff swaps whole 24-bit samples into the machine's order as it does 16-bit ones.
        const uint8_t* p = row + 3 * index;
        if constexpr (std::endian::native == std::endian::little)
            return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
        else
            return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
    }
    case 32: {
        uint32_t v;
        std::memcpy(&v, row + 4 * index, 4);
        return v;
    }
    default: {
        // Up to 31 bits starting anywhere in a byte span at most five bytes.
        const size_t bit = index * size_t(bits);
        // Sample 1 of a 12-bit row starts at bit 12: p is byte 1, skip is 4 and two bytes are
        // read. The shift is then 16 - 4 - 12 = 0, and the mask drops the 4 bits belonging to
        // sample 0.
        const uint8_t* p = row + bit / 8;
        const int skip = int(bit % 8);
        const int bytes = (skip + bits + 7) / 8;
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | p[i];
        return uint32_t((v >> (bytes * 8 - skip - bits)) & ((uint64_t(1) << bits) - 1));
    }
    }
}

namespace {

/// An IEEE half-precision value as a double.
double Half(uint16_t h) {
    const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
    const double sign = (h & 0x8000) ? -1.0 : 1.0;
    // Exponent 0 holds zero and the subnormals, which have no implicit leading bit.
    if (exponent == 0) return sign * std::ldexp(mantissa, -24);
    if (exponent == 31) return mantissa ? std::nan("") : sign * HUGE_VAL;
    // Adding 1024 restores the implicit leading bit. 0x3C00 has exponent 15 and mantissa 0, giving
    // 1024 * 2^-10 = 1.
    return sign * std::ldexp(mantissa + 1024, exponent - 25);
}

} // namespace

double Fraction(const uint8_t* row, size_t index, const Layout& l) {
    if (l.format == Format::Float) {
        double f = 0;
        if (l.bits == 16) {
            uint16_t h;
            std::memcpy(&h, row + 2 * index, 2);
            f = Half(h);
        } else if (l.bits == 64) {
            std::memcpy(&f, row + 8 * index, 8);
        } else {
            float v;
            std::memcpy(&v, row + 4 * index, 4);
            f = v;
        }
        return f > 0 ? (f < 1 ? f : 1.0) : 0.0; // NaN fails both tests: 0
    }
    const uint32_t raw = Raw(row, index, l.bits);
    // The shift is done in 64 bits because l.bits may be 32, the full width of a uint32_t.
    const double max = double((uint64_t(1) << l.bits) - 1);
    if (l.format == Format::Signed) {
        // Offset the two's complement value so the most negative one becomes 0.
        const uint32_t sign = uint32_t(uint64_t(1) << (l.bits - 1));
        // For 8 bits, -128 (0x80) becomes 0, 0 becomes 128 / 255 and 127 becomes 255 / 255.
        return double((raw ^ sign) & uint32_t((uint64_t(1) << l.bits) - 1)) / max;
    }
    return double(raw) / max;
}

namespace {

// D65 as XYZ, the white of sRGB and ImageMagick's Lab.
constexpr double kD65[3] = {0.95047, 1.0, 1.08883};

// Linear sRGB from XYZ under D65.
constexpr double kXyzToSrgb[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                     {-0.9692660, 1.8760108, 0.0415560},
                                     {0.0556434, -0.2040259, 1.0572252}};

// Bradford cone response and its inverse, for moving colours from another white to D65.
constexpr double kBradford[3][3] = {
    {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
constexpr double kBradfordInverse[3][3] = {{0.9869929, -0.1470543, 0.1599627},
                                           {0.4323053, 0.5183603, 0.0492912},
                                           {-0.0085287, 0.0400428, 0.9684867}};

// out must be a different array from a and b, which are still being read while it is written.
void Multiply(const double a[3][3], const double b[3][3], double out[3][3]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// As in Multiply, out must not overlap v.
void Apply(const double m[3][3], const double v[3], double out[3]) {
    for (int i = 0; i < 3; ++i)
        out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

// The cube and the straight line meet at t = 6/29, both giving about 0.008856. The line reaches 0
// at 4/29, which is the value Convert passes for L* = 0.
double LabInverse(double t) {
    constexpr double delta = 6.0 / 29.0;
    return t > delta ? t * t * t : 3 * delta * delta * (t - 4.0 / 29.0);
}

// Negative values, which colours outside sRGB produce, take the linear branch, so pow never gets a
// negative base; To8 then makes them 0.
double Compand(double linear) {
    if (linear <= 0.0031308) return 12.92 * linear;
    return 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

} // namespace

LabToSrgb::LabToSrgb(double whiteX, double whiteY) {
    // Also false for NaN. The tests keep whiteY from being a zero divisor and the white's Z above
    // 0.
    const bool valid = whiteX > 0 && whiteY > 0 && whiteX + whiteY < 1;
    const bool d65 =
        !valid || (std::fabs(whiteX - 0.3127) < 0.001 && std::fabs(whiteY - 0.3290) < 0.001);
    if (d65) {
        std::memcpy(white_, kD65, sizeof white_);
        std::memcpy(matrix_, kXyzToSrgb, sizeof matrix_);
        return;
    }
    // Chromaticity to XYZ with Y = 1: x = 0.3457, y = 0.3585 gives about 0.9643, 1, 0.8251.
    white_[0] = whiteX / whiteY;
    white_[1] = 1.0;
    white_[2] = (1 - whiteX - whiteY) / whiteY;
    // Bradford: scale the cone responses of the file's white onto those of D65.
    double from[3], to[3];
    Apply(kBradford, white_, from);
    Apply(kBradford, kD65, to);
    double scale[3][3] = {};
    for (int i = 0; i < 3; ++i)
        scale[i][i] = to[i] / from[i];
    double step[3][3], adapt[3][3];
    // The rightmost factor acts first, so the products build up from the right: to cone responses,
    // scale, back to XYZ, then to linear sRGB. Changing the order changes the result.
    Multiply(scale, kBradford, step);
    Multiply(kBradfordInverse, step, adapt);
    Multiply(kXyzToSrgb, adapt, matrix_);
}

// L* = 100 with a* = b* = 0 makes all three LabInverse arguments 1, so xyz is the white point
// itself and the result is 255, 255, 255.
void LabToSrgb::Convert(double l, double a, double b, uint8_t* rgb) const {
    const double fy = (l + 16) / 116;
    const double xyz[3] = {white_[0] * LabInverse(fy + a / 500), white_[1] * LabInverse(fy),
                           white_[2] * LabInverse(fy - b / 200)};
    double linear[3];
    Apply(matrix_, xyz, linear);
    // Each channel is clipped on its own by To8, so a colour outside sRGB can shift in hue.
    for (int i = 0; i < 3; ++i)
        rgb[i] = To8(Compand(linear[i]));
}

} // namespace imaging::tiffsamples
