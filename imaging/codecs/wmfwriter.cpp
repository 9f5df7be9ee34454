// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a Windows metafile: a placeable WMF that holds the picture as one device-independent
// bitmap, stretched over the whole frame (the way programs paste pictures into metafiles).
// One logical unit is one pixel, at 96 units an inch, so a reader draws it at its own size.
#include "wmf.h"

#include "../bytereader.h"
#include "../codec.h"
#include "../limits.h"

#include <algorithm>

namespace imaging {

namespace {

constexpr uint16_t kStretchDib = 0x0F43;
constexpr uint16_t kSetWindowOrg = 0x020B;
constexpr uint16_t kSetWindowExt = 0x020C;
constexpr uint32_t kSourceCopy = 0x00CC0020;
constexpr int kMaxCoordinate = 32767; // metafile coordinates are 16-bit

void Record(std::vector<uint8_t>& out, uint16_t function, std::initializer_list<int> words) {
    PutU32LE(out, uint32_t(3 + words.size()));
    PutU16LE(out, function);
    for (int w : words) PutU16LE(out, uint32_t(uint16_t(int16_t(w))));
}

} // namespace

bool EncodeWmf(const Image& image, std::vector<uint8_t>& out, const EncodeParams&) {
    if (image.Bpp() != 24) return image.Fail("WMF is written from true-colour images");
    const int w = image.Width(), h = image.Height();
    if (w > kMaxCoordinate || h > kMaxCoordinate)
        return image.Fail("too large for a metafile (at most 32767 pixels a side)");
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    const uint64_t bits = uint64_t(stride) * uint64_t(h);
    const uint64_t recordBytes = 6 + 4 + 2 + 8 * 2 + 40 + bits;
    if (recordBytes / 2 > 0xFFFFFFFFu) return image.Fail("too large for a metafile");
    std::string why = CheckAllocation(recordBytes + 64);
    if (!why.empty()) return image.Fail(why);

    out.clear();
    out.reserve(size_t(recordBytes) + 64);
    // The placeable header: the frame in logical units, 96 to the inch, and its checksum.
    PutU32LE(out, 0x9AC6CDD7);
    PutU16LE(out, 0);
    for (int v : {0, 0, w, h}) PutU16LE(out, uint32_t(v));
    PutU16LE(out, 96);
    PutU32LE(out, 0);
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(out[i] | (out[i + 1] << 8));
    PutU16LE(out, sum);

    // The standard header; its sizes are filled in at the end.
    const size_t header = out.size();
    PutU16LE(out, 1);      // in memory
    PutU16LE(out, 9);      // header words
    PutU16LE(out, 0x0300); // version
    PutU32LE(out, 0);      // file size in words
    PutU16LE(out, 0);      // objects
    PutU32LE(out, 0);      // largest record in words
    PutU16LE(out, 0);

    Record(out, kSetWindowOrg, {0, 0});
    Record(out, kSetWindowExt, {h, w});

    PutU32LE(out, uint32_t(recordBytes / 2));
    PutU16LE(out, kStretchDib);
    PutU32LE(out, kSourceCopy);
    PutU16LE(out, 0); // the colours are RGB values
    for (int v : {h, w, 0, 0, h, w, 0, 0}) PutU16LE(out, uint32_t(v)); // source, then destination
    // BITMAPINFOHEADER of a bottom-up 24-bit bitmap, then its rows.
    PutU32LE(out, 40);
    PutU32LE(out, uint32_t(w));
    PutU32LE(out, uint32_t(h));
    PutU16LE(out, 1);
    PutU16LE(out, 24);
    PutU32LE(out, 0);
    PutU32LE(out, uint32_t(bits));
    PutU32LE(out, 3780); // 96 dots an inch, in dots a metre
    PutU32LE(out, 3780);
    PutU32LE(out, 0);
    PutU32LE(out, 0);
    const size_t rowsAt = out.size();
    out.resize(rowsAt + size_t(bits), 0);
    for (int y = 0; y < h; ++y) {
        // A metafile has no transparency: what is transparent shows as white paper.
        const uint8_t* s = image.Row(h - 1 - y);
        const uint8_t* a = image.HasAlpha() ? image.AlphaRow(h - 1 - y) : nullptr;
        uint8_t* d = out.data() + rowsAt + size_t(y) * stride;
        for (int x = 0; x < w; ++x) {
            const int alpha = a ? a[x] : 255;
            for (int c = 0; c < 3; ++c)
                d[3 * x + 2 - c] = uint8_t((s[3 * x + c] * alpha + 255 * (255 - alpha) + 127) / 255);
        }
        if (!image.ReportRow(y, h)) return image.Fail("cancelled");
    }
    PutU32LE(out, 3); // end record
    PutU16LE(out, 0);

    const uint32_t words = uint32_t((out.size() - header) / 2);
    const uint32_t largest = uint32_t(recordBytes / 2);
    for (int i = 0; i < 4; ++i) {
        out[header + 6 + size_t(i)] = uint8_t(words >> (8 * i));
        out[header + 12 + size_t(i)] = uint8_t(largest >> (8 * i));
    }
    return true;
}

} // namespace imaging
