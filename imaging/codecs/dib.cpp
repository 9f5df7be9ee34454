// SPDX-License-Identifier: GPL-3.0-or-later
#include "dib.h"

#include "../bytereader.h"
#include "../limits.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>

namespace imaging::dib {

namespace {

// Moves the lowest set bit down to bit 0; a solid run plus one then shares no bit with itself.
// 0x07E0 becomes 0x3F, and 0x3F & 0x40 is 0; 0x0500 becomes 5, and 5 & 6 is 4, a gap. Zero returns
// early, as a shift by 32 is undefined, and passes so that an absent alpha mask is accepted.
bool ContiguousMask(uint32_t mask) {
    if (mask == 0) return true;
    uint32_t shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0;
}

/// One channel of a bit-field pixel: where it sits and how to widen it to 8 bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    explicit Channel(uint32_t m) : mask(m) {
        if (m) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    // A channel without a mask returns `absent` before the division, as its max is 0. For a 5-bit
    // channel, 16 gives (16 * 255 + 15) / 31 = 132 and 31 gives 255.
    uint8_t Get(uint32_t px, uint8_t absent) const {
        if (!mask) return absent;
        uint32_t v = (px & mask) >> shift;
        // Round to the nearest 8-bit level; 64-bit maths because a channel may be 32 bits wide.
        return uint8_t((uint64_t(v) * 255 + max / 2) / max);
    }
};

/// Gives indices past the file's palette entries of their own: the gray level of the index,
/// as Pillow shows them (its palette holds that ramp where the file's entries end).
void GrowPalette(Image& image, int largestIndex) {
    std::vector<Rgba>& palette = image.Palette();
    for (int i = int(palette.size()); i <= largestIndex; ++i)
        palette.push_back(Rgba{uint8_t(i), uint8_t(i), uint8_t(i), 255});
}

std::string DecodeUncompressed(const Header& h, ByteSpan bits, Image& image, bool alphaFromFourthByte) {
    const uint64_t stride = h.Stride();
    const int width = h.width, height = h.height;
    if (stride * uint64_t(height) > bits.size()) return "truncated file";
    int largest = 0; // palette index

    uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
    bool alpha = h.HasAlphaMask();
    if (h.bitCount == 32 && alphaFromFourthByte && !alpha && h.compression == kRgb) {
        masks[3] = 0xFF000000u;
        alpha = true;
    }
    const Channel r(masks[0]), g(masks[1]), b(masks[2]), a(masks[3]);
    if (alpha) image.AlphaCreate();
    bool anyAlpha = false; // a fourth byte that is zero everywhere means "unused", not "invisible"

    for (int fileRow = 0; fileRow < height; ++fileRow) {
        const int row = h.topDown ? fileRow : height - 1 - fileRow;
        const uint8_t* src = bits.data() + stride * uint64_t(fileRow);
        uint8_t* dst = image.Row(row);
        uint8_t* dstAlpha = alpha ? image.AlphaRow(row) : nullptr;
        switch (h.bitCount) {
        case 1:
        case 2:
        case 4: {
            const int bits = h.bitCount, perByte = 8 / bits, mask = (1 << bits) - 1;
            for (int x = 0; x < width; ++x) {
                dst[x] = uint8_t((src[x / perByte] >> (8 - bits * (x % perByte + 1))) & mask);
                largest = std::max<int>(largest, dst[x]);
            }
            break;
        }
        case 8:
            for (int x = 0; x < width; ++x) {
                dst[x] = src[x];
                largest = std::max<int>(largest, dst[x]);
            }
            break;
        case 24:
            for (int x = 0; x < width; ++x) {
                dst[3 * x + 0] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x + 0];
            }
            break;
        case 16:
        case 32:
            for (int x = 0; x < width; ++x) {
                uint32_t px = h.bitCount == 16
                                  ? uint32_t(src[2 * x] | (src[2 * x + 1] << 8))
                                  : uint32_t(src[4 * x]) | (uint32_t(src[4 * x + 1]) << 8) |
                                        (uint32_t(src[4 * x + 2]) << 16) | (uint32_t(src[4 * x + 3]) << 24);
                dst[3 * x + 0] = r.Get(px, 0);
                dst[3 * x + 1] = g.Get(px, 0);
                dst[3 * x + 2] = b.Get(px, 0);
                if (dstAlpha) {
                    dstAlpha[x] = a.Get(px, 255);
                    anyAlpha |= dstAlpha[x] != 0;
                }
            }
            break;
        }
        if (!image.ReportRow(fileRow, height)) return "cancelled";
    }
    if (alpha && !anyAlpha) image.AlphaDelete();
    if (h.bitCount <= 8) GrowPalette(image, largest);
    return {};
}

/// After a run-length decode: the pixels the codes never reached (their alpha still 0) are
/// transparent, and black where the picture can show black (a palette's black entry, one
/// added where the palette has room, or 24-bit black). When every pixel was reached the alpha
/// plane goes and nothing else changes.
void SettleUnreachedPixels(Image& image) {
    const std::vector<uint8_t>& alpha = image.Alpha();
    if (std::find(alpha.begin(), alpha.end(), uint8_t(0)) == alpha.end()) {
        image.AlphaDelete();
        return;
    }
    if (image.Bpp() == 24) return; // the pixels start black
    std::vector<Rgba>& palette = image.Palette();
    int black = -1;
    for (size_t i = 0; i < palette.size() && black < 0; ++i)
        if (palette[i] == Rgba{0, 0, 0, 255}) black = int(i);
    if (black < 0 && palette.size() < (size_t(1) << image.Bpp())) {
        palette.push_back(Rgba{0, 0, 0, 255});
        black = int(palette.size()) - 1;
    }
    if (black < 0) return;
    for (int y = 0; y < image.Height(); ++y) {
        uint8_t* row = image.Row(y);
        const uint8_t* a = image.AlphaRow(y);
        for (int x = 0; x < image.Width(); ++x)
            if (a[x] == 0) row[x] = uint8_t(black);
    }
}

/// RLE8, RLE4 and OS/2's RLE24. Runs past the row end are clipped, and so is a delta past the
/// right edge: the rest of that row's pixels are dropped and the decode goes on at the next
/// end-of-line, as ImageMagick does. A delta or end-of-line past the last row ends the decode,
/// as does end-of-bitmap. Pixels no code reaches are settled as SettleUnreachedPixels says.
std::string DecodeRle(const Header& h, ByteSpan bits, Image& image) {
    const bool four = h.compression == kRle4, deep = h.compression == kRle24;
    const int width = h.width, height = h.height;
    if (deep && bits.size() >= 3 && bits[0] == 0xFF && bits[1] == 0xD8 && bits[2] == 0xFF)
        return "JPEG-compressed bitmaps are not supported";
    // The alpha plane marks the pixels reached; it starts at 0 (nothing reached).
    image.AlphaCreate();
    if (image.Alpha().empty()) return "out of memory";
    std::fill(image.Alpha().begin(), image.Alpha().end(), uint8_t(0));
    int largest = 0;
    ByteReader in(bits);
    int x = 0, y = 0; // y counts stored rows from the bottom
    // One pixel: an index, or for RLE24 the B, G, R bytes at `bgr`.
    auto put = [&](uint8_t index, const uint8_t* bgr) {
        if (x >= width) return;
        const int row = height - 1 - y;
        if (deep) {
            uint8_t* p = image.Row(row) + 3 * size_t(x);
            p[0] = bgr[2], p[1] = bgr[1], p[2] = bgr[0];
        } else {
            image.Row(row)[x] = index;
            largest = std::max<int>(largest, index);
        }
        image.AlphaRow(row)[x] = 255;
        ++x;
    };
    bool ended = false;
    while (y < height && !ended) {
        if (in.Remaining() < 2) return "truncated file";
        const uint8_t count = in.U8();
        if (count > 0) {
            uint8_t value[3] = {0, 0, 0};
            value[0] = in.U8();
            if (deep) {
                value[1] = in.U8(), value[2] = in.U8();
                if (in.Failed()) return "truncated file";
            }
            // the part of an over-long run beyond the row end is dropped
            for (int i = 0; i < count && x < width; ++i)
                put(four ? ((i & 1) ? (value[0] & 0x0F) : (value[0] >> 4)) : value[0], value);
            continue;
        }
        const uint8_t code = in.U8();
        if (code == 0) { // end of line
            if (!image.ReportRow(y, height)) return "cancelled";
            x = 0;
            ++y;
        } else if (code == 1) { // end of bitmap
            ended = true;
        } else if (code == 2) { // delta
            if (in.Remaining() < 2) return "truncated file";
            const int dx = in.U8(), dy = in.U8();
            x = std::min(x + dx, width);
            y += dy;
        } else { // absolute run of `code` pixels, padded to a 16-bit boundary
            const size_t bytes = four ? (code + 1u) / 2 : deep ? 3u * code : code;
            auto run = in.Take(bytes);
            if (run.size() != bytes) return "truncated file";
            for (int i = 0; i < code && x < width; ++i) {
                if (deep) put(0, run.data() + 3 * size_t(i));
                else put(four ? ((i & 1) ? (run[size_t(i) / 2] & 0x0F) : (run[size_t(i) / 2] >> 4)) : run[size_t(i)], nullptr);
            }
            if (bytes & 1) in.Skip(1);
        }
    }
    if (!deep) GrowPalette(image, largest);
    SettleUnreachedPixels(image);
    return {};
}

} // namespace

// A count of zero or one above the depth's maximum means a full palette: at 8 bits, 300 gives 256
// and 10 stays 10.
uint32_t Header::PaletteCount() const {
    if (bitCount > 8) return 0;
    uint32_t full = 1u << bitCount;
    if (core || colorsUsed == 0 || colorsUsed > full) return full;
    return colorsUsed;
}

int Header::OutputBpp() const {
    switch (bitCount) {
    case 1: return 1;
    case 2:
    case 4: return 4;
    case 8: return 8;
    default: return 24;
    }
}

std::string ParseHeader(ByteSpan data, Header& h) {
    ByteReader in(data);
    h = Header{};
    h.headerSize = in.U32LE();
    if (in.Failed()) return "truncated file";
    switch (h.headerSize) {
    case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124: break;
    default: return "bad header size";
    }
    if (h.headerSize > data.size()) return "truncated file";
    int64_t height = 0;
    if (h.headerSize == 12) {
        h.core = true;
        h.width = in.U16LE();
        height = in.I16LE();
        if (in.U16LE() != 1) return "bad number of planes";
        h.bitCount = in.U16LE();
    } else {
        h.width = in.I32LE();
        height = in.I32LE();
        if (in.U16LE() != 1) return "bad number of planes";
        h.bitCount = in.U16LE();
        if (h.headerSize >= 40) {
            h.compression = in.U32LE();
            in.U32LE(); // image size: not trusted, the sizes decide
            h.xPelsPerMetre = in.I32LE();
            h.yPelsPerMetre = in.I32LE();
            h.colorsUsed = in.U32LE();
            in.U32LE(); // important colours
        }
    }
    if (in.Failed()) return "truncated file";

    if (h.width <= 0) return "bad width";
    if (height == 0 || height == INT32_MIN) return "bad height";
    h.topDown = height < 0;
    h.height = int32_t(height < 0 ? -height : height);

    switch (h.bitCount) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: return "unsupported bits per pixel";
    }
    // OS/2's bitmaps (their own 64-byte header, or the 40 bytes they share with Windows) number
    // 24-bit run-length coding 4, which Windows' later headers use for JPEG.
    if (h.compression == 4 && h.bitCount == 24 && (h.headerSize == 40 || h.headerSize == 64))
        h.compression = kRle24;
    switch (h.compression) {
    case kRgb: break;
    case kRle8:
        if (h.bitCount != 8) return "RLE8 needs 8 bits per pixel";
        break;
    case kRle4:
        if (h.bitCount != 4) return "RLE4 needs 4 bits per pixel";
        break;
    case kRle24:
        // Our own number for OS/2's coding, which a file may also carry as it stands.
        if (h.bitCount != 24) return "RLE24 needs 24 bits per pixel";
        break;
    case kBitfields:
    case kAlphaBitfields:
        if (h.bitCount != 16 && h.bitCount != 32) return "bit fields need 16 or 32 bits per pixel";
        break;
    default: return "unsupported compression";
    }
    if (h.headerSize == 64 && h.compression > kRle4 && h.compression != kRle24)
        return "unsupported OS/2 compression";
    if (h.RunLength() && h.topDown) return "top-down bitmaps cannot be compressed";

    h.bytesRead = h.headerSize;
    if (h.compression == kBitfields || h.compression == kAlphaBitfields) {
        const int n = h.compression == kAlphaBitfields ? 4 : 3;
        if (h.headerSize == 40) {
            for (int i = 0; i < n; ++i) h.masks[i] = in.U32LE();
            if (in.Failed()) return "truncated file";
            h.bytesRead += size_t(4 * n);
        } else {
            in.Seek(40);
            for (int i = 0; i < 4; ++i) h.masks[i] = i * 4 + 40 < int(h.headerSize) ? in.U32LE() : 0;
            if (n == 3 && h.headerSize < 56) h.masks[3] = 0;
        }
        const uint32_t range = h.bitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
        const uint32_t r = h.masks[0], g = h.masks[1], b = h.masks[2], a = h.masks[3];
        // A zero mask is a channel the pixels do not carry: it reads 0, as lenient readers
        // (ImageMagick) take it.
        if ((r & g) || (r & b) || (g & b) || (a & (r | g | b))) return "overlapping colour masks";
        if ((r | g | b | a) & ~range) return "colour mask wider than the pixel";
        for (uint32_t m : h.masks)
            if (!ContiguousMask(m)) return "colour mask with gaps";
    } else if (h.bitCount == 16) {
        h.masks[0] = 0x7C00;
        h.masks[1] = 0x03E0;
        h.masks[2] = 0x001F;
    } else if (h.bitCount == 32) {
        h.masks[0] = 0x00FF0000;
        h.masks[1] = 0x0000FF00;
        h.masks[2] = 0x000000FF;
    }
    return {};
}

void ReadPalette(const Header& h, ByteSpan data, Image& image) {
    const size_t entry = h.PaletteEntrySize();
    // A palette cut short by the pixel offset keeps the entries that are there; the pixels
    // that point past it are given entries of their own (DecodePixels).
    const uint32_t count = uint32_t(std::min<uint64_t>(h.PaletteCount(), data.size() / entry));
    if (count == 0) {
        // No palette where one is needed: a gray ramp over the depth's levels.
        if (h.bitCount == 2) image.SetPalette({{0, 0, 0, 255}, {85, 85, 85, 255}, {170, 170, 170, 255}, {255, 255, 255, 255}});
        return;
    }
    std::vector<Rgba> palette(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = data.data() + size_t(i) * entry;
        palette[i] = Rgba{p[2], p[1], p[0], 255};
    }
    image.SetPalette(std::move(palette));
}

std::string DecodePixels(const Header& h, ByteSpan bits, Image& image, bool alphaFromFourthByte) {
    if (h.RunLength()) return DecodeRle(h, bits, image);
    return DecodeUncompressed(h, bits, image, alphaFromFourthByte);
}

// 2835 gives 72 and 3780 gives 96. Zero means no usable resolution, which tiny values such as 19
// also round to.
int DpiFromPelsPerMetre(int32_t ppm) {
    if (ppm <= 0) return 0;
    return int(std::lround(double(ppm) * 0.0254));
}

} // namespace imaging::dib
