// SPDX-License-Identifier: GPL-3.0-or-later
// Sun raster codec. Reads 1-, 8-, 24- and 32-bit files of the old, standard, byte-encoded
// (run-length) and RGB types, with or without a colour map; writes true colour as standard
// 24-bit (BGR) files and gray images as 8-bit files with a gray colour map (or 1 bit for
// black and white).
#include "../bytereader.h"
#include "../codec.h"
#include "../limits.h"
#include "textheader.h"

#include <algorithm>
#include <string>

namespace imaging {

namespace {

constexpr uint32_t kMagic = 0x59a66a95;
constexpr uint32_t kTypeOld = 0, kTypeStandard = 1, kTypeByteEncoded = 2, kTypeRgb = 3;
constexpr uint32_t kMapNone = 0, kMapEqualRgb = 1;
constexpr uint8_t kRunEscape = 0x80;

bool Sniff(ByteSpan d) {
    return d.size() >= 4 && d[0] == 0x59 && d[1] == 0xa6 && d[2] == 0x6a && d[3] == 0x95;
}

/// Pulls bytes from the image data, expanding the byte-encoded runs (0x80 n v: n + 1
/// copies of v; 0x80 0: one 0x80) on the way. Runs carry over from one row to the next, as
/// the encoding is over the whole image.
class ByteSource {
  public:
    ByteSource(ByteSpan data, bool encoded, uint64_t total)
        : data_(data), encoded_(encoded), left_(total) {}

    /// Fills `out` with the next n bytes; false with a message when the data runs out or a
    /// run would spill past the image.
    bool Next(uint8_t* out, size_t n, std::string& error) {
        if (!encoded_) {
            if (n > data_.size() - pos_) return error = "truncated file", false;
            std::copy_n(data_.data() + pos_, n, out);
            pos_ += n;
            return true;
        }
        size_t i = 0;
        while (i < n) {
            if (run_ > 0) {
                size_t k = std::min<size_t>(run_, n - i);
                std::fill_n(out + i, k, runValue_);
                i += k;
                run_ -= k;
                continue;
            }
            if (pos_ >= data_.size()) return error = "truncated file", false;
            uint8_t b = data_[pos_++];
            if (b != kRunEscape) {
                out[i++] = b;
                --left_;
                continue;
            }
            if (pos_ >= data_.size()) return error = "truncated file", false;
            uint8_t count = data_[pos_++];
            if (count == 0) {
                out[i++] = kRunEscape;
                --left_;
                continue;
            }
            if (pos_ >= data_.size()) return error = "truncated file", false;
            runValue_ = data_[pos_++];
            run_ = size_t(count) + 1;
            if (run_ > left_)
                return error = "bad run-length data: run past the end of the image", false;
            left_ -= run_;
        }
        return true;
    }

  private:
    ByteSpan data_;
    bool encoded_;
    size_t pos_ = 0;
    uint64_t left_;  ///< bytes of the image not yet produced (or promised by a run)
    size_t run_ = 0; ///< copies of runValue_ still owed
    uint8_t runValue_ = 0;
};

bool Decode(ByteSpan d, Image& image, const DecodeParams& params) {
    if (d.size() < 32)
        return image.Fail(Sniff(d) || d.size() < 4 ? "truncated file" : "not a Sun raster file");
    ByteReader rd(d);
    if (rd.U32BE() != kMagic) return image.Fail("not a Sun raster file");
    const int64_t width = rd.U32BE(), height = rd.U32BE();
    const uint32_t depth = rd.U32BE();
    rd.U32BE(); // the data length is unreliable (0 in old files) and not needed
    const uint32_t type = rd.U32BE(), mapType = rd.U32BE(), mapLength = rd.U32BE();

    if (depth != 1 && depth != 8 && depth != 24 && depth != 32)
        return image.Fail("unsupported Sun raster depth " + std::to_string(depth));
    if (type != kTypeOld && type != kTypeStandard && type != kTypeByteEncoded && type != kTypeRgb)
        return image.Fail("unsupported Sun raster type " + std::to_string(type));
    if (width <= 0 || height <= 0) return image.Fail("bad header: zero width or height");
    if (mapType == kMapEqualRgb && (mapLength % 3 != 0 || mapLength > 768))
        return image.Fail("bad colour map length");
    if (mapType > 2) return image.Fail("unsupported colour map type");
    const int bpp = depth >= 24 ? 24 : int(depth);
    std::string why = CheckImageSize(width, height, bpp == 24 ? 3 : 1);
    if (!why.empty()) return image.Fail(why);
    const int w = int(width), rows = int(height);

    // The map is three planes: all reds, all greens, all blues. Raw maps have no meaning
    // we could use and are skipped.
    std::vector<Rgba> palette;
    if (mapType == kMapEqualRgb && mapLength > 0) {
        ByteSpan map = rd.Take(mapLength);
        if (rd.Failed()) return image.Fail("truncated file");
        const size_t n = mapLength / 3;
        palette.resize(n);
        for (size_t i = 0; i < n; ++i)
            palette[i] = Rgba{map[i], map[n + i], map[2 * n + i], 255};
    } else if (!rd.Skip(mapLength)) {
        return image.Fail("truncated file");
    }

    // Rows are padded to 16 bits.
    const uint64_t rowBytes = ((uint64_t(w) * depth + 15) / 16) * 2;
    const uint64_t total = rowBytes * uint64_t(rows);
    if (type != kTypeByteEncoded && total > rd.Remaining()) return image.Fail("truncated file");
    // Three encoded bytes give at most 256: a file too short for its size even at that rate
    // is refused before the pixels are allocated.
    const uint64_t encodedMax = uint64_t(rd.Remaining() / 3) * 256 + rd.Remaining() % 3;
    if (type == kTypeByteEncoded && total > encodedMax) return image.Fail("truncated file");
    why = CheckAllocation(rowBytes);
    if (!why.empty()) return image.Fail(why);

    if (params.headerOnly) {
        image.SetHeader(w, rows, bpp);
        return true;
    }
    if (!image.Create(w, rows, bpp)) return false;
    if (bpp == 8 && !palette.empty()) image.SetPalette(palette);
    if (bpp == 1 && palette.size() >= 2) image.SetPalette({palette[0], palette[1]});
    const bool mapped = (bpp == 1 && palette.size() >= 2) || (bpp == 8 && !palette.empty());
    const size_t entries = image.Palette().size();

    ByteSource source(rd.Rest(), type == kTypeByteEncoded, total);
    std::vector<uint8_t> line(static_cast<size_t>(rowBytes));
    std::string error;
    const bool rgbOrder = type == kTypeRgb;
    for (int r = 0; r < rows; ++r) {
        if (!source.Next(line.data(), line.size(), error)) return image.Fail(error);
        uint8_t* out = image.Row(r);
        switch (depth) {
        case 1:
            for (int x = 0; x < w; ++x) {
                bool bit = line[size_t(x >> 3)] & (0x80 >> (x & 7));
                // Without a map 1 is black, entry 0 of the black-and-white ramp.
                out[x] = mapped ? uint8_t(bit) : uint8_t(bit ? 0 : 1);
            }
            break;
        case 8:
            // An index beyond a short colour map reads as entry 0.
            for (int x = 0; x < w; ++x)
                out[x] = line[size_t(x)] < entries ? line[size_t(x)] : 0;
            break;
        default: {
            // 32-bit pixels lead with a pad byte; the rest is BGR, or RGB in the RGB type.
            const size_t step = depth / 8, skip = depth == 32 ? 1 : 0;
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = line.data() + size_t(x) * step + skip;
                uint8_t* q = out + size_t(x) * 3;
                if (rgbOrder) {
                    q[0] = p[0], q[1] = p[1], q[2] = p[2];
                } else {
                    q[0] = p[2], q[1] = p[1], q[2] = p[0];
                }
            }
            break;
        }
        }
        if (!image.ReportRow(r, rows)) return image.Fail("cancelled");
    }
    return true;
}

void PutHeader(std::vector<uint8_t>& out, const Image& image, uint32_t depth, uint32_t dataLength,
               uint32_t mapLength) {
    PutU32BE(out, kMagic);
    PutU32BE(out, uint32_t(image.Width()));
    PutU32BE(out, uint32_t(image.Height()));
    PutU32BE(out, depth);
    PutU32BE(out, dataLength);
    PutU32BE(out, kTypeStandard);
    PutU32BE(out, mapLength ? kMapEqualRgb : kMapNone);
    PutU32BE(out, mapLength);
}

bool Encode(const Image& image, std::vector<uint8_t>& out, const EncodeParams&) {
    const int w = image.Width(), rows = image.Height();
    if (image.Bpp() != 24 && !textheader::HasGrayPalette(image))
        return image.Fail("Sun raster can only be written from true-colour or grayscale images");
    const uint32_t depth = image.Bpp() == 24 ? 24 : (textheader::IsBlackAndWhite(image) ? 1 : 8);
    const size_t rowBytes = ((size_t(w) * depth + 15) / 16) * 2;
    const uint64_t dataLength = uint64_t(rowBytes) * uint64_t(rows);
    if (dataLength > UINT32_MAX) return image.Fail("image too large for a Sun raster file");

    if (depth == 24) {
        PutHeader(out, image, 24, uint32_t(dataLength), 0);
        for (int r = 0; r < rows; ++r) {
            const uint8_t* in = image.Row(r);
            for (int x = 0; x < w; ++x) {
                out.push_back(in[3 * x + 2]);
                out.push_back(in[3 * x + 1]);
                out.push_back(in[3 * x]);
            }
            if (rowBytes > size_t(w) * 3) out.push_back(0);
        }
        return true;
    }
    if (depth == 1) {
        // No map: 1 marks black.
        const uint8_t blackIndex = image.Palette()[0].r == 0 ? 0 : 1;
        PutHeader(out, image, 1, uint32_t(dataLength), 0);
        for (int r = 0; r < rows; ++r) {
            const uint8_t* in = image.Row(r);
            size_t start = out.size();
            out.resize(start + rowBytes, 0);
            for (int x = 0; x < w; ++x) {
                uint8_t idx = in[x] > 1 ? 0 : in[x];
                if (idx == blackIndex) out[start + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
            }
        }
        return true;
    }
    // Gray: the image's own gray palette becomes the map, so the indices stay as they are.
    const auto& pal = image.Palette();
    const size_t n = std::min<size_t>(pal.size(), 256);
    PutHeader(out, image, 8, uint32_t(dataLength), uint32_t(n * 3));
    for (int plane = 0; plane < 3; ++plane)
        for (size_t i = 0; i < n; ++i)
            out.push_back(plane == 0 ? pal[i].r : plane == 1 ? pal[i].g : pal[i].b);
    for (int r = 0; r < rows; ++r) {
        const uint8_t* in = image.Row(r);
        for (int x = 0; x < w; ++x)
            out.push_back(in[x] < n ? in[x] : 0);
        if (rowBytes > size_t(w)) out.push_back(0);
    }
    return true;
}

} // namespace

namespace {
constexpr FileFilter kFilters[] = {{"RAS File(*.ras)", nullptr}};
} // namespace

const Codec kRasCodec = {.id = kFormatRas, .name = "RAS", .magic = Magic::Strong, .sniff = Sniff,
                         .decode = Decode, .encode = Encode, .extensions = "ras sun", .writes = kWritesGray | kWritesRgb, .filters = kFilters,
                         .outputRow = 9, .outputName = "RAS File(*.ras)"};

} // namespace imaging
