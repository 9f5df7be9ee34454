// SPDX-License-Identifier: GPL-3.0-or-later
// Wireless bitmap (WBMP type 0): a black-and-white picture, one bit a pixel, 1 = white.
#include "../bytereader.h"
#include "../codec.h"
#include "../limits.h"

#include <algorithm>

namespace imaging {

namespace {

/// A multi-byte integer: 7 bits a byte, high bit set on every byte but the last. More than 4
/// bytes (28 bits) is refused, so an endless run of continuation bytes ends quickly.
bool ReadMultiByte(ByteReader& in, uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (in.AtEnd()) return false;
        const uint8_t b = in.U8();
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t dataOffset = 0;
    size_t RowBytes() const { return (size_t(width) + 7) / 8; }
};

/// Reads and checks the header. Returns an empty string or the reason.
std::string ReadHeader(ByteSpan data, Header& h) {
    ByteReader in(data);
    if (data.size() < 4) return "truncated file";
    if (in.U8() != 0) return "unsupported WBMP type";
    if (in.U8() != 0) return "unsupported WBMP header";
    if (!ReadMultiByte(in, h.width) || !ReadMultiByte(in, h.height))
        return in.AtEnd() ? "truncated file" : "bad WBMP size field";
    if (h.width == 0 || h.height == 0) return "invalid image size";
    h.dataOffset = in.Pos();
    return {};
}

bool Sniff(ByteSpan data) {
    // Nothing but a zero type and zero header identify WBMP, so the file must also have exactly
    // the size the header announces.
    Header h;
    if (!ReadHeader(data, h).empty()) return false;
    return uint64_t(data.size()) == h.dataOffset + uint64_t(h.RowBytes()) * h.height;
}

bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    Header h;
    std::string why = ReadHeader(data, h);
    if (!why.empty()) return image.Fail(why);
    why = CheckImageSize(h.width, h.height, 1);
    if (!why.empty()) return image.Fail(why);
    const int width = int(h.width), height = int(h.height);
    if (params.headerOnly) {
        image.SetHeader(width, height, 1);
        return true;
    }
    if (data.size() - h.dataOffset < uint64_t(h.RowBytes()) * h.height) return image.Fail("truncated file");
    if (!image.Create(width, height, 1)) return false; // palette: 0 black, 1 white
    const uint8_t* src = data.data() + h.dataOffset;
    for (int row = 0; row < height; ++row, src += h.RowBytes()) {
        uint8_t* dst = image.Row(row);
        for (int x = 0; x < width; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        if (!image.ReportRow(row, height)) return image.Fail("cancelled");
    }
    return true;
}

bool Encode(const Image& image, std::vector<uint8_t>& out, const EncodeParams&) {
    const int width = image.Width(), height = image.Height();
    if (width >= (1 << 28) || height >= (1 << 28)) return image.Fail("image too large for WBMP");
    const size_t rowBytes = (size_t(width) + 7) / 8;
    std::string why = CheckAllocation(uint64_t(rowBytes) * uint64_t(height) + 16);
    if (!why.empty()) return image.Fail(why);

    // Any image other than a black-and-white one is reduced to two levels: a pixel is white
    // when its luminance is 128 or more (fixed threshold, no dithering, so flat areas stay
    // flat and text stays sharp). A 1-bit image keeps its exact pixels: index 1 is white only
    // when its palette entry is the lighter of the two.
    const std::vector<Rgba>& pal = image.Palette();
    auto luma = [](Rgba c) { return (299 * c.r + 587 * c.g + 114 * c.b) / 1000; };
    std::vector<uint8_t> white(256, 0);
    if (image.Bpp() <= 8)
        for (size_t i = 0; i < std::min<size_t>(pal.size(), 256); ++i) white[i] = luma(pal[i]) >= 128;

    out.clear();
    out.push_back(0); // type 0
    out.push_back(0); // fixed header
    for (uint32_t v : {uint32_t(width), uint32_t(height)}) {
        uint8_t bytes[4];
        int n = 0;
        do {
            bytes[n++] = uint8_t(v & 0x7F);
            v >>= 7;
        } while (v);
        for (int i = n - 1; i >= 0; --i) out.push_back(uint8_t(bytes[i] | (i ? 0x80 : 0)));
    }
    std::vector<uint8_t> line(rowBytes);
    for (int row = 0; row < height; ++row) {
        std::fill(line.begin(), line.end(), 0);
        const uint8_t* src = image.Row(row);
        for (int x = 0; x < width; ++x) {
            bool on = image.Bpp() == 24 ? luma(Rgba{src[3 * x], src[3 * x + 1], src[3 * x + 2], 255}) >= 128
                                        : white[src[x]] != 0;
            if (on) line[size_t(x) >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        out.insert(out.end(), line.begin(), line.end());
        if (!image.ReportRow(row, height)) return image.Fail("cancelled");
    }
    return true;
}

} // namespace

namespace {
constexpr FileFilter kFilters[] = {{"Wireless Bitmap(*.wbmp)", nullptr}};
} // namespace

const Codec kWbmpCodec = {.id = kFormatWbmp, .name = "WBMP", .magic = Magic::Weak, .sniff = Sniff,
                          .decode = Decode, .encode = Encode, .extensions = "wbmp", .filters = kFilters,
                          .outputRow = 7, .outputName = "Wireless Bitmap(*.wbmp)"};

} // namespace imaging
