// Photoshop (PSD) reader: the merged composite image only, raw or PackBits-compressed, in
// bitmap, gray (also duotone and multichannel, first channel), indexed, RGB (with the first
// extra channel as alpha) and CMYK (converted to RGB) modes at 1, 8 or 16 bits (16 -> 8).
// The resource section is walked for the resolution; the layer section is skipped.
#include "../bytereader.h"
#include "../codec.h"
#include "../limits.h"

#include <algorithm>
#include <string>

namespace imaging {

namespace {

enum Mode : uint16_t {
    kBitmap = 0,
    kGray = 1,
    kIndexed = 2,
    kRgb = 3,
    kCmyk = 4,
    kMultichannel = 7,
    kDuotone = 8,
    kLab = 9,
};
constexpr uint16_t kResolutionInfo = 0x03ED;
constexpr int kMaxChannels = 56;

bool Sniff(ByteSpan d) {
    return d.size() >= 4 && d[0] == '8' && d[1] == 'B' && d[2] == 'P' && d[3] == 'S';
}

/// Expands one PackBits row into exactly `outLen` bytes. False when the row runs out of input,
/// expands past its width or falls short of it.
bool UnpackBits(ByteSpan in, uint8_t* out, size_t outLen) {
    size_t i = 0, o = 0;
    while (o < outLen) {
        if (i >= in.size()) return false;
        const int n = int8_t(in[i++]);
        if (n >= 0) {
            const size_t k = size_t(n) + 1;
            if (k > in.size() - i || k > outLen - o) return false;
            std::copy_n(in.data() + i, k, out + o);
            i += k;
            o += k;
        } else if (n != -128) {
            const size_t k = size_t(1 - n);
            if (i >= in.size() || k > outLen - o) return false;
            std::fill_n(out + o, k, in[i++]);
            o += k;
        }
    }
    return true;
}

/// Walks the image resource blocks; every length must stay inside the section. Picks up the
/// resolution (stored as 16.16 fixed-point pixels per inch).
bool ReadResources(ByteSpan section, Image& image) {
    ByteReader rd(section);
    // Anything shorter than the smallest block is padding.
    while (rd.Remaining() >= 12) {
        rd.U32BE(); // signature ("8BIM" and a few others)
        const uint16_t id = rd.U16BE();
        const uint8_t nameLength = rd.U8();
        // The name and its length byte are padded to an even size.
        rd.Skip(size_t(nameLength) + ((nameLength % 2) == 0 ? 1 : 0));
        const uint32_t size = rd.U32BE();
        ByteSpan block = rd.Take(size);
        if (rd.Failed()) return false;
        if (size % 2 && rd.Remaining() > 0) rd.Skip(1);
        if (id == kResolutionInfo && block.size() >= 16) {
            ByteReader res(block);
            const uint32_t h = res.U32BE();
            res.Skip(4);
            const uint32_t v = res.U32BE();
            const int xDpi = int((uint64_t(h) + 0x8000) >> 16),
                      yDpi = int((uint64_t(v) + 0x8000) >> 16);
            if (xDpi > 0) image.SetXDpi(xDpi);
            if (yDpi > 0) image.SetYDpi(yDpi);
        }
    }
    return true;
}

bool Decode(ByteSpan d, Image& image, const DecodeParams& params) {
    if (d.size() < 26)
        return image.Fail(Sniff(d) || d.size() < 4 ? "truncated file" : "not a PSD file");
    ByteReader rd(d);
    if (!Sniff(d)) return image.Fail("not a PSD file");
    rd.Skip(4);
    const uint16_t version = rd.U16BE();
    if (version != 1) return image.Fail("unsupported PSD version (large documents are not read)");
    rd.Skip(6);
    const int channels = rd.U16BE();
    const int64_t height = rd.U32BE(), width = rd.U32BE();
    const int depth = rd.U16BE();
    const int mode = rd.U16BE();

    if (channels < 1 || channels > kMaxChannels) return image.Fail("bad PSD channel count");
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return image.Fail("bad PSD depth");
    if (depth == 32) return image.Fail("32-bit PSD files are not supported");
    if ((mode == kBitmap) != (depth == 1)) return image.Fail("bad PSD depth for its colour mode");
    if (mode == kIndexed && depth != 8) return image.Fail("bad PSD depth for its colour mode");
    int used = 1, bpp = 8;
    switch (mode) {
    case kBitmap:
        bpp = 1;
        break;
    case kGray:
    case kIndexed:
    case kMultichannel:
    case kDuotone:
        break;
    case kRgb:
        used = channels >= 4 ? 4 : 3, bpp = 24;
        break;
    case kCmyk:
        used = 4, bpp = 24;
        break;
    default:
        return image.Fail("unsupported PSD colour mode " + std::to_string(mode));
    }
    const int required = mode == kRgb ? 3 : mode == kCmyk ? 4 : 1;
    if (channels < required) return image.Fail("too few channels for the PSD colour mode");
    const bool hasAlpha = mode == kRgb && used == 4;
    if (width <= 0 || height <= 0) return image.Fail("bad header: zero width or height");
    std::string why = CheckImageSize(width, height, bpp == 24 ? 3 : 1);
    if (!why.empty()) return image.Fail(why);
    const int w = int(width), rows = int(height);

    const uint32_t colourLength = rd.U32BE();
    ByteSpan colourData = rd.Take(colourLength);
    if (rd.Failed()) return image.Fail("truncated file: colour data past the end");
    if (mode == kIndexed && colourData.size() < 768) return image.Fail("bad PSD colour table");
    const uint32_t resourceLength = rd.U32BE();
    ByteSpan resources = rd.Take(resourceLength);
    if (rd.Failed()) return image.Fail("truncated file: image resources past the end");
    if (!ReadResources(resources, image))
        return image.Fail("bad PSD image resource: length past its section");
    const uint32_t layerLength = rd.U32BE();
    if (!rd.Skip(layerLength)) return image.Fail("truncated file: layer section past the end");
    const uint16_t compression = rd.U16BE();
    if (rd.Failed()) return image.Fail("truncated file");
    if (compression > 1)
        return image.Fail("unsupported PSD compression " + std::to_string(compression));
    const bool rle = compression == 1;

    const uint64_t rowBytes =
        depth == 1 ? (uint64_t(w) + 7) / 8 : uint64_t(w) * uint64_t(depth / 8);
    const uint64_t plane = rowBytes * uint64_t(rows);
    const ByteSpan rest = rd.Rest();
    // Where each used channel's rows start in `rest`; for RLE also the row length table.
    std::vector<uint64_t> start(size_t(used), 0);
    ByteSpan table;
    if (!rle) {
        if (plane * uint64_t(used) > rest.size()) return image.Fail("truncated file");
        for (int c = 0; c < used; ++c)
            start[size_t(c)] = plane * uint64_t(c);
    } else {
        const uint64_t tableBytes = uint64_t(channels) * uint64_t(rows) * 2;
        if (tableBytes > rest.size())
            return image.Fail("truncated file: RLE row table past the end");
        table = rest.subspan(0, size_t(tableBytes));
        uint64_t offset = tableBytes;
        for (int c = 0; c < used; ++c) {
            start[size_t(c)] = offset;
            for (int r = 0; r < rows; ++r) {
                const size_t at = (size_t(c) * size_t(rows) + size_t(r)) * 2;
                const uint32_t count = (uint32_t(table[at]) << 8) | table[at + 1];
                // Two packed bytes unpack to at most 128: a row too short to fill its width
                // is refused before the pixels are allocated.
                if (uint64_t(count) * 64 < rowBytes) return image.Fail("bad PSD RLE row");
                offset += count;
            }
        }
        if (offset > rest.size()) return image.Fail("truncated file: RLE data past the end");
    }
    why = CheckAllocation(rowBytes * uint64_t(used));
    if (!why.empty()) return image.Fail(why);

    if (params.headerOnly) {
        image.SetHeader(w, rows, bpp);
        return true;
    }
    const int xDpi = image.XDpi(), yDpi = image.YDpi();
    if (!image.Create(w, rows, bpp)) return false;
    image.SetXDpi(xDpi);
    image.SetYDpi(yDpi);
    if (mode == kIndexed) {
        std::vector<Rgba> pal(256);
        for (size_t i = 0; i < 256; ++i)
            pal[i] = Rgba{colourData[i], colourData[256 + i], colourData[512 + i], 255};
        image.SetPalette(std::move(pal));
    }
    if (hasAlpha) image.AlphaCreate();

    std::vector<std::vector<uint8_t>> buffers(size_t(used),
                                              std::vector<uint8_t>(size_t(rle ? rowBytes : 0)));
    std::vector<const uint8_t*> line(static_cast<size_t>(used));
    // 8-bit sample x of a channel row.
    auto sample = [depth](const uint8_t* row, int x) -> uint8_t {
        if (depth == 8) return row[x];
        const uint32_t v = (uint32_t(row[2 * x]) << 8) | row[2 * x + 1];
        return uint8_t((v * 255 + 32767) / 65535);
    };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < used; ++c) {
            uint64_t& at = start[size_t(c)];
            if (!rle) {
                line[size_t(c)] = rest.data() + at + uint64_t(r) * rowBytes;
                continue;
            }
            const size_t entry = (size_t(c) * size_t(rows) + size_t(r)) * 2;
            const size_t count = (size_t(table[entry]) << 8) | table[entry + 1];
            if (!UnpackBits(rest.subspan(size_t(at), count), buffers[size_t(c)].data(),
                            size_t(rowBytes)))
                return image.Fail("bad PSD RLE row");
            at += count;
            line[size_t(c)] = buffers[size_t(c)].data();
        }
        uint8_t* out = image.Row(r);
        switch (mode) {
        case kBitmap:
            // Bitmap mode marks black with 1, entry 0 of the black-and-white ramp.
            for (int x = 0; x < w; ++x)
                out[x] = (line[0][x >> 3] & (0x80 >> (x & 7))) ? 0 : 1;
            break;
        case kRgb:
            for (int x = 0; x < w; ++x) {
                out[3 * x] = sample(line[0], x);
                out[3 * x + 1] = sample(line[1], x);
                out[3 * x + 2] = sample(line[2], x);
            }
            if (hasAlpha) {
                uint8_t* a = image.AlphaRow(r);
                for (int x = 0; x < w; ++x)
                    a[x] = sample(line[3], x);
            }
            break;
        case kCmyk:
            // Stored inverted (255 is no ink), so each colour is the product with black.
            for (int x = 0; x < w; ++x) {
                const uint32_t k = sample(line[3], x);
                for (int i = 0; i < 3; ++i)
                    out[3 * x + i] = uint8_t((sample(line[size_t(i)], x) * k + 127) / 255);
            }
            break;
        default:
            for (int x = 0; x < w; ++x)
                out[x] = sample(line[0], x);
            break;
        }
        if (!image.ReportRow(r, rows)) return image.Fail("cancelled");
    }
    return true;
}

} // namespace

namespace {
constexpr FileFilter kFilters[] = {{"Photoshop Image(*.psd)", nullptr}};
} // namespace

const Codec kPsdCodec = {.id = kFormatPsd, .name = "PSD", .magic = Magic::Strong, .sniff = Sniff,
                         .decode = Decode, .encode = nullptr, .extensions = "psd", .filters = kFilters};

} // namespace imaging
