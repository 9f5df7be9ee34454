// SPDX-License-Identifier: GPL-3.0-or-later
// Icons and cursors whose AND mask is missing or cut short (by the entry's size, or by the end
// of the file while the directory claims more): shown opaque with a warning, as
// Pillow shows cursors (it reads no mask for them). ImageMagick reads past the end of such a
// mask as "transparent" and shows nothing (its releases since Debian's security update of late
// 2026 refuse such a file as cut short); Pillow's icon reader takes the mask from the last
// bytes of the entry, which are colour bits then. Colours come from Pillow, and from
// ImageMagick where it reads the file.
#include "own_codecs_a.h"

#include <gtest/gtest.h>

using namespace owncodecs;
using testsupport::RgbaPixels;
using testsupport::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 6, kHeight = 5;

// The mask bit of (x, y from the top): set means transparent.
bool Masked(int x, int y) {
    return (x + 2 * y) % 5 == 0;
}

// A 4-bit bitmap entry whose AND mask keeps its first `maskRows` rows (bottom row first, as
// stored).
Bytes BitmapEntry(int maskRows) {
    Bytes b(40, 0);
    Put32(b, 0, 40);
    Put32(b, 4, kWidth);
    Put32(b, 8, 2 * kHeight);
    Put16(b, 12, 1);
    Put16(b, 14, 4);
    for (int i = 0; i < 16; ++i)
        b.insert(b.end(), {uint8_t(i * 15), uint8_t(255 - i * 9), uint8_t(i * 5 + 40), 0});
    for (int y = kHeight - 1; y >= 0; --y) { // 4 bytes a row: 6 pixels, padded
        Bytes row(4, 0);
        for (int x = 0; x < kWidth; ++x)
            row[size_t(x) / 2] |= uint8_t(((x + 3 * y) % 16) << ((x & 1) ? 0 : 4));
        b.insert(b.end(), row.begin(), row.end());
    }
    for (int stored = 0; stored < maskRows; ++stored) {
        const int y = kHeight - 1 - stored;
        Bytes row(4, 0);
        for (int x = 0; x < kWidth; ++x)
            if (Masked(x, y)) row[0] |= uint8_t(0x80 >> x);
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

Bytes IconFile(uint16_t type, const Bytes& entry) {
    Bytes f(6 + 16, 0);
    Put16(f, 2, type);
    Put16(f, 4, 1);
    f[6] = kWidth;
    f[7] = kHeight;
    Put16(f, 10, type == 2 ? 3 : 1); // hot spot x or planes
    Put16(f, 12, type == 2 ? 2 : 4); // hot spot y or bit count
    Put32(f, 14, uint32_t(entry.size()));
    Put32(f, 18, uint32_t(f.size()));
    f.insert(f.end(), entry.begin(), entry.end());
    return f;
}

} // namespace

TEST(IcoMasks, MissingOrShortMaskShowsOpaque) {
    TempDir dir;
    struct Case {
        const char* name;
        uint16_t type;
        int maskRows;
        bool fileCut; ///< the directory claims the whole entry, the file ends after maskRows rows
    };
    const Case cases[] = {
        {"cursor with its mask", 2, kHeight, false}, {"cursor without a mask", 2, 0, false},
        {"cursor with a short mask", 2, 2, false},   {"icon with its mask", 1, kHeight, false},
        {"icon without a mask", 1, 0, false},        {"icon with a short mask", 1, 3, false},
        {"cursor cut in its mask", 2, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.type == 2 ? "picture.cur" : "picture.ico");
        Bytes file = IconFile(c.type, BitmapEntry(c.fileCut ? kHeight : c.maskRows));
        if (c.fileCut) file.resize(file.size() - 4 * size_t(kHeight - c.maskRows));
        testsupport::WriteBytes(path, file);
        Image image;
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        const bool whole = c.maskRows == kHeight;
        EXPECT_EQ(image.HasAlpha(), whole);
        EXPECT_EQ(image.Warning().empty(), whole) << image.Warning();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                EXPECT_EQ(image.GetPixelColor(x, kHeight - 1 - y).a,
                          whole && Masked(x, y) ? 0 : 255)
                    << x << "," << y;

        const RgbaPixels ours = testsupport::ToRgba(image);
        RgbaPixels pillow = testsupport::DecodeWithPillow(path),
                   magick = testsupport::DecodeWithImageMagick(path);
        ASSERT_TRUE(pillow.Valid());
        EXPECT_EQ(testsupport::MaxDifference(ours, pillow, false), 0);
        if (whole) {
            ASSERT_TRUE(magick.Valid());
            EXPECT_EQ(testsupport::CountDifferentPixels(ours, magick), 0u); // alpha too
        } else if (magick.Valid()) {
            EXPECT_EQ(testsupport::MaxDifference(ours, magick, false), 0);
        }
        if (c.type == 2) EXPECT_EQ(testsupport::CountDifferentPixels(ours, pillow) == 0, !whole);
    }
}
