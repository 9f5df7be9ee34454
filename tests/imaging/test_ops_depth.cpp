// SPDX-License-Identifier: GPL-3.0-or-later
// Depth changes and the octree quantiser.
#include "imaging/image.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>

using imaging::Image;
using imaging::Rgba;

namespace {

// Squared distance over red, green and blue only; alpha plays no part. The strict comparison keeps
// the lowest index on a tie, so code checked against this must break ties the same way, because
// the tests compare indices and not colours. An empty palette gives 0.
int BruteNearest(const std::vector<Rgba>& pal, int r, int g, int b) {
    int best = 0, bestD = INT_MAX;
    for (size_t i = 0; i < pal.size(); ++i) {
        int d = (pal[i].r - r) * (pal[i].r - r) + (pal[i].g - g) * (pal[i].g - g) + (pal[i].b - b) * (pal[i].b - b);
        if (d < bestD) bestD = d, best = int(i);
    }
    return best;
}

} // namespace

TEST(Depth, IncreaseBpp24KeepsColoursAndMovesTransparencyToAlpha) {
    Image image;
    ASSERT_TRUE(image.Create(4, 2, 4));
    std::vector<Rgba> pal(16, Rgba{0, 0, 0, 255});
    pal[1] = Rgba{10, 20, 30, 255};
    pal[2] = Rgba{200, 100, 50, 255};
    image.SetPalette(pal);
    // Indices run 0, 1, 2, 0... across two rows of four: i = 5 lands in row 1, column 1 with index
    // 2. A 4-bit image is still written one byte per pixel.
    for (int i = 0; i < 8; ++i) image.Row(i / 4)[i % 4] = uint8_t(i % 3);
    auto before = testsupport::ToRgba(image);
    ASSERT_TRUE(image.IncreaseBpp24());
    EXPECT_EQ(image.Bpp(), 24);
    EXPECT_FALSE(image.HasAlpha());
    EXPECT_EQ(testsupport::CountDifferentPixels(testsupport::ToRgba(image), before), 0u);

    Image gif;
    ASSERT_TRUE(gif.Create(3, 1, 8));
    std::vector<Rgba> gpal(256, Rgba{0, 0, 0, 255});
    // Entry 7 has alpha 0, so its pixels must come out with 0 in the new alpha plane, while entry
    // 8 gives 255. The first image had opaque entries only and must not gain a plane.
    gpal[7] = Rgba{1, 2, 3, 0};
    gpal[8] = Rgba{9, 9, 9, 255};
    gif.SetPalette(gpal);
    gif.Row(0)[0] = 7, gif.Row(0)[1] = 8, gif.Row(0)[2] = 7;
    ASSERT_TRUE(gif.IncreaseBpp24());
    ASSERT_TRUE(gif.HasAlpha());
    EXPECT_EQ(gif.AlphaRow(0)[0], 0);
    EXPECT_EQ(gif.AlphaRow(0)[1], 255);
    EXPECT_EQ(gif.AlphaRow(0)[2], 0);
    EXPECT_EQ(gif.GetPixelColor(1, 0), (Rgba{9, 9, 9, 255}));

    // already 24 bits: nothing to do
    Image photo;
    testsupport::MakePhoto(photo, 8, 8);
    auto pixels = photo.Pixels();
    EXPECT_TRUE(photo.IncreaseBpp24());
    EXPECT_EQ(photo.Pixels(), pixels);
}

TEST(Depth, DecreaseBpp8TakesNearestColourWithoutDiffusion) {
    Image photo;
    testsupport::MakePhoto(photo, 97, 53);
    std::vector<Rgba> pal;
    // A 3x3x3 grid of colours with red changing fastest: i = 14 gives 14 % 3 = 2, 14 / 3 % 3 = 1
    // and 14 / 9 = 1, so (240, 127, 110).
    for (int i = 0; i < 27; ++i) pal.push_back(Rgba{uint8_t(i % 3 * 120), uint8_t(i / 3 % 3 * 127), uint8_t(i / 9 * 110), 255});
    Image reduced;
    ASSERT_TRUE(reduced.CopyFrom(photo));
    ASSERT_TRUE(reduced.DecreaseBpp8(pal));
    EXPECT_EQ(reduced.Bpp(), 8);
    EXPECT_EQ(reduced.Palette(), pal);
    for (int y = 0; y < 53; ++y)
        for (int x = 0; x < 97; ++x) {
            const uint8_t* p = photo.Row(y) + 3 * x;
            ASSERT_EQ(reduced.Row(y)[x], BruteNearest(pal, p[0], p[1], p[2])) << x << "," << y;
        }
    // a palette image is mapped through its colours
    std::vector<uint8_t> indices = reduced.Pixels();
    // The indices were copied first because the next reduction overwrites them. The expected
    // result starts from the colour of the old palette entry, not from the photo, so the errors of
    // both reductions add up.
    std::vector<Rgba> two = {Rgba{0, 0, 0, 255}, Rgba{255, 255, 255, 255}};
    ASSERT_TRUE(reduced.DecreaseBpp8(two));
    EXPECT_EQ(reduced.Palette(), two);
    for (size_t i = 0; i < indices.size(); ++i) {
        const Rgba& c = pal[indices[i]];
        ASSERT_EQ(reduced.Pixels()[i], BruteNearest(two, c.r, c.g, c.b)) << i;
    }
}

TEST(Depth, DecreaseBpp8RejectsBadPalettes) {
    Image photo;
    testsupport::MakePhoto(photo, 5, 5);
    // A palette must hold 1 to 256 entries to be addressed by an 8-bit index; 0 and 257 are the
    // first sizes outside that range.
    EXPECT_FALSE(photo.DecreaseBpp8({}));
    EXPECT_FALSE(photo.DecreaseBpp8(std::vector<Rgba>(257)));
    EXPECT_EQ(photo.Bpp(), 24);
}

TEST(Depth, CancelLeavesImage) {
    Image photo;
    testsupport::MakePhoto(photo, 50, 50);
    auto before = photo.Pixels();
    // The row interval is left at its default, so the hook tests for row 20 or later and not for
    // one exact row.
    photo.SetRowHook([&](int row, int) {
        if (row >= 20) photo.SetAbort(true);
    });
    // A palette of one entry is valid, so the failure can come from the abort alone. The pixels
    // must not be half converted when it returns.
    EXPECT_FALSE(photo.DecreaseBpp8({Rgba{0, 0, 0, 255}}));
    EXPECT_EQ(photo.Bpp(), 24);
    EXPECT_EQ(photo.Pixels(), before);
}

TEST(Octree, PhotoReducesTo256ColoursWithGoodQuality) {
    Image photo;
    testsupport::MakePhoto(photo, 400, 300);
    std::vector<Rgba> pal;
    ASSERT_TRUE(imaging::OctreeQuantize(photo, 256, 7, pal));
    ASSERT_EQ(pal.size(), 256u);
    Image reduced;
    ASSERT_TRUE(reduced.CopyFrom(photo));
    ASSERT_TRUE(reduced.DecreaseBpp8(pal));
    std::set<uint32_t> colours;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            Rgba c = reduced.GetPixelColor(x, y);
            // The colour is packed into one integer to serve as an ordered key for the set.
            colours.insert(imaging::ToColorRef(c));
        }
    EXPECT_LE(colours.size(), 256u);
    EXPECT_GT(colours.size(), 100u); // the palette is really used
    EXPECT_GT(testsupport::Psnr(testsupport::ToRgba(reduced), testsupport::ToRgba(photo)), 30.0);
    for (const Rgba& c : pal) EXPECT_EQ(c.a, 255); // no entry can pass for a transparent index
}

TEST(Octree, FewColoursAreKeptExactly) {
    const Rgba colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {17, 34, 51, 255}, {250, 250, 250, 255}};
    Image image;
    ASSERT_TRUE(image.Create(50, 20, 24));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 50; ++x) {
            // Bands ten pixels wide that shift by one colour per row, so each row holds all five
            // colours. At x = 25, y = 4 the index is (2 + 4) % 5 = 1, green.
            const Rgba& c = colours[(x / 10 + y) % 5];
            uint8_t* p = image.Row(y) + 3 * x;
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    std::vector<Rgba> pal;
    ASSERT_TRUE(imaging::OctreeQuantize(image, 256, 8, pal));
    for (const Rgba& c : colours) EXPECT_NE(std::find(pal.begin(), pal.end(), c), pal.end());
    Image reduced;
    ASSERT_TRUE(reduced.CopyFrom(image));
    ASSERT_TRUE(reduced.DecreaseBpp8(pal));
    // This needs both halves to be exact: the palette must contain the five colours unchanged, and
    // the nearest-colour search must then find each at distance 0.
    EXPECT_EQ(testsupport::CountDifferentPixels(testsupport::ToRgba(reduced), testsupport::ToRgba(image)), 0u);
}

TEST(Octree, HonoursSmallColourCounts) {
    Image photo;
    testsupport::MakePhoto(photo, 200, 150);
    for (int maxColors : {1, 2, 16, 100}) {
        std::vector<Rgba> pal;
        ASSERT_TRUE(imaging::OctreeQuantize(photo, maxColors, 7, pal));
        // The palette has exactly the requested size, but its entries may repeat, which is why the
        // distinct colours are only bounded from above here.
        ASSERT_EQ(pal.size(), size_t(maxColors));
        std::set<uint32_t> distinct;
        for (const Rgba& c : pal) distinct.insert(imaging::ToColorRef(c));
        EXPECT_LE(distinct.size(), size_t(maxColors));
        if (maxColors >= 16) {
            // At least half of the entries must differ, 8 of 16 or 50 of 100. For 1 and 2 colours
            // no lower bound is set.
            EXPECT_GE(distinct.size(), size_t(maxColors) / 2);
        }
    }
    std::vector<Rgba> pal;
    // The colour count must lie in 1 to 256, and an image that was never created has nothing to
    // quantise.
    EXPECT_FALSE(imaging::OctreeQuantize(photo, 0, 7, pal));
    EXPECT_FALSE(imaging::OctreeQuantize(photo, 257, 7, pal));
    Image empty;
    EXPECT_FALSE(imaging::OctreeQuantize(empty, 256, 7, pal));
}
