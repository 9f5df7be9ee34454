// SPDX-License-Identifier: GPL-3.0-or-later
// Windows icons and cursors (read only): a directory of pictures, each a bitmap with an AND
// mask or a PNG file. Each directory entry is one frame; the frame index picks the entry.
#include "../bytereader.h"
#include "../codec.h"
#include "../limits.h"
#include "dib.h"

#include <algorithm>
#include <cstring>

namespace imaging {

namespace {

constexpr size_t kDirHeaderSize = 6;
constexpr size_t kEntrySize = 16;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct Entry {
    uint32_t size = 0;
    uint32_t offset = 0;
};

bool Sniff(ByteSpan data) {
    if (data.size() < kDirHeaderSize + kEntrySize) return false;
    ByteReader in(data);
    const uint16_t reserved = in.U16LE(), type = in.U16LE(), count = in.U16LE();
    if (reserved != 0 || (type != 1 && type != 2) || count == 0 || count > 256) return false;
    in.Seek(kDirHeaderSize + 8);
    const uint32_t size = in.U32LE(), offset = in.U32LE();
    // The first picture starts inside the file; it may end past it (ReadDirectory).
    return size > 0 && offset >= kDirHeaderSize + kEntrySize * uint64_t(count) && offset < data.size();
}

/// Reads and validates the whole directory: every entry inside the file, after the directory,
/// and no two entries sharing bytes.
std::string ReadDirectory(ByteSpan data, std::vector<Entry>& entries) {
    ByteReader in(data);
    const uint16_t reserved = in.U16LE(), type = in.U16LE(), count = in.U16LE();
    if (in.Failed()) return "truncated file";
    if (reserved != 0 || (type != 1 && type != 2)) return "not an icon file";
    if (count == 0) return "icon file without pictures";
    if (count > CurrentLimits().maxIconEntries) return "too many icon entries";
    const uint64_t dirEnd = kDirHeaderSize + kEntrySize * uint64_t(count);
    if (dirEnd > data.size()) return "truncated file";
    entries.resize(count);
    for (Entry& e : entries) {
        in.Skip(8); // width, height, colours, reserved, planes/hotspot, bit count/hotspot
        e.size = in.U32LE();
        e.offset = in.U32LE();
        if (e.size == 0) return "empty icon entry";
        if (e.offset < dirEnd) return "icon entry inside the directory";
        // A file cut inside its last picture (a cursor short of its mask, say) keeps what is
        // there; the picture's own header then says whether that is enough.
        if (e.offset >= data.size()) return "truncated file";
        if (uint64_t(e.offset) + e.size > data.size()) e.size = uint32_t(data.size() - e.offset);
    }
    std::vector<Entry> sorted = entries;
    std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
    for (size_t i = 1; i < sorted.size(); ++i)
        if (uint64_t(sorted[i - 1].offset) + sorted[i - 1].size > sorted[i].offset) return "overlapping icon entries";
    return {};
}

/// A bitmap entry: the embedded header's sizes rule (the directory's bytes are often wrong and
/// cannot say 256 or more); its height covers the picture and the AND mask together.
bool DecodeBitmapEntry(ByteSpan entry, Image& image, const DecodeParams& params) {
    dib::Header h;
    std::string why = dib::ParseHeader(entry, h);
    if (!why.empty()) return image.Fail(why);
    if (h.core || h.headerSize < 40) return image.Fail("unsupported icon bitmap header");
    if (h.compression != dib::kRgb && h.compression != dib::kBitfields)
        return image.Fail("compressed icon bitmaps are not supported");
    if (h.topDown || h.height < 2 || (h.height & 1)) return image.Fail("bad icon bitmap height");
    h.height /= 2;

    const int bpp = h.OutputBpp();
    why = CheckImageSize(h.width, h.height, bpp == 24 ? 4 : 2); // pixels and alpha plane
    if (!why.empty()) return image.Fail(why);
    if (params.headerOnly) {
        image.SetHeader(h.width, h.height, bpp);
        return true;
    }

    size_t pos = h.bytesRead;
    const uint64_t paletteBytes = bpp <= 8 ? uint64_t(h.PaletteCount()) * h.PaletteEntrySize() : 0;
    const uint64_t xorBytes = h.Stride() * uint64_t(h.height);
    if (pos + paletteBytes + xorBytes > entry.size()) return image.Fail("truncated file");
    if (!image.Create(h.width, h.height, bpp)) return false;
    if (bpp <= 8) {
        dib::ReadPalette(h, entry.subspan(pos, size_t(paletteBytes)), image);
        pos += size_t(paletteBytes);
    }
    why = dib::DecodePixels(h, entry.subspan(pos, size_t(xorBytes)), image, true);
    if (!why.empty()) return image.Fail(why);
    pos += size_t(xorBytes);

    // Pixels with their own alpha ignore the AND mask; the others take it as transparency.
    if (image.HasAlpha()) return true;
    const uint64_t maskStride = (uint64_t(h.width) + 31) / 32 * 4;
    if (pos + maskStride * uint64_t(h.height) > entry.size()) {
        // Cursors are found without their mask or with a short one. Pillow shows them opaque
        // (it reads no mask for cursors); ImageMagick reads past the end as "transparent" and
        // shows nothing at all.
        image.AddDamage("icon picture without a complete AND mask: shown opaque");
        return true;
    }
    const uint8_t* mask = entry.data() + pos;
    bool any = false;
    for (int fileRow = 0; fileRow < h.height && !any; ++fileRow)
        for (int x = 0; x < h.width && !any; ++x)
            any = (mask[maskStride * uint64_t(fileRow) + (size_t(x) >> 3)] >> (7 - (x & 7))) & 1;
    if (!any) return true;
    image.AlphaCreate();
    for (int fileRow = 0; fileRow < h.height; ++fileRow) {
        uint8_t* alpha = image.AlphaRow(h.height - 1 - fileRow);
        const uint8_t* bits = mask + maskStride * uint64_t(fileRow);
        for (int x = 0; x < h.width; ++x)
            if ((bits[size_t(x) >> 3] >> (7 - (x & 7))) & 1) alpha[x] = 0;
    }
    return true;
}

bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    std::vector<Entry> entries;
    std::string why = ReadDirectory(data, entries);
    if (!why.empty()) return image.Fail(why);
    const int count = int(entries.size());
    if (params.frameIndex < 0 || params.frameIndex >= count) return image.Fail("frame index out of range");
    const Entry& e = entries[size_t(params.frameIndex)];
    ByteSpan entry = data.subspan(e.offset, e.size);

    bool ok;
    if (entry.size() >= sizeof kPngSignature && std::memcmp(entry.data(), kPngSignature, sizeof kPngSignature) == 0) {
        // PNG pictures go through the PNG codec, under its own limits.
        DecodeParams png = params;
        png.frameIndex = 0;
        png.inputDone = nullptr; // the entry is a part of the file's bytes
        ok = kPngCodec.decode(entry, image, png);
    } else {
        ok = DecodeBitmapEntry(entry, image, params);
    }
    if (!ok) return false;
    image.SetFrameCount(count);
    return true;
}

} // namespace

namespace {
constexpr FileFilter kFilters[] = {{"Icon File(*.ico)", "ico"}, {"Cursor File(*.cur)", "cur"}};
} // namespace

const Codec kIcoCodec = {.id = kFormatIco, .name = "ICO", .magic = Magic::Strong, .sniff = Sniff,
                         .decode = Decode, .encode = nullptr, .extensions = "ico cur", .filters = kFilters};

} // namespace imaging
