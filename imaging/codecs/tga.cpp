// SPDX-License-Identifier: GPL-3.0-or-later
// Truevision Targa: read colour-mapped, true-colour (15/16/24/32 bits) and gray (8 bits, or 16
// with alpha) images, raw or run-length encoded, in any origin; write uncompressed 8-bit
// colour-mapped and 24/32-bit true-colour files (32 bits for any transparency). Targa has no
// magic bytes, so the sniffer checks every header field.
#include "../bytereader.h"
#include "../codec.h"
#include "../limits.h"

#include <algorithm>
#include <cstring>

namespace imaging {

namespace {

constexpr size_t kHeaderSize = 18;
constexpr char kFooterSignature[] = "TRUEVISION-XFILE.";

struct Header {
    uint8_t idLength = 0;
    uint8_t colorMapType = 0;
    uint8_t imageType = 0;
    uint16_t mapFirst = 0;
    uint16_t mapLength = 0;
    uint8_t mapEntryBits = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t pixelBits = 0;
    uint8_t descriptor = 0;

    int BaseType() const { return imageType & 7; }
    bool Rle() const { return (imageType & 8) != 0; }
    bool TopDown() const { return (descriptor & 0x20) != 0; }
    bool RightToLeft() const { return (descriptor & 0x10) != 0; }
    int AlphaBits() const { return descriptor & 0x0F; }
};

Header ReadHeader(ByteSpan data) {
    ByteReader in(data);
    Header h;
    h.idLength = in.U8();
    h.colorMapType = in.U8();
    h.imageType = in.U8();
    h.mapFirst = in.U16LE();
    h.mapLength = in.U16LE();
    h.mapEntryBits = in.U8();
    in.Skip(4); // x and y origin of the screen position: no meaning for a file
    h.width = in.U16LE();
    h.height = in.U16LE();
    h.pixelBits = in.U8();
    h.descriptor = in.U8();
    return h;
}

/// Why the header cannot describe an image we read, or empty.
std::string CheckHeader(const Header& h) {
    if (h.colorMapType > 1) return "bad colour map type";
    switch (h.imageType) {
    case 1: case 2: case 3: case 9: case 10: case 11: break;
    default: return "unsupported image type";
    }
    if (h.width == 0 || h.height == 0) return "invalid image size";
    if (h.descriptor & 0xC0) return "bad image descriptor";
    switch (h.BaseType()) {
    case 1:
        if (h.colorMapType != 1) return "colour-mapped image without a colour map";
        if (h.pixelBits != 8) return "unsupported colour index depth";
        break;
    case 2:
        if (h.pixelBits != 15 && h.pixelBits != 16 && h.pixelBits != 24 && h.pixelBits != 32)
            return "unsupported true-colour depth";
        break;
    case 3:
        if (h.pixelBits != 8 && h.pixelBits != 16) return "unsupported gray depth";
        break;
    }
    if (h.colorMapType == 1) {
        switch (h.mapEntryBits) {
        case 15: case 16: case 24: case 32: break;
        default: return "bad colour map entry size";
        }
        if (h.BaseType() == 1 && uint32_t(h.mapFirst) + h.mapLength > 256)
            return "colour map larger than the index depth allows";
    }
    return {};
}

bool Sniff(ByteSpan data) {
    if (data.size() < kHeaderSize) return false;
    return CheckHeader(ReadHeader(data)).empty();
}

/// One stored pixel (colour entry or true-colour pixel) of 15, 16, 24 or 32 bits.
Rgba ReadColor(const uint8_t* p, int bits) {
    switch (bits) {
    case 15:
    case 16: {
        const uint32_t v = uint32_t(p[0] | (p[1] << 8));
        auto widen = [](uint32_t c) { return uint8_t((c * 255 + 15) / 31); };
        return Rgba{widen((v >> 10) & 31), widen((v >> 5) & 31), widen(v & 31), 255};
    }
    case 24: return Rgba{p[2], p[1], p[0], 255};
    default: return Rgba{p[2], p[1], p[0], p[3]};
    }
}

/// Expands the pixel stream (RLE or raw) into `out`, width * height pixels of `bpp` bytes in
/// file order. An RLE packet running past the image end is clipped.
std::string ReadPixelStream(ByteReader& in, const Header& h, size_t bytesPerPixel, std::vector<uint8_t>& out,
                            const Image& image) {
    const size_t total = size_t(h.width) * h.height;
    if (!h.Rle()) {
        auto raw = in.Take(total * bytesPerPixel);
        if (raw.empty()) return "truncated file";
        out.assign(raw.begin(), raw.end());
        return {};
    }
    out.resize(total * bytesPerPixel);
    size_t done = 0;
    size_t nextReport = 0;
    while (done < total) {
        if (in.Remaining() < 1) return "truncated file";
        const uint8_t packet = in.U8();
        const size_t count = size_t(packet & 0x7F) + 1;
        const size_t keep = std::min(count, total - done);
        uint8_t* dst = out.data() + done * bytesPerPixel;
        if (packet & 0x80) {
            auto value = in.Take(bytesPerPixel);
            if (value.empty()) return "truncated file";
            for (size_t i = 0; i < keep; ++i) std::memcpy(dst + i * bytesPerPixel, value.data(), bytesPerPixel);
        } else {
            // all `count` pixels are stored, even those that fall beyond the image end
            auto values = in.Take(count * bytesPerPixel);
            if (values.empty()) return "truncated file";
            std::memcpy(dst, values.data(), keep * bytesPerPixel);
        }
        done += keep;
        while (nextReport < h.height && nextReport * h.width < done) {
            if (!image.ReportRow(int(nextReport), h.height)) return "cancelled";
            ++nextReport;
        }
    }
    return {};
}

bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    if (data.size() < kHeaderSize) return image.Fail("truncated file");
    const Header h = ReadHeader(data);
    std::string why = CheckHeader(h);
    if (!why.empty()) return image.Fail(why);

    const int bpp = h.BaseType() == 2 ? 24 : 8;
    why = CheckImageSize(h.width, h.height, bpp == 24 ? 4 : 1); // 4: room for the alpha plane
    if (!why.empty()) return image.Fail(why);
    if (params.headerOnly) {
        image.SetHeader(h.width, h.height, bpp);
        return true;
    }

    ByteReader in(data);
    in.Seek(kHeaderSize);
    in.Skip(h.idLength);
    std::vector<Rgba> palette;
    if (h.colorMapType == 1) {
        const size_t entry = (h.mapEntryBits + 7) / 8;
        auto map = in.Take(size_t(h.mapLength) * entry);
        if (in.Failed()) return image.Fail("truncated file");
        if (h.BaseType() == 1) {
            palette.assign(size_t(h.mapFirst) + h.mapLength, Rgba{0, 0, 0, 255});
            for (size_t i = 0; i < h.mapLength; ++i)
                palette[h.mapFirst + i] = ReadColor(map.data() + i * entry, h.mapEntryBits);
        }
    }
    if (in.Failed()) return image.Fail("truncated file");

    const size_t bytesPerPixel = (h.pixelBits + 7) / 8;
    // Refuse before allocating when the rest of the file cannot hold the pixels: a packet gives
    // at most 128 pixels for at least 1 + bytesPerPixel bytes.
    const uint64_t pixels = uint64_t(h.width) * h.height;
    const uint64_t most = h.Rle() ? in.Remaining() / (1 + bytesPerPixel) * 128 : in.Remaining() / bytesPerPixel;
    if (pixels > most) return image.Fail("truncated file");
    why = CheckAllocation(pixels * bytesPerPixel);
    if (!why.empty()) return image.Fail(why);
    std::vector<uint8_t> stream;
    try {
        why = ReadPixelStream(in, h, bytesPerPixel, stream, image);
    } catch (const std::bad_alloc&) {
        why = "out of memory";
    }
    if (!why.empty()) return image.Fail(why);

    if (!image.Create(h.width, h.height, bpp)) return false;
    if (h.BaseType() == 1) {
        if (palette.empty()) palette.push_back(Rgba{0, 0, 0, 255});
        image.SetPalette(palette);
    }
    // 32-bit true colour and 16-bit gray (a gray byte, then an alpha byte) carry alpha.
    const bool grayAlpha = h.BaseType() == 3 && h.pixelBits == 16;
    const bool alpha = (h.BaseType() == 2 && h.pixelBits == 32) || grayAlpha;
    if (alpha) image.AlphaCreate();
    bool anyAlpha = false;

    const int width = h.width, height = h.height;
    const uint32_t palCount = uint32_t(image.Palette().size());
    for (int fileRow = 0; fileRow < height; ++fileRow) {
        const int row = h.TopDown() ? fileRow : height - 1 - fileRow;
        const uint8_t* src = stream.data() + size_t(fileRow) * width * bytesPerPixel;
        uint8_t* dst = image.Row(row);
        uint8_t* dstAlpha = alpha ? image.AlphaRow(row) : nullptr;
        for (int i = 0; i < width; ++i) {
            const int x = h.RightToLeft() ? width - 1 - i : i;
            const uint8_t* p = src + size_t(i) * bytesPerPixel;
            if (bpp == 8) {
                dst[x] = (h.BaseType() == 3 || p[0] < palCount) ? p[0] : 0;
                if (grayAlpha) {
                    dstAlpha[x] = p[1];
                    anyAlpha |= p[1] != 0;
                }
            } else {
                const Rgba c = ReadColor(p, h.pixelBits);
                dst[3 * x + 0] = c.r;
                dst[3 * x + 1] = c.g;
                dst[3 * x + 2] = c.b;
                if (dstAlpha) {
                    dstAlpha[x] = c.a;
                    anyAlpha |= c.a != 0;
                }
            }
        }
        if (!h.Rle() && !image.ReportRow(fileRow, height)) return image.Fail("cancelled");
    }
    // An alpha byte that is zero everywhere while the descriptor names no alpha bits is unused.
    if (alpha && !anyAlpha && h.AlphaBits() == 0) image.AlphaDelete();
    return true;
}

bool Encode(const Image& image, std::vector<uint8_t>& out, const EncodeParams&) {
    const int width = image.Width(), height = image.Height();
    if (width > 0xFFFF || height > 0xFFFF) return image.Fail("image too large for Targa");
    const bool paletted = image.Bpp() <= 8;
    const std::vector<Rgba>& palette = image.Palette();
    bool paletteAlpha = false;
    for (size_t i = 0; paletted && i < std::min<size_t>(palette.size(), 256); ++i)
        paletteAlpha |= palette[i].a != 255;
    // Any transparency is written as 32-bit true colour: a colour map with alpha is what
    // Pillow cannot open and ImageMagick reads as wholly transparent.
    const bool alpha = image.HasAlpha() || paletteAlpha;
    const bool mapped = paletted && !alpha;
    const size_t mapLength = mapped ? std::clamp<size_t>(palette.size(), 1, 256) : 0;
    const int pixelBits = mapped ? 8 : (alpha ? 32 : 24);
    const size_t bytesPerPixel = size_t(pixelBits) / 8;
    std::string why = CheckAllocation(uint64_t(width) * height * bytesPerPixel + 1024 + 4 * mapLength);
    if (!why.empty()) return image.Fail(why);

    out.clear();
    out.reserve(kHeaderSize + mapLength * 3 + size_t(width) * height * bytesPerPixel + 26);
    PutU8(out, 0);                  // no image id
    PutU8(out, mapped ? 1 : 0);     // colour map type
    PutU8(out, mapped ? 1 : 2);     // uncompressed colour-mapped or true-colour
    PutU16LE(out, 0);               // first map entry
    PutU16LE(out, uint32_t(mapLength));
    PutU8(out, mapped ? 24 : 0);
    PutU16LE(out, 0);
    PutU16LE(out, 0);
    PutU16LE(out, uint32_t(width));
    PutU16LE(out, uint32_t(height));
    PutU8(out, uint32_t(pixelBits));
    PutU8(out, alpha ? 8 : 0); // bottom-left origin, the form every reader knows
    for (size_t i = 0; i < mapLength; ++i) {
        const Rgba c = i < palette.size() ? palette[i] : Rgba{};
        out.insert(out.end(), {c.b, c.g, c.r});
    }
    for (int fileRow = 0; fileRow < height; ++fileRow) {
        const int row = height - 1 - fileRow;
        const uint8_t* src = image.Row(row);
        const uint8_t* a = image.HasAlpha() ? image.AlphaRow(row) : nullptr;
        if (mapped) {
            // 1- and 4-bit images widen to 8-bit indices: Targa has no smaller index
            for (int x = 0; x < width; ++x) out.push_back(src[x] < mapLength ? src[x] : 0);
        } else if (paletted) {
            for (int x = 0; x < width; ++x) {
                const Rgba c = src[x] < palette.size() ? palette[src[x]] : Rgba{0, 0, 0, 255};
                out.insert(out.end(), {c.b, c.g, c.r, a ? a[x] : c.a});
            }
        } else {
            for (int x = 0; x < width; ++x) {
                out.insert(out.end(), {src[3 * x + 2], src[3 * x + 1], src[3 * x]});
                if (a) out.push_back(a[x]);
            }
        }
        if (!image.ReportRow(fileRow, height)) return image.Fail("cancelled");
    }
    // Version 2 footer without extension or developer areas: marks the file as Targa.
    PutU32LE(out, 0);
    PutU32LE(out, 0);
    out.insert(out.end(), kFooterSignature, kFooterSignature + sizeof kFooterSignature);
    return true;
}

} // namespace

namespace {
constexpr FileFilter kFilters[] = {{"Targa Files(*.tga)", nullptr}};
} // namespace

const Codec kTgaCodec = {.id = kFormatTga, .name = "TGA", .magic = Magic::Weak, .sniff = Sniff,
                         .decode = Decode, .encode = Encode, .extensions = "tga", .holdsAlpha = true, .filters = kFilters,
                         .outputRow = 5, .outputName = "Targa Files(*.tga)"};

} // namespace imaging
