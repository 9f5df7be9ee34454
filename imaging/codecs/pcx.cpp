// SPDX-License-Identifier: GPL-3.0-or-later
// ZSoft PCX: read 1-bit, 2/4-bit (packed or in bit planes), 8-bit with the trailing 256-colour
// palette, 24-bit (three planes) and 32-bit (a fourth plane of alpha), run-length encoded;
// write 1/4/8/24 bits keeping the image's depth.
#include "../bytereader.h"
#include "../codec.h"
#include "../limits.h"

#include <algorithm>

namespace imaging {

namespace {

// Reads and writes PCX pictures whose rows hold the colour planes one after another, compressed
// with byte runs. Sniff and Decode share ReadHeader, which only picks fields out, and CheckHeader,
// which must accept them before the derived sizes are used. Decode then settles the palette,
// bounds the size against the data, allocates, and expands one scan line at a time before
// spreading its planes over the image row. Encode goes the other way: it fills a header in place,
// builds each plane of a row and passes it through EncodePlane and PutRun. Indexed pixels are one
// byte each in the Image, however tightly the file packs them.
constexpr size_t kHeaderSize = 128;
constexpr size_t kPaletteTail = 769; // 0x0C marker and 256 RGB entries

// Fields as the file states them, unchecked until CheckHeader has passed them. egaPalette points
// into the input bytes and owns nothing, so a Header must not outlive the data it was read from.
struct Header {
    uint8_t version = 0;
    uint8_t encoding = 0;
    uint8_t bitsPerPixel = 0;
    uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    uint16_t hDpi = 0, vDpi = 0;
    const uint8_t* egaPalette = nullptr; // 16 RGB entries inside the header
    uint8_t planes = 0;
    uint16_t bytesPerLine = 0;

    // Bounds are inclusive, hence the + 1: xMin 0 and xMax 639 give 640. The result is positive
    // only once CheckHeader has refused reversed bounds.
    int Width() const { return int(xMax) - int(xMin) + 1; }
    int Height() const { return int(yMax) - int(yMin) + 1; }
    /// Depth of the Image: 1, 4 (1-4 bits of index), 8 or 24.
    int OutputBpp() const {
        // Four planes still give 24, since alpha is kept in a plane of its own. Below 8 bits, only
        // one bit in one plane is monochrome; 2 bits in one plane or 1 bit in three planes are
        // widened to the 16-entry depth.
        if (bitsPerPixel == 8) return planes >= 3 ? 24 : 8;
        return bitsPerPixel * planes == 1 ? 1 : 4;
    }
};

// Makes no judgement on the values. Callers test for kHeaderSize bytes first, as CheckHeader's own
// length test comes only after the fields have been read.
Header ReadHeader(ByteSpan data) {
    ByteReader in(data);
    Header h;
    in.U8(); // manufacturer
    h.version = in.U8();
    h.encoding = in.U8();
    h.bitsPerPixel = in.U8();
    h.xMin = in.U16LE();
    h.yMin = in.U16LE();
    h.xMax = in.U16LE();
    h.yMax = in.U16LE();
    h.hDpi = in.U16LE();
    h.vDpi = in.U16LE();
    if (data.size() >= 64) h.egaPalette = data.data() + 16;
    // After vDpi the reader stands at byte 16; this steps over the 48 palette bytes and the byte
    // at 64 to reach the plane count.
    in.Seek(65);
    h.planes = in.U8();
    h.bytesPerLine = in.U16LE();
    return h;
}

// Returns the reason for refusal, or an empty string when the header is usable. Sniff and Decode
// both rely on it, so loosening a rule here also changes which files are recognised.
std::string CheckHeader(ByteSpan data, const Header& h) {
    if (data.size() < kHeaderSize) return "truncated file";
    if (data[0] != 0x0A) return "not a PCX file";
    switch (h.version) {
    case 0: case 2: case 3: case 4: case 5: break;
    default: return "unknown PCX version";
    }
    if (h.encoding != 1) return "unknown PCX encoding";
    // The pixel loops in Decode handle exactly these combinations; a new one needs a branch there
    // and an answer from OutputBpp.
    const bool known = (h.bitsPerPixel == 1 && h.planes >= 1 && h.planes <= 4) ||
                       ((h.bitsPerPixel == 2 || h.bitsPerPixel == 4) && h.planes == 1) ||
                       (h.bitsPerPixel == 8 && (h.planes == 1 || h.planes == 3 || h.planes == 4));
    if (!known) return "unsupported PCX bits per pixel and planes";
    if (h.xMax < h.xMin || h.yMax < h.yMin) return "bad PCX image bounds";
    // bytesPerLine covers one plane, so the plane count stays out of the comparison. Ten pixels of
    // 4 bits need 40 bits, so 5 bytes pass and 4 fail. The unpacking loops depend on this to stay
    // inside their plane.
    if (uint64_t(h.bytesPerLine) * 8 < uint64_t(h.Width()) * h.bitsPerPixel)
        return "bytes per line too small for the width";
    return {};
}

// The signature is a single byte, 0x0A, so the whole header has to make sense before the data is
// claimed as PCX.
bool Sniff(ByteSpan data) {
    if (data.size() < kHeaderSize) return false;
    return CheckHeader(data, ReadHeader(data)).empty();
}

bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    if (data.size() < kHeaderSize) return image.Fail("truncated file");
    const Header h = ReadHeader(data);
    std::string why = CheckHeader(data, h);
    if (!why.empty()) return image.Fail(why);

    const int width = h.Width(), height = h.Height(), bpp = h.OutputBpp();
    why = CheckImageSize(width, height, bpp == 24 ? h.planes : 1);
    if (!why.empty()) return image.Fail(why);
    // A zero resolution means none was given, and the image keeps the value it has.
    if (h.hDpi > 0) image.SetXDpi(h.hDpi);
    if (h.vDpi > 0) image.SetYDpi(h.vDpi);
    // Stops before the palette and the length of the pixel data are looked at, so a file cut after
    // its header still reports its size.
    if (params.headerOnly) {
        image.SetHeader(width, height, bpp);
        return true;
    }

    // The 256-colour palette follows the pixels; the run-length data must not run into it.
    ByteSpan encoded = data.subspan(kHeaderSize);
    std::vector<Rgba> palette;
    if (bpp == 8) {
        // The length test comes first, so that the marker lies beyond the header and the
        // subtraction below cannot wrap.
        if (data.size() >= kHeaderSize + kPaletteTail && data[data.size() - kPaletteTail] == 0x0C) {
            const uint8_t* p = data.data() + data.size() - kPaletteTail + 1;
            palette.resize(256);
            for (size_t i = 0; i < 256; ++i) palette[i] = Rgba{p[3 * i], p[3 * i + 1], p[3 * i + 2], 255};
            encoded = encoded.first(encoded.size() - kPaletteTail);
        } // else: the gray ramp Create gives
    } else if (bpp == 1) {
        // Monochrome files mean black and white unless the header holds two distinct colours.
        const uint8_t* p = h.egaPalette;
        if (p[0] != p[3] || p[1] != p[4] || p[2] != p[5])
            palette = {Rgba{p[0], p[1], p[2], 255}, Rgba{p[3], p[4], p[5], 255}};
    } else if (bpp == 4) {
        // The 16 entries fill header bytes 16 to 63. A 2-bit file indexes only the first four, but
        // the palette is loaded whole.
        palette.resize(16);
        for (size_t i = 0; i < 16; ++i)
            palette[i] = Rgba{h.egaPalette[3 * i], h.egaPalette[3 * i + 1], h.egaPalette[3 * i + 2], 255};
    }

    // Length of a decoded scan line with all its planes, including any padding bytes at the end of
    // each plane; the padding is in the run stream too and must be consumed.
    const size_t lineBytes = size_t(h.bytesPerLine) * h.planes;
    why = CheckAllocation(lineBytes);
    if (!why.empty()) return image.Fail(why);
    // Two encoded bytes give at most 63 decoded ones: refuse a file too short for its size
    // before allocating the picture.
    if (uint64_t(lineBytes) * uint64_t(height) > uint64_t(encoded.size()) * 32) return image.Fail("truncated file");
    if (!image.Create(width, height, bpp)) return false;
    if (!palette.empty()) image.SetPalette(palette);
    // A fourth plane of 8 bits is alpha (ImageMagick writes RGBA so).
    const bool alpha = bpp == 24 && h.planes == 4;
    if (alpha) {
        image.AlphaCreate();
        if (image.Alpha().empty()) return image.Fail("out of memory");
    }

    // Runs are decoded as one stream over all scan lines: a run crossing a plane or a line
    // continues into the next one, and one running past the last line is cut there.
    std::vector<uint8_t> line(lineBytes);
    ByteReader in(encoded);
    uint8_t runValue = 0;
    size_t runLeft = 0;
    for (int row = 0; row < height; ++row) {
        for (size_t i = 0; i < lineBytes; ++i) {
            if (runLeft == 0) {
                if (in.AtEnd()) return image.Fail("truncated file");
                uint8_t b = in.U8();
                // Two high bits set mark a count in the low six, with the value in the next byte:
                // 0xC3 0x41 gives three bytes of 0x41. A byte below 0xC0 stands for itself once.
                if ((b & 0xC0) == 0xC0) {
                    runLeft = b & 0x3F;
                    if (in.AtEnd()) return image.Fail("truncated file");
                    runValue = in.U8();
                } else {
                    runLeft = 1;
                    runValue = b;
                }
                if (runLeft == 0) { // a zero-length run stores nothing
                    // Cancels the loop's increment so that the same position is filled by the next
                    // code. At i = 0 the unsigned index wraps and the increment brings it back to
                    // 0.
                    --i;
                    continue;
                }
            }
            line[i] = runValue;
            --runLeft;
        }

        uint8_t* dst = image.Row(row);
        const uint8_t* plane = line.data();
        const size_t bpl = h.bytesPerLine;
        if (bpp == 24) {
            // Interleaves the planes: with 4 bytes per line, pixel 1 takes bytes 1, 5 and 9 of the
            // line.
            for (int x = 0; x < width; ++x) {
                dst[3 * x + 0] = plane[x];
                dst[3 * x + 1] = plane[bpl + size_t(x)];
                dst[3 * x + 2] = plane[2 * bpl + size_t(x)];
            }
            if (alpha) std::copy(plane + 3 * bpl, plane + 3 * bpl + width, image.AlphaRow(row));
        } else if (h.bitsPerPixel == 8) {
            std::copy(plane, plane + width, dst);
        } else if (h.bitsPerPixel == 1) {
            // The leftmost pixel is the high bit, and plane p supplies bit p of the index. Pixel
            // 10 is read from byte 1 of each plane, shifted right by 5.
            for (int x = 0; x < width; ++x) {
                uint8_t index = 0;
                for (int p = 0; p < h.planes; ++p)
                    index |= uint8_t(((plane[size_t(p) * bpl + (size_t(x) >> 3)] >> (7 - (x & 7))) & 1) << p);
                dst[x] = index;
            }
        } else { // 2 or 4 bits packed in one plane
            const int perByte = 8 / h.bitsPerPixel;
            const uint8_t mask = uint8_t((1 << h.bitsPerPixel) - 1);
            for (int x = 0; x < width; ++x) {
                // The leftmost pixel sits in the highest bits. With 2 bits, pixel 5 is the second
                // in byte 1, so the shift is 8 - 2 * 2 = 4.
                const int shift = 8 - h.bitsPerPixel * (x % perByte + 1);
                dst[x] = uint8_t((plane[size_t(x / perByte)] >> shift) & mask);
            }
        }
        if (!image.ReportRow(row, height)) return image.Fail("cancelled");
    }
    if (bpp == 8 && palette.empty() && !in.AtEnd() && in.Rest()[0] == 0x0C) {
        // The marker right after the pixels, but not where a whole palette would put it.
        auto rest = in.Rest();
        if (rest.size() < kPaletteTail) return image.Fail("truncated palette");
        palette.resize(256);
        for (size_t i = 0; i < 256; ++i) palette[i] = Rgba{rest[1 + 3 * i], rest[2 + 3 * i], rest[3 + 3 * i], 255};
        image.SetPalette(palette);
    }
    return true;
}

// Splits a run into pieces of at most 63, the largest count six bits hold: 130 bytes of 0x10
// become FF 10 FF 10 C4 10. A lone value of 0xC0 or more also needs a count byte, or it would be
// read back as a count.
void PutRun(std::vector<uint8_t>& out, uint8_t value, size_t count) {
    while (count > 0) {
        const size_t n = std::min<size_t>(count, 63);
        if (n > 1 || (value & 0xC0) == 0xC0) out.push_back(uint8_t(0xC0 | n));
        out.push_back(value);
        count -= n;
    }
}

/// Encodes one plane of a scan line; runs never cross planes.
void EncodePlane(std::vector<uint8_t>& out, const uint8_t* bytes, size_t n) {
    size_t i = 0;
    while (i < n) {
        size_t j = i + 1;
        while (j < n && bytes[j] == bytes[i]) ++j;
        PutRun(out, bytes[i], j - i);
        i = j;
    }
}

bool Encode(const Image& image, std::vector<uint8_t>& out, const EncodeParams&) {
    const int bpp = image.Bpp();
    const int width = image.Width(), height = image.Height();
    if (width > 0xFFFF || height > 0xFFFF) return image.Fail("image too large for PCX");
    // Indexed images of up to 4 bits are written as 1-bit planes, four of them for 16 colours,
    // never as packed pixels.
    const int bitsPerPixel = bpp <= 4 ? 1 : 8;
    const int planes = bpp == 4 ? 4 : (bpp == 24 ? 3 : 1);
    size_t bytesPerLine = (size_t(width) * bitsPerPixel + 7) / 8;
    // A 17-pixel monochrome row needs 3 bytes and gets 4. The rounding can push an 8-bit plane of
    // 65535 bytes to 65536, which the 16-bit field cannot hold, so the limit is tested after it.
    bytesPerLine += bytesPerLine & 1; // even, as readers expect
    if (bytesPerLine > 0xFFFF) return image.Fail("image too wide for PCX");
    // Doubling covers the worst case, lone bytes of 0xC0 or more that take two bytes each; the
    // 1024 covers the header and the 769-byte palette.
    std::string why = CheckAllocation(bytesPerLine * planes * 2 * height + 1024);
    if (!why.empty()) return image.Fail(why);
    const std::vector<Rgba>& palette = image.Palette();
    // Pads a short palette with opaque black, so the fixed-size tables below can be filled without
    // reading past its end.
    auto entry = [&](size_t i) { return i < palette.size() ? palette[i] : Rgba{0, 0, 0, 255}; };

    out.assign(kHeaderSize, 0);
    out[0] = 0x0A;
    out[1] = 5;
    out[2] = 1;
    out[3] = uint8_t(bitsPerPixel);
    auto put16 = [&](size_t at, uint32_t v) {
        out[at] = uint8_t(v);
        out[at + 1] = uint8_t(v >> 8);
    };
    // The minimum bounds stay zero from the assign above, so the maximum is the size less one.
    put16(8, uint32_t(width - 1));
    put16(10, uint32_t(height - 1));
    put16(12, uint32_t(std::clamp(image.XDpi(), 1, 0xFFFF)));
    put16(14, uint32_t(std::clamp(image.YDpi(), 1, 0xFFFF)));
    if (bpp <= 4) {
        for (size_t i = 0; i < (size_t(1) << bpp); ++i) {
            const Rgba c = entry(i);
            out[16 + 3 * i] = c.r;
            out[17 + 3 * i] = c.g;
            out[18 + 3 * i] = c.b;
        }
    }
    out[65] = uint8_t(planes);
    put16(66, uint32_t(bytesPerLine));
    put16(68, image.IsGrayScale() ? 2 : 1);

    std::vector<uint8_t> plane(bytesPerLine);
    for (int row = 0; row < height; ++row) {
        const uint8_t* src = image.Row(row);
        for (int p = 0; p < planes; ++p) {
            // Bits are only ever set below, so leftovers from the previous plane must be cleared;
            // this also zeroes the padding byte.
            std::fill(plane.begin(), plane.end(), 0);
            if (bpp == 24) {
                for (int x = 0; x < width; ++x) plane[size_t(x)] = src[3 * x + p];
            } else if (bpp == 8) {
                std::copy(src, src + width, plane.begin());
            } else {
                for (int x = 0; x < width; ++x)
                    if ((src[x] >> p) & 1) plane[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
            }
            EncodePlane(out, plane.data(), plane.size());
        }
        if (!image.ReportRow(row, height)) return image.Fail("cancelled");
    }
    // All 256 entries are written whatever the palette's size, because Decode finds the marker by
    // counting 769 bytes back from the end.
    if (bpp == 8) {
        out.push_back(0x0C);
        for (size_t i = 0; i < 256; ++i) {
            const Rgba c = entry(i);
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    }
    return true;
}

} // namespace

namespace {
constexpr FileFilter kFilters[] = {{"ZSoft Publisher's Paintbrush(*.pcx)", nullptr}};
} // namespace

const Codec kPcxCodec = {.id = kFormatPcx, .name = "PCX", .magic = Magic::Weak, .sniff = Sniff,
                         .decode = Decode, .encode = Encode, .extensions = "pcx", .filters = kFilters,
                         .outputRow = 6, .outputName = "ZSoft Publisher's Paintbrush(*.pcx)"};

} // namespace imaging
