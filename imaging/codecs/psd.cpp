// SPDX-License-Identifier: GPL-3.0-or-later
// Photoshop (PSD) reader: the merged composite image, raw or PackBits-compressed, in bitmap,
// gray (also duotone), indexed, RGB, CMYK (converted to RGB), CIE L*a*b* (converted to sRGB)
// and multichannel modes, at 1, 8, 16 or 32 (floating-point) bits, reduced to 8. The first
// extra channel is the composite's transparency only where the layer section says so; white
// matting of semi-transparent pixels is removed. The resource section gives the resolution and
// an indexed picture's transparent entry.
#include "../bytereader.h"
#include "../codec.h"
#include "../limits.h"
#include "psdlayers.h"
#include "tiffsamples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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
constexpr uint16_t kTransparencyIndex = 0x0417;
constexpr uint16_t kVersionInfo = 0x0421;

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

struct Resources {
    int xDpi = 0, yDpi = 0;
    int transparentIndex = -1; ///< an indexed picture's transparent entry
    bool realComposite = true; ///< the version resource does not say the composite is blank
};

/// Walks the image resource blocks; every length must stay inside the section. Picks up the
/// resolution (stored as 16.16 fixed-point pixels per inch) and the transparent entry.
bool ReadResources(ByteSpan section, Resources& out) {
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
            out.xDpi = int((uint64_t(h) + 0x8000) >> 16);
            out.yDpi = int((uint64_t(v) + 0x8000) >> 16);
        } else if (id == kTransparencyIndex && block.size() >= 2) {
            out.transparentIndex = (block[0] << 8) | block[1];
        } else if (id == kVersionInfo && block.size() >= 5) {
            out.realComposite = block[4] != 0; // after a 4-byte version number
        }
    }
    return true;
}

/// Whether the layer section says that the composite's first extra channel is its transparency:
/// a negative layer count, in the layer info or, for 16- and 32-bit files, in the Lr16 or
/// Lr32 block that holds their layers.
bool CompositeHasTransparency(ByteSpan section) {
    ByteReader rd(section);
    const uint32_t infoLength = rd.U32BE();
    if (rd.Failed()) return false;
    if (infoLength >= 2) {
        ByteReader info(section.subspan(4, std::min<size_t>(infoLength, section.size() - 4)));
        return info.I16BE() < 0;
    }
    if (!rd.Skip(infoLength)) return false;
    const uint32_t maskLength = rd.U32BE();
    if (rd.Failed() || !rd.Skip(maskLength)) return false;
    while (rd.Remaining() >= 12) {
        char signature[4], key[4];
        rd.Read(signature, 4);
        rd.Read(key, 4);
        const uint32_t length = rd.U32BE();
        if (std::memcmp(signature, "8BIM", 4) != 0 && std::memcmp(signature, "8B64", 4) != 0) return false;
        ByteSpan data = rd.Take(length);
        if (rd.Failed()) return false;
        if ((std::memcmp(key, "Lr16", 4) == 0 || std::memcmp(key, "Lr32", 4) == 0) && data.size() >= 2)
            return int16_t((data[0] << 8) | data[1]) < 0;
    }
    return false;
}

/// One sample of a channel row as a fraction of full scale: 8 and 16 bits over their range,
/// 32-bit floats (Photoshop's deep documents) clamped to 0-1.
double Fraction(const uint8_t* row, int x, int depth) {
    if (depth == 8) return row[x] / 255.0;
    if (depth == 16) return ((row[2 * x] << 8) | row[2 * x + 1]) / 65535.0;
    const uint8_t* p = row + 4 * size_t(x);
    const uint32_t bits = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    float f;
    std::memcpy(&f, &bits, 4);
    return f > 0 ? (f < 1 ? double(f) : 1.0) : 0.0; // NaN is 0
}

/// A fraction as an 8-bit level, as the 8- and 16-bit samples have always been reduced.
uint8_t Level(double fraction) {
    return uint8_t(std::lround(std::clamp(fraction, 0.0, 1.0) * 255));
}

/// The channel rows of the composite, row by row, raw or run-length, for the channels asked.
class ChannelRows {
  public:
    ChannelRows(ByteSpan rest, bool rle, int channels, int rows, uint64_t rowBytes)
        : rest_(rest), rle_(rle), channels_(channels), rows_(rows), rowBytes_(rowBytes) {}

    /// Checks the sizes against the data, every channel's (a file cut in a channel that is not
    /// shown is still cut); false with the reason.
    bool Check(int used, std::string& why) {
        if (!rle_) {
            if (rowBytes_ * uint64_t(rows_) * uint64_t(channels_) > rest_.size()) return why = "truncated file", false;
            return true;
        }
        const uint64_t tableBytes = uint64_t(channels_) * uint64_t(rows_) * 2;
        if (tableBytes > rest_.size()) return why = "truncated file: RLE row table past the end", false;
        table_ = rest_.subspan(0, size_t(tableBytes));
        uint64_t offset = tableBytes;
        starts_.assign(size_t(used), 0);
        for (int c = 0; c < channels_; ++c) {
            if (c < used) starts_[size_t(c)] = offset;
            for (int r = 0; r < rows_; ++r) {
                const uint32_t count = Count(c, r);
                // Two packed bytes unpack to at most 128: a row too short to fill its width
                // is refused before the pixels are allocated.
                if (c < used && uint64_t(count) * 64 < rowBytes_) return why = "bad PSD RLE row", false;
                offset += count;
            }
        }
        if (offset > rest_.size()) return why = "truncated file: RLE data past the end", false;
        return true;
    }

    /// Starts (again) at the first row; `used` channels are read.
    void Rewind(int used) {
        used_ = used;
        at_ = starts_;
        buffers_.assign(size_t(rle_ ? used : 0), std::vector<uint8_t>(size_t(rowBytes_)));
        line_.assign(size_t(used), nullptr);
    }

    /// The next row of each channel; null after a damaged run-length row.
    const uint8_t* const* Next(int r) {
        for (int c = 0; c < used_; ++c) {
            if (!rle_) {
                line_[size_t(c)] = rest_.data() + (uint64_t(c) * uint64_t(rows_) + uint64_t(r)) * rowBytes_;
                continue;
            }
            const size_t count = Count(c, r);
            uint64_t& at = at_[size_t(c)];
            if (!UnpackBits(rest_.subspan(size_t(at), count), buffers_[size_t(c)].data(), size_t(rowBytes_)))
                return nullptr;
            at += count;
            line_[size_t(c)] = buffers_[size_t(c)].data();
        }
        return line_.data();
    }

  private:
    uint32_t Count(int c, int r) const {
        const size_t at = (size_t(c) * size_t(rows_) + size_t(r)) * 2;
        return (uint32_t(table_[at]) << 8) | table_[at + 1];
    }

    ByteSpan rest_, table_;
    bool rle_;
    int channels_, rows_, used_ = 0;
    uint64_t rowBytes_;
    std::vector<uint64_t> starts_, at_;
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<const uint8_t*> line_;
};

/// Composes the layers into `image` (made anew at the document's size) when the composite
/// holds no picture. False, with `image` untouched, when they cannot be read.
bool ComposeLayers(ByteSpan layerSection, int mode, int depth, int w, int h, Image& image) {
    const ByteSpan info = psdlayers::LayerInfo(layerSection);
    if (info.empty() || (mode != kRgb && mode != kGray && mode != kCmyk && mode != kDuotone)) return false;
    std::string why = CheckMemory(uint64_t(w) * uint64_t(h) * 4);
    if (!why.empty()) return false;
    Image composed;
    if (!composed.Create(w, h, 24)) return false;
    composed.AlphaCreate();
    if (!composed.HasAlpha()) return false;
    std::fill(composed.Pixels().begin(), composed.Pixels().end(), uint8_t(255));
    std::fill(composed.Alpha().begin(), composed.Alpha().end(), uint8_t(0));
    int skipped = 0;
    why = psdlayers::Compose(info, mode == kDuotone ? kGray : mode, depth, composed, skipped);
    if (!why.empty()) return false;
    const int xDpi = image.XDpi(), yDpi = image.YDpi();
    image.Transfer(composed);
    image.SetXDpi(xDpi);
    image.SetYDpi(yDpi);
    image.AddWarning("the file holds no composite picture: its layers are composed here");
    if (skipped)
        image.AddWarning(std::to_string(skipped) +
                         " layers use clipping, a blend mode or a compression not composed here and may differ");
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

    // Photoshop itself stops at 56 channels; files of other writers hold more, and every
    // channel past those read costs only its share of the data, which is checked below.
    if (channels < 1) return image.Fail("bad PSD channel count");
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return image.Fail("bad PSD depth");
    if ((mode == kBitmap) != (depth == 1)) return image.Fail("bad PSD depth for its colour mode");
    if (mode == kIndexed && depth != 8) return image.Fail("bad PSD depth for its colour mode");
    int colour = 1, bpp = 8;
    switch (mode) {
    case kBitmap:
        bpp = 1;
        break;
    case kGray:
    case kIndexed:
    case kDuotone:
        break;
    case kMultichannel:
        // Its channels are inks of their own; the first three show as red, green and blue,
        // as ImageMagick shows them (Pillow shows the first alone, as gray).
        if (channels >= 3) colour = 3, bpp = 24;
        break;
    case kRgb:
    case kLab:
        colour = 3, bpp = 24;
        break;
    case kCmyk:
        colour = 4, bpp = 24;
        break;
    default:
        return image.Fail("unsupported PSD colour mode " + std::to_string(mode));
    }
    if (channels < colour) return image.Fail("too few channels for the PSD colour mode");
    if (width <= 0 || height <= 0) return image.Fail("bad header: zero width or height");

    const uint32_t colourLength = rd.U32BE();
    ByteSpan colourData = rd.Take(colourLength);
    if (rd.Failed()) return image.Fail("truncated file: colour data past the end");
    if (mode == kIndexed && colourData.size() < 768) return image.Fail("bad PSD colour table");
    const uint32_t resourceLength = rd.U32BE();
    ByteSpan resourceData = rd.Take(resourceLength);
    if (rd.Failed()) return image.Fail("truncated file: image resources past the end");
    Resources resources;
    if (!ReadResources(resourceData, resources))
        return image.Fail("bad PSD image resource: length past its section");
    const uint32_t layerLength = rd.U32BE();
    ByteSpan layers = rd.Take(layerLength);
    if (rd.Failed()) return image.Fail("truncated file: layer section past the end");
    const uint16_t compression = rd.U16BE();
    if (rd.Failed()) return image.Fail("truncated file");
    if (compression > 1)
        return image.Fail("unsupported PSD compression " + std::to_string(compression));

    // Extra channels are saved selections and spot colours unless the layer section says the
    // first of them is the composite's transparency (Photoshop's rule, which ImageMagick keeps;
    // Pillow takes a fourth channel of an RGB file for alpha whatever the file says).
    const bool alpha = channels > colour && mode != kBitmap && mode != kIndexed && mode != kMultichannel &&
                       CompositeHasTransparency(layers);
    const int used = colour + (alpha ? 1 : 0);
    std::string why = CheckImageSize(width, height, bpp == 24 ? (alpha ? 4 : 3) : (alpha ? 2 : 1));
    if (!why.empty()) return image.Fail(why);
    const int w = int(width), rows = int(height);

    const uint64_t rowBytes = depth == 1 ? (uint64_t(w) + 7) / 8 : uint64_t(w) * uint64_t(depth / 8);
    ChannelRows source(rd.Rest(), compression == 1, channels, rows, rowBytes);
    if (!source.Check(used, why)) return image.Fail(why);
    why = CheckAllocation(rowBytes * uint64_t(used));
    if (!why.empty()) return image.Fail(why);

    if (resources.xDpi > 0) image.SetXDpi(resources.xDpi);
    if (resources.yDpi > 0) image.SetYDpi(resources.yDpi);
    image.SetSourceBits(depth);
    image.SetSourceCmyk(mode == kCmyk);
    if (params.headerOnly) {
        image.SetHeader(w, rows, bpp);
        return true;
    }
    // Saved without "maximize compatibility", the composite is blank: the layers are the picture.
    if (!resources.realComposite && ComposeLayers(layers, mode, depth, w, rows, image)) return true;
    const int xDpi = image.XDpi(), yDpi = image.YDpi();
    if (!image.Create(w, rows, bpp)) return false;
    image.SetXDpi(xDpi);
    image.SetYDpi(yDpi);
    if (mode == kIndexed) {
        std::vector<Rgba> pal(256);
        for (size_t i = 0; i < 256; ++i)
            pal[i] = Rgba{colourData[i], colourData[256 + i], colourData[512 + i], 255};
        if (resources.transparentIndex >= 0 && resources.transparentIndex < 256)
            pal[size_t(resources.transparentIndex)].a = 0;
        image.SetPalette(std::move(pal));
    }
    if (alpha) {
        image.AlphaCreate();
        if (!image.HasAlpha()) return image.Fail("out of memory");
    }
    const tiffsamples::LabToSrgb lab(0.3457, 0.3585); // Photoshop's L*a*b* is relative to D50

    // Photoshop stores a transparent composite blended over white. Such a composite has each
    // colour sample at least as light as the white let through (1 - alpha), and its clear
    // pixels white; where the whole picture is so, the white is taken out again in a second
    // pass, as the expected images of other readers show it (ImageMagick does it always,
    // Pillow never; files of writers that do not blend are left as they are).
    bool matted = alpha, partial = false;
    for (int pass = 0; pass < 2; ++pass) {
        const bool unblend = pass == 1;
        source.Rewind(used);
        for (int r = 0; r < rows; ++r) {
            const uint8_t* const* line = source.Next(r);
            if (!line) return image.Fail("bad PSD RLE row");
            uint8_t* out = image.Row(r);
            uint8_t* a = alpha ? image.AlphaRow(r) : nullptr;
            for (int x = 0; x < w; ++x) {
                if (mode == kBitmap) {
                    // Bitmap mode marks black with 1, entry 0 of the black-and-white ramp.
                    out[x] = (line[0][x >> 3] & (0x80 >> (x & 7))) ? 0 : 1;
                    continue;
                }
                double s[4];
                for (int c = 0; c < colour; ++c)
                    s[c] = Fraction(line[c], x, depth);
                double opacity = 1;
                if (alpha) {
                    opacity = Fraction(line[colour], x, depth);
                    a[x] = Level(opacity);
                    if (!unblend && matted) {
                        partial = partial || (a[x] > 0 && a[x] < 255);
                        // CMYK is stored inverted (1 is no ink): the same test holds.
                        for (int c = 0; c < colour && matted; ++c)
                            matted = s[c] >= 1 - opacity - 1.5 / 255 && (a[x] > 0 || s[c] >= 254.0 / 255);
                    }
                    if (unblend && opacity > 0)
                        for (int c = 0; c < colour; ++c)
                            s[c] = (s[c] - (1 - opacity)) / opacity;
                }
                switch (mode) {
                case kRgb:
                case kMultichannel:
                    if (colour == 3) {
                        for (int c = 0; c < 3; ++c)
                            out[3 * x + c] = Level(s[c]);
                        break;
                    }
                    [[fallthrough]];
                case kGray:
                case kDuotone:
                case kIndexed:
                    out[x] = mode == kIndexed ? line[0][x] : Level(s[0]);
                    break;
                case kCmyk: {
                    // Each colour is the product with black (both inverted).
                    const uint32_t k = Level(s[3]);
                    for (int c = 0; c < 3; ++c)
                        out[3 * x + c] = uint8_t((Level(s[c]) * k + 127) / 255);
                    break;
                }
                case kLab: {
                    // L* over 0-100; a* and b* offset by 128 at 8 bits, by 32768 in units of
                    // 1/256 at 16 bits.
                    const double scale = depth == 16 ? 65535 : 255, zero = depth == 16 ? 32768 : 128,
                                 unit = depth == 16 ? 256 : 1;
                    lab.Convert(s[0] * 100, (s[1] * scale - zero) / unit, (s[2] * scale - zero) / unit, out + 3 * x);
                    break;
                }
                }
            }
            if (!image.ReportRow(r, rows)) return image.Fail("cancelled");
        }
        if (!matted || !partial) break;
    }
    // A composite wholly transparent over layers that are not is no real composite either.
    if (alpha && std::all_of(image.Alpha().begin(), image.Alpha().end(), [](uint8_t v) { return v == 0; }))
        ComposeLayers(layers, mode, depth, w, rows, image);
    return true;
}

} // namespace

namespace {
constexpr FileFilter kFilters[] = {{"Photoshop Image(*.psd)", nullptr}};
} // namespace

const Codec kPsdCodec = {.id = kFormatPsd, .name = "PSD", .magic = Magic::Strong, .sniff = Sniff,
                         .decode = Decode, .encode = nullptr, .extensions = "psd", .filters = kFilters};

} // namespace imaging
