// SPDX-License-Identifier: GPL-3.0-or-later
// Windows and OS/2 bitmaps: read every common variant (1/2/4/8 bits with a palette, 16 and 32
// bits with bit fields, 24 bits, RLE4, RLE8 and OS/2's RLE24, top-down and bottom-up), with or without the
// file header (a `.dib` file or the clipboard's bitmap starts at the info header); write
// uncompressed 1/4/8-bit palette and 24-bit images, keeping the image's depth.
#include "../bytereader.h"
#include "../codec.h"
#include "../limits.h"
#include "dib.h"

#include <algorithm>
#include <cmath>

namespace imaging {

namespace {

constexpr size_t kFileHeaderSize = 14;

/// Where the pixel bits of a bitmap without a file header start, as the clipboard and `.dib`
/// files hold it (the info header, the masks and the palette, then the bits), or 0 when the
/// bytes do not read as one: the header must parse and the file must hold the pixels it
/// describes, so other content is not taken for a bitmap on its first four bytes.
uint64_t DibPixelOffset(ByteSpan data) {
    dib::Header h;
    if (data.size() < 16 || !dib::ParseHeader(data, h).empty()) return 0;
    const uint64_t palette =
        h.bitCount <= 8 ? uint64_t(h.PaletteCount()) * h.PaletteEntrySize() : 0;
    const uint64_t offset = h.bytesRead + palette;
    const uint64_t bits = h.RunLength() ? 2 : h.Stride() * uint64_t(h.height);
    if (offset > data.size() || bits > data.size() - offset) return 0;
    return offset;
}

/// Decodes the bitmap whose info header starts at `infoAt`, its pixel bits at `pixelOffset`
/// (both from the start of `data`).
bool DecodeBitmap(ByteSpan data, size_t infoAt, uint64_t pixelOffset, Image& image,
                  const DecodeParams& params) {
    dib::Header h;
    std::string why = dib::ParseHeader(data.subspan(infoAt), h);
    if (!why.empty()) return image.Fail(why);
    const size_t headersEnd = infoAt + h.bytesRead;
    if (pixelOffset < headersEnd) return image.Fail("pixel data offset inside the headers");
    if (pixelOffset > data.size()) return image.Fail("pixel data offset past the end of the file");

    const int bpp = h.OutputBpp();
    why = CheckImageSize(h.width, h.height, bpp == 24 ? 3 : 1);
    if (!why.empty()) return image.Fail(why);
    if (int dpi = dib::DpiFromPelsPerMetre(h.xPelsPerMetre)) image.SetXDpi(dpi);
    if (int dpi = dib::DpiFromPelsPerMetre(h.yPelsPerMetre)) image.SetYDpi(dpi);
    if (params.headerOnly) {
        image.SetHeader(h.width, h.height, bpp);
        return true;
    }

    if (!h.RunLength() && h.Stride() * uint64_t(h.height) > data.size() - pixelOffset)
        return image.Fail("truncated file");
    // Run-length pictures mark the pixels their codes reach in an alpha plane.
    if (h.RunLength()) {
        why = CheckMemory(uint64_t(h.width) * uint64_t(h.height) * (bpp == 24 ? 4 : 2));
        if (!why.empty()) return image.Fail(why);
    }
    if (!image.Create(h.width, h.height, bpp)) return false;
    if (bpp <= 8)
        dib::ReadPalette(h, data.subspan(headersEnd, size_t(pixelOffset) - headersEnd), image);
    why = dib::DecodePixels(h, data.subspan(size_t(pixelOffset)), image, false);
    if (!why.empty()) return image.Fail(why);
    return true;
}

bool Sniff(ByteSpan data) {
    if (data.size() >= kFileHeaderSize + 4 && data[0] == 'B' && data[1] == 'M') {
        ByteReader in(data);
        in.Seek(kFileHeaderSize);
        switch (in.U32LE()) {
        case 12:
        case 16:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124:
            return true;
        default:
            return false;
        }
    }
    return DibPixelOffset(data) != 0;
}

bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M') {
        if (data.size() < kFileHeaderSize) return image.Fail("truncated file");
        ByteReader in(data);
        in.Seek(10);
        return DecodeBitmap(data, kFileHeaderSize, in.U32LE(), image, params);
    }
    if (const uint64_t offset = DibPixelOffset(data))
        return DecodeBitmap(data, 0, offset, image, params);
    if (data.size() < kFileHeaderSize) return image.Fail("truncated file");
    return image.Fail("not a BMP file");
}

bool Encode(const Image& image, std::vector<uint8_t>& out, const EncodeParams&) {
    const int bpp = image.Bpp();
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return image.Fail("unsupported bit depth");
    const int width = image.Width(), height = image.Height();
    const uint64_t stride = (uint64_t(width) * uint64_t(bpp) + 31) / 32 * 4;

    std::vector<Rgba> palette;
    if (bpp <= 8) {
        palette = image.Palette();
        palette.resize(std::clamp<size_t>(palette.size(), 1, size_t(1) << bpp));
    }
    const uint64_t pixelOffset = kFileHeaderSize + 40 + 4 * palette.size();
    const uint64_t fileSize = pixelOffset + stride * uint64_t(height);
    if (fileSize > 0xFFFFFFFFu) return image.Fail("image too large for BMP");
    std::string why = CheckAllocation(fileSize);
    if (!why.empty()) return image.Fail(why);
    out.clear();
    out.reserve(size_t(fileSize));

    out.push_back('B');
    out.push_back('M');
    PutU32LE(out, uint32_t(fileSize));
    PutU32LE(out, 0);
    PutU32LE(out, uint32_t(pixelOffset));
    PutU32LE(out, 40);
    PutU32LE(out, uint32_t(width));
    PutU32LE(out, uint32_t(height)); // positive: bottom-up, the form every reader knows
    PutU16LE(out, 1);
    PutU16LE(out, uint32_t(bpp));
    PutU32LE(out, dib::kRgb);
    PutU32LE(out, uint32_t(stride * uint64_t(height)));
    PutU32LE(out, uint32_t(std::lround(image.XDpi() / 0.0254)));
    PutU32LE(out, uint32_t(std::lround(image.YDpi() / 0.0254)));
    PutU32LE(out, uint32_t(palette.size()));
    PutU32LE(out, 0);
    for (const Rgba& c : palette) {
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }

    std::vector<uint8_t> line(static_cast<size_t>(stride));
    const uint8_t mask = uint8_t((1u << std::min(bpp, 8)) - 1);
    for (int fileRow = 0; fileRow < height; ++fileRow) {
        const uint8_t* src = image.Row(height - 1 - fileRow);
        std::fill(line.begin(), line.end(), 0);
        switch (bpp) {
        case 1:
            for (int x = 0; x < width; ++x)
                if (src[x] & 1) line[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
            break;
        case 4:
            for (int x = 0; x < width; ++x)
                line[size_t(x) >> 1] |= uint8_t((src[x] & mask) << ((x & 1) ? 0 : 4));
            break;
        case 8:
            std::copy(src, src + width, line.begin());
            break;
        case 24:
            for (int x = 0; x < width; ++x) {
                line[3 * size_t(x) + 0] = src[3 * x + 2];
                line[3 * size_t(x) + 1] = src[3 * x + 1];
                line[3 * size_t(x) + 2] = src[3 * x + 0];
            }
            break;
        }
        out.insert(out.end(), line.begin(), line.end());
        if (!image.ReportRow(fileRow, height)) return image.Fail("cancelled");
    }
    return true;
}

} // namespace

namespace {
constexpr FileFilter kFilters[] = {{"Windows Bitmap Files(*.bmp)", "bmp"}};
} // namespace

const Codec kBmpCodec = {.id = kFormatBmp, .name = "BMP", .magic = Magic::Strong, .sniff = Sniff,
                         .decode = Decode, .encode = Encode, .extensions = "bmp dib", .filters = kFilters,
                         .outputRow = 0, .outputName = "Windows Bitmap (*.bmp)"};

} // namespace imaging
