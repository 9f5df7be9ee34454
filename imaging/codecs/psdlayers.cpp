// SPDX-License-Identifier: GPL-3.0-or-later
#include "psdlayers.h"

#include "../bytereader.h"
#include "../limits.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace imaging::psdlayers {

namespace {

// One entry of a layer record's channel list. The pixel data come only after the last record, in
// the same order, and the length covers the two-byte compression code as well as the samples.
struct Channel {
    int id = 0;      ///< 0.. colour, -1 transparency, -2 layer mask, others left out
    uint32_t length = 0;
};

// Rectangles are in document pixels with right and bottom exclusive, and may lie partly or wholly
// off the picture.
struct Layer {
    int top = 0, left = 0, bottom = 0, right = 0;
    std::vector<Channel> channels;
    // Four raw bytes with no terminator, so compare them with memcmp over 4 and never as a C
    // string.
    char blend[4] = {};
    int opacity = 255;
    bool clipped = false, hidden = false;
    int section = 0; ///< 1 or 2: a folder's top; 3: its bottom; 0: a layer
    bool hasMask = false, maskDisabled = false;
    int maskTop = 0, maskLeft = 0, maskBottom = 0, maskRight = 0, maskDefault = 0;
};

/// The extra data of a record: the layer mask, blending ranges, name and tagged blocks.
bool ReadExtra(ByteSpan extra, Layer& layer) {
    ByteReader in(extra);
    const uint32_t maskLength = in.U32BE();
    ByteSpan mask = in.Take(maskLength);
    if (in.Failed()) return false;
    // Four 4-byte edges, the default level and the flags make 18 bytes; a shorter or empty block
    // leaves the layer without a mask.
    if (mask.size() >= 18) {
        ByteReader m(mask);
        layer.maskTop = m.I32BE(), layer.maskLeft = m.I32BE(), layer.maskBottom = m.I32BE(), layer.maskRight = m.I32BE();
        layer.maskDefault = m.U8();
        layer.maskDisabled = (m.U8() & 0x02) != 0;
        layer.hasMask = true;
    }
    const uint32_t rangesLength = in.U32BE();
    if (!in.Skip(rangesLength)) return false;
    // The skip below leaves out the length byte already read: a 5-byte name gives (5+1+3)/4*4-1 =
    // 7, and an empty name still skips 3.
    const uint8_t nameLength = in.U8();
    // The name with its length byte, padded to 4 bytes.
    if (!in.Skip((size_t(nameLength) + 1 + 3) / 4 * 4 - 1)) return false;
    while (in.Remaining() >= 12) {
        char signature[4], key[4];
        in.Read(signature, 4);
        in.Read(key, 4);
        const uint32_t length = in.U32BE();
        ByteSpan data = in.Take(length);
        // A damaged tagged block ends the search without refusing the layer. The caller took the
        // whole extra data by its own length, so the next record is still found.
        if (in.Failed()) break;
        if ((std::memcmp(key, "lsct", 4) == 0 || std::memcmp(key, "lsdk", 4) == 0) && data.size() >= 4)
            layer.section = int((uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3]);
    }
    return true;
}

// Succeeds only when exactly `size` bytes were produced. A stream that holds more also passes, its
// surplus left unread; one that ends early fails.
bool Inflate(ByteSpan in, uint8_t* out, size_t size) {
    // The zeroed structure gives zlib null allocator hooks, which make it use its own defaults.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(std::min<size_t>(in.size(), 0xFFFFFFFFu));
    z.next_out = out;
    z.avail_out = uInt(size);
    const int result = inflate(&z, Z_FINISH);
    // Z_BUF_ERROR is what Z_FINISH reports when the output fills before the stream ends, so the
    // full buffer decides and not the code alone.
    const bool whole = (result == Z_STREAM_END || result == Z_OK || result == Z_BUF_ERROR) && z.avail_out == 0;
    inflateEnd(&z);
    return whole;
}

/// One channel's data (its compression and bytes) as rows of `rowBytes`: empty when its
/// compression is not read or the data is damaged.
std::vector<uint8_t> ChannelPixels(ByteSpan data, int rows, size_t rowBytes, int depth) {
    std::vector<uint8_t> out;
    ByteReader in(data);
    const uint16_t compression = in.U16BE();
    if (in.Failed()) return out;
    const size_t size = size_t(rows) * rowBytes;
    // The size comes from the file, so it is checked before the memory is claimed.
    if (!CheckAllocation(size).empty()) return out;
    out.assign(size, 0);
    switch (compression) {
    case 0:
        if (in.Remaining() < size) return {};
        std::memcpy(out.data(), in.Rest().data(), size);
        return out;
    case 1: {
        // The packed sizes of this channel's rows stand together ahead of the first packed row,
        // one 16-bit count each.
        std::vector<uint32_t> counts(static_cast<size_t>(rows));
        for (uint32_t& c : counts)
            c = in.U16BE();
        if (in.Failed()) return {};
        for (int r = 0; r < rows; ++r) {
            // Each row is cut out by its own count, so a run cannot read into the next row, and
            // bytes left after a full row are ignored.
            ByteSpan packed = in.Take(counts[size_t(r)]);
            if (in.Failed()) return {};
            // PackBits, exactly one row.
            size_t i = 0, o = 0;
            uint8_t* row = out.data() + size_t(r) * rowBytes;
            while (o < rowBytes) {
                if (i >= packed.size()) return {};
                // The control byte is signed: 0 to 127 copies the next n+1 bytes, -1 to -127
                // repeats the next byte 1-n times, and -128 does nothing. The bytes FE 07 give n =
                // -2 and so three sevens.
                const int n = int8_t(packed[i++]);
                if (n >= 0) {
                    const size_t k = size_t(n) + 1;
                    if (k > packed.size() - i || k > rowBytes - o) return {};
                    std::memcpy(row + o, packed.data() + i, k);
                    i += k, o += k;
                } else if (n != -128) {
                    const size_t k = size_t(1 - n);
                    if (i >= packed.size() || k > rowBytes - o) return {};
                    std::memset(row + o, packed[i++], k);
                    o += k;
                }
            }
        }
        return out;
    }
    case 2:
    case 3:
        if (!Inflate(in.Rest(), out.data(), size)) return {};
        if (compression == 3) {
            // Each row holds differences from the sample before it.
            for (int r = 0; r < rows; ++r) {
                uint8_t* row = out.data() + size_t(r) * rowBytes;
                if (depth == 8) {
                    // Sums wrap at 256: after a sample of 250, a stored difference of 10 gives 4.
                    // Going left to right matters, as each step needs its neighbour already
                    // restored.
                    for (size_t x = 1; x < rowBytes; ++x)
                        row[x] = uint8_t(row[x] + row[x - 1]);
                } else if (depth == 16) {
                    // Here x counts bytes, two to a sample, and the sum must carry between them:
                    // 01FF followed by a difference of 0002 becomes 0201, which adding byte by
                    // byte would miss.
                    for (size_t x = 2; x + 1 < rowBytes; x += 2) {
                        const unsigned v = ((row[x] << 8) | row[x + 1]) + ((row[x - 2] << 8) | row[x - 1]);
                        row[x] = uint8_t(v >> 8), row[x + 1] = uint8_t(v);
                    }
                } else {
                    return {};
                }
            }
        }
        return out;
    default:
        return {};
    }
}

// The index counts samples, not bytes. Any depth other than 8 is read as big-endian 16-bit, which
// holds because Compose turns other depths away first.
double Sample(const std::vector<uint8_t>& plane, size_t index, int depth) {
    if (depth == 8) return plane[index] / 255.0;
    return ((plane[2 * index] << 8) | plane[2 * index + 1]) / 65535.0;
}

} // namespace

// Both places the layers can be stored yield a span that starts at the layer count, so Compose
// reads them alike.
ByteSpan LayerInfo(ByteSpan section) {
    ByteReader rd(section);
    const uint32_t infoLength = rd.U32BE();
    if (rd.Failed()) return {};
    if (infoLength > 0) return rd.Take(infoLength);
    const uint32_t maskLength = rd.U32BE();
    if (rd.Failed() || !rd.Skip(maskLength)) return {};
    while (rd.Remaining() >= 12) {
        char signature[4], key[4];
        rd.Read(signature, 4);
        rd.Read(key, 4);
        const uint32_t length = rd.U32BE();
        ByteSpan data = rd.Take(length);
        if (rd.Failed()) return {};
        if (std::memcmp(key, "Lr16", 4) == 0 || std::memcmp(key, "Lr32", 4) == 0) return data;
    }
    return {};
}

// Reads the records, settles which layers show, then draws them from the bottom up. The image must
// already have the document's size, 24 bits and an alpha plane. An error can come after some
// layers are drawn, so the caller passes a scratch image and drops it on failure. `skipped` counts
// layers left out and those blended only approximately.
std::string Compose(ByteSpan info, int mode, int depth, Image& image, int& skipped) {
    skipped = 0;
    if (depth != 8 && depth != 16) return "layers of this depth are not read";
    const int colours = mode == 3 ? 3 : mode == 4 ? 4 : 1;
    ByteReader in(info);
    // The sign only tells about the composite's transparency, so -3 means three layers.
    const int count = std::abs(int(in.I16BE()));
    if (in.Failed() || count == 0) return "no layers";
    std::vector<Layer> layers(static_cast<size_t>(count));
    for (Layer& l : layers) {
        l.top = in.I32BE(), l.left = in.I32BE(), l.bottom = in.I32BE(), l.right = in.I32BE();
        const int channels = in.U16BE();
        if (in.Failed() || channels > 56 + 2) return "bad layer record";
        for (int c = 0; c < channels; ++c) {
            Channel ch;
            ch.id = in.I16BE();
            ch.length = in.U32BE();
            l.channels.push_back(ch);
        }
        char signature[4];
        in.Read(signature, 4);
        in.Read(l.blend, 4);
        l.opacity = in.U8();
        l.clipped = in.U8() != 0;
        l.hidden = (in.U8() & 0x02) != 0;
        // A filler byte, read only to reach the length after it.
        in.U8();
        const uint32_t extraLength = in.U32BE();
        ByteSpan extra = in.Take(extraLength);
        if (in.Failed() || std::memcmp(signature, "8BIM", 4) != 0 || !ReadExtra(extra, l)) return "bad layer record";
    }
    // Folders: records run bottom to top, a folder's top record after its contents, carrying
    // its visibility; a hidden folder hides what it holds.
    std::vector<bool> shown(layers.size(), true);
    // Acts as a stack of the open folders, outermost first. The walk runs from the last record
    // down, so a folder's top is pushed before its contents are met and its bottom mark pops it.
    std::vector<bool> hiddenFolders;
    for (size_t i = layers.size(); i-- > 0;) {
        const Layer& l = layers[i];
        // The whole stack is searched, so a visible folder inside a hidden one stays hidden.
        const bool folderHidden = std::find(hiddenFolders.begin(), hiddenFolders.end(), true) != hiddenFolders.end();
        if (l.section == 1 || l.section == 2) {
            hiddenFolders.push_back(l.hidden);
            shown[i] = false;
        } else if (l.section == 3) {
            // A bottom mark with no matching top would otherwise pop an empty vector.
            if (!hiddenFolders.empty()) hiddenFolders.pop_back();
            shown[i] = false;
        } else {
            shown[i] = !l.hidden && !folderHidden;
        }
    }

    const int w = image.Width(), h = image.Height();
    // Every layer may cover the picture a few times over, no more: what a file's layers
    // decompress to is bounded by the picture, not by how many layers it claims.
    const uint64_t budget = std::max<uint64_t>(uint64_t(w) * uint64_t(h) * uint64_t(depth / 8) * 64, uint64_t(64) << 20);
    // Bytes charged so far against the budget. At 1000 by 1000 and 8 bits, 64 planes are
    // 64,000,000 bytes, so the floor of 67,108,864 applies instead.
    uint64_t spent = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        const Layer& l = layers[i];
        // Widened first, since the difference of two 32-bit edges can overflow an int.
        const int64_t lw = int64_t(l.right) - l.left, lh = int64_t(l.bottom) - l.top;
        std::vector<ByteSpan> data;
        for (const Channel& c : l.channels) {
            // Taken for hidden and skipped layers too: the data lie back to back, and passing over
            // one would shift those of every later layer.
            data.push_back(in.Take(c.length));
            if (in.Failed()) return "truncated file: layer data past the end";
        }
        if (!shown[i] || lw <= 0 || lh <= 0) continue;
        if (l.right <= 0 || l.bottom <= 0 || l.left >= w || l.top >= h) continue; // off the picture
        if (l.clipped) { // clipping to the layer below is not composed
            ++skipped;
            continue;
        }
        if (!CheckImageSize(lw, lh, depth / 8).empty()) return "bad layer size";
        // Charged before anything is unpacked, and for all listed channels, including those not
        // decoded: 500 by 400 with four 8-bit channels costs 800,000.
        spent += uint64_t(lw) * uint64_t(lh) * uint64_t(depth / 8) * l.channels.size();
        if (spent > budget) return "the layers hold more than the picture can show";
        std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(colours));
        std::vector<uint8_t> transparency, mask;
        bool complete = true;
        for (size_t c = 0; c < l.channels.size() && complete; ++c) {
            const int id = l.channels[c].id;
            // The mask has its own rectangle and row width, unlike transparency, which shares the
            // layer's.
            if (id == -2 && l.hasMask && !l.maskDisabled) {
                const int64_t mw = int64_t(l.maskRight) - l.maskLeft, mh = int64_t(l.maskBottom) - l.maskTop;
                if (mw > 0 && mh > 0 && CheckImageSize(mw, mh, depth / 8).empty()) {
                    spent += uint64_t(mw) * uint64_t(mh) * uint64_t(depth / 8);
                    if (spent > budget) return "the layers hold more than the picture can show";
                    mask = ChannelPixels(data[c], int(mh), size_t(mw) * size_t(depth / 8), depth);
                    complete = !mask.empty();
                }
            } else if (id == -1 || (id >= 0 && id < colours)) {
                std::vector<uint8_t> p = ChannelPixels(data[c], int(lh), size_t(lw) * size_t(depth / 8), depth);
                complete = !p.empty();
                (id == -1 ? transparency : planes[size_t(id)]) = std::move(p);
            }
        }
        // A missing or damaged colour plane drops this layer alone; a missing transparency channel
        // just means opaque.
        if (!complete || std::any_of(planes.begin(), planes.end(), [](const auto& p) { return p.empty(); })) {
            ++skipped;
            continue;
        }
        const int64_t mw = int64_t(l.maskRight) - l.maskLeft;
        for (int64_t y = std::max<int64_t>(0, l.top); y < std::min<int64_t>(h, l.bottom); ++y) {
            uint8_t* dst = image.Row(int(y));
            uint8_t* dstA = image.AlphaRow(int(y));
            for (int64_t x = std::max<int64_t>(0, l.left); x < std::min<int64_t>(w, l.right); ++x) {
                // Counted from the layer's own corner: with left -10, top -2 and width 100,
                // picture pixel (0, 0) is sample 2*100+10 = 210.
                const size_t at = size_t((y - l.top) * lw + (x - l.left));
                double a = (transparency.empty() ? 1.0 : Sample(transparency, at, depth)) * l.opacity / 255.0;
                if (!mask.empty()) {
                    const bool inside = x >= l.maskLeft && x < l.maskRight && y >= l.maskTop && y < l.maskBottom;
                    a *= inside ? Sample(mask, size_t((y - l.maskTop) * mw + (x - l.maskLeft)), depth) : l.maskDefault / 255.0;
                }
                // Besides saving work, this keeps `out` above zero for the division below.
                if (a <= 0) continue;
                double rgb[3];
                if (colours == 3) {
                    for (int c = 0; c < 3; ++c)
                        rgb[c] = Sample(planes[size_t(c)], at, depth);
                } else if (colours == 4) { // inverted ink: each colour is the product with black
                    const double k = Sample(planes[3], at, depth);
                    for (int c = 0; c < 3; ++c)
                        rgb[c] = Sample(planes[size_t(c)], at, depth) * k;
                } else {
                    rgb[0] = rgb[1] = rgb[2] = Sample(planes[0], at, depth);
                }
                // Normal blending over what is below.
                const double below = dstA[x] / 255.0, out = a + below * (1 - a);
                for (int c = 0; c < 3; ++c) {
                    // Stored colours are not multiplied by alpha, hence the division. Over a clear
                    // pixel the layer's colour comes through unchanged; white at half opacity over
                    // opaque black gives 0.5, stored as 128.
                    const double mixed = (rgb[c] * a + dst[3 * x + c] / 255.0 * below * (1 - a)) / out;
                    dst[3 * x + c] = uint8_t(std::lround(std::clamp(mixed, 0.0, 1.0) * 255));
                }
                dstA[x] = uint8_t(std::lround(out * 255));
            }
        }
        // Such a layer has been drawn with normal blending and is counted as possibly different.
        if (std::memcmp(l.blend, "norm", 4) != 0 && std::memcmp(l.blend, "pass", 4) != 0) ++skipped;
    }
    return {};
}

} // namespace imaging::psdlayers
