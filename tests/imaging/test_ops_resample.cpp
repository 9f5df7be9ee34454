// SPDX-License-Identifier: GPL-3.0-or-later
// Resampling and canvas expansion, checked against ImageMagick where it applies.
#include "imaging/image.h"
#include "support/testsupport.h"
#include "test_ops_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using imaging::Image;
using imaging::Rgba;
using testsupport::Psnr;
using testsupport::ToRgba;

namespace {

// Pairs a method number of Resample with the ImageMagick options that should give the same kernel.
// Methods 1 and 7 have no entry: 1 is compared with -sample, and 7 is tested as an unknown number.
struct MagickFilter {
    int method;
    const char* args;
};

const MagickFilter kFilters[] = {
    {2, "-filter Triangle"},
    {3, "-filter Spline"},
    {4, "-filter Cubic -define filter:b=0 -define filter:c=1"},
    {5, "-filter Catrom"},
    {6, "-filter Lanczos -define filter:lobes=6"},
    {8, "-filter Hermite"},
    {9, "-filter Lanczos -define filter:lobes=3"},
};

// Odd squares get index 1 or its colour (250, 5, 90), even squares index 0 or (10, 200, 30), so
// the board looks the same at each depth. Depths of 8 and below are written one byte per pixel, 1
// bit included. A failed assertion in here returns from the helper but does not stop the calling
// test.
void MakeCheckerboard(Image& image, int size, int bpp) {
    ASSERT_TRUE(image.Create(size, size, bpp));
    if (bpp <= 8) image.SetPalette({Rgba{10, 200, 30, 255}, Rgba{250, 5, 90, 255}});
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            bool on = (x + y) % 2 == 1;
            if (bpp == 24) {
                uint8_t* p = image.Row(y) + 3 * x;
                p[0] = on ? 250 : 10, p[1] = on ? 5 : 200, p[2] = on ? 90 : 30;
            } else {
                image.Row(y)[x] = on ? 1 : 0;
            }
        }
}

} // namespace

TEST(Resample, FiltersAgreeWithImageMagick) {
    testsupport::TempDir dir;
    Image photo;
    testsupport::MakePhoto(photo, 640, 480);
    // A whole-number reduction by 4, a reduction by about 1.37 and an enlargement by about 1.72,
    // so kernels are tried both stretched and at their natural width.
    const struct {
        int w, h;
    } sizes[] = {{160, 120}, {467, 350}, {1100, 830}};
    for (const auto& f : kFilters) {
        for (const auto& s : sizes) {
            std::string what = std::string(f.args) + " to " + std::to_string(s.w) + "x" + std::to_string(s.h);
            Image ours;
            ASSERT_TRUE(ours.CopyFrom(photo));
            ASSERT_TRUE(ours.Resample(s.w, s.h, f.method)) << what;
            ASSERT_EQ(ours.Width(), s.w);
            ASSERT_EQ(ours.Height(), s.h);
            EXPECT_EQ(ours.Bpp(), 24);
            // The trailing "!" makes ImageMagick take the size literally. Without it the aspect
            // ratio would win, and 640x480 fitted into 1100x830 would come out as 1100x825, which
            // can't be compared pixel by pixel.
            auto theirs = opstest::Magick(photo, std::string(f.args) + " -resize " + std::to_string(s.w) + "x" +
                                                     std::to_string(s.h) + "!",
                                          dir);
            ASSERT_TRUE(theirs.Valid()) << "ImageMagick failed: " << what;
            // A PSNR floor and not equality, since the two programs may round intermediate values
            // differently.
            EXPECT_GE(Psnr(ToRgba(ours), theirs), 45.0) << what;
        }
    }
}

TEST(Resample, UnknownMethodIsBilinear) {
    Image a, b;
    testsupport::MakePhoto(a, 200, 150);
    ASSERT_TRUE(b.CopyFrom(a));
    ASSERT_TRUE(a.Resample(77, 51, 2));
    // Method 7 stands for a number without a filter of its own. It must give the same bytes as
    // method 2, not just a similar picture.
    ASSERT_TRUE(b.Resample(77, 51, 7));
    EXPECT_EQ(a.Pixels(), b.Pixels());
}

TEST(Resample, TwoBandsJoinWithoutSeam) {
    // Output of a megapixel or more is made by two threads; every row, the ones around the
    // split included, must match ImageMagick as closely as the rest. One case enlarges, one
    // shrinks (the two orders of the passes).
    testsupport::TempDir dir;
    // The outputs hold 1,313,000 and 1,125,000 pixels, both past the size at which the work is
    // split. Shrinking either below a million would leave the seam untested.
    const struct {
        int srcW, srcH, w, h;
    } cases[] = {{900, 700, 1300, 1010}, {2000, 1500, 1250, 900}};
    for (const auto& c : cases) {
        Image photo;
        testsupport::MakePhoto(photo, c.srcW, c.srcH);
        Image ours;
        ASSERT_TRUE(ours.CopyFrom(photo));
        ASSERT_TRUE(ours.Resample(c.w, c.h, 5));
        auto theirs = opstest::Magick(photo, "-filter Catrom -resize " + std::to_string(c.w) + "x" +
                                                 std::to_string(c.h) + "!",
                                      dir);
        ASSERT_TRUE(theirs.Valid());
        auto mine = ToRgba(ours);
        // The worst row is tracked because one bad row among about a thousand would hardly move
        // the PSNR of the whole picture.
        double worst = 1e9;
        int worstRow = -1;
        size_t rowBytes = size_t(c.w) * 4;
        for (int y = 0; y < c.h; ++y) {
            // Each row is wrapped as a picture one pixel high so that Psnr can be used on it. Rows
            // are taken at four bytes per pixel: for a width of 1300, row 2 starts at byte 10400.
            testsupport::RgbaPixels a, b;
            a.width = b.width = c.w;
            a.height = b.height = 1;
            size_t off = size_t(y) * rowBytes;
            a.data.assign(mine.data.begin() + long(off), mine.data.begin() + long(off + rowBytes));
            b.data.assign(theirs.data.begin() + long(off), theirs.data.begin() + long(off + rowBytes));
            double p = Psnr(a, b);
            if (p < worst) worst = p, worstRow = y;
        }
        EXPECT_GE(worst, 45.0) << c.w << "x" << c.h << " row " << worstRow;
    }
}

TEST(Resample, FlatColourStaysFlatAtExtremeRatios) {
    // weights are normalised after cutting the kernel at the borders, so a flat picture stays
    // flat whatever the ratio, one pixel wide or tall included
    const struct {
        int srcW, srcH, w, h;
    } cases[] = {{1, 1, 7, 5}, {5000, 1, 3, 1}, {20, 20000, 20, 3}, {3, 2, 1000, 1}, {2, 2, 1, 1}};
    for (const auto& c : cases) {
        // Each size is run with each method on a fresh image, since Resample replaces the picture
        // in place.
        for (int method : {1, 2, 3, 4, 5, 6, 8}) {
            Image image;
            ASSERT_TRUE(image.Create(c.srcW, c.srcH, 24));
            // Walking the buffer in steps of three relies on rows being packed without padding.
            for (size_t i = 0; i < image.Pixels().size(); i += 3)
                image.Pixels()[i] = 200, image.Pixels()[i + 1] = 17, image.Pixels()[i + 2] = 255;
            ASSERT_TRUE(image.Resample(c.w, c.h, method)) << method;
            ASSERT_EQ(image.Width(), c.w);
            ASSERT_EQ(image.Height(), c.h);
            for (size_t i = 0; i < image.Pixels().size(); i += 3) {
                // Equality is demanded, with no tolerance: weights adding up to 0.99 would already
                // turn 200 into 198.
                ASSERT_EQ(image.Pixels()[i], 200) << method << " " << c.srcW << "x" << c.srcH;
                ASSERT_EQ(image.Pixels()[i + 1], 17);
                ASSERT_EQ(image.Pixels()[i + 2], 255);
            }
        }
    }
}

TEST(Resample, NearestReplicatesPixelsExactly) {
    for (int bpp : {24, 8, 1}) {
        Image board;
        MakeCheckerboard(board, 16, bpp);
        Image big;
        ASSERT_TRUE(big.CopyFrom(board));
        ASSERT_TRUE(big.Resample(64, 64, imaging::kResampleNearest));
        ASSERT_EQ(big.Width(), 64);
        EXPECT_EQ(big.Bpp(), bpp);
        int wrong = 0;
        // Both sides grow by exactly 4, so output pixel 7 must come from source pixel 7 / 4 = 1.
        // Mismatches are counted so that a failure prints one line per depth and not thousands.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (big.GetPixelColor(x, y) != board.GetPixelColor(x / 4, y / 4)) ++wrong;
        EXPECT_EQ(wrong, 0) << "bpp " << bpp;
        if (bpp <= 8) {
            // Nearest copies indices, so the palette has to come through unchanged.
            EXPECT_EQ(big.Palette(), board.Palette());
        }
    }
}

TEST(Resample, NearestAgreesWithImageMagickSample) {
    testsupport::TempDir dir;
    Image photo;
    testsupport::MakePhoto(photo, 97, 61);
    // One size shrinks, one enlarges, and 97x30 keeps the source width so that only the rows are
    // sampled.
    for (auto size : {std::pair{40, 25}, std::pair{300, 200}, std::pair{97, 30}}) {
        Image ours;
        ASSERT_TRUE(ours.CopyFrom(photo));
        ASSERT_TRUE(ours.Resample(size.first, size.second, 1));
        auto theirs = opstest::Magick(
            photo, "-sample " + std::to_string(size.first) + "x" + std::to_string(size.second) + "!", dir);
        ASSERT_TRUE(theirs.Valid());
        // Sampling mixes no pixels, so there is no rounding to allow for. One differing pixel
        // means a source position was chosen differently.
        EXPECT_EQ(testsupport::CountDifferentPixels(ToRgba(ours), theirs), 0u) << size.first << "x" << size.second;
    }
}

TEST(Resample, SameSizeChangesNothing) {
    Image photo;
    testsupport::MakePhoto(photo, 123, 45);
    photo.AlphaCreate();
    // A single odd value in the plane shows whether the alpha was rebuilt or filtered and not left
    // alone.
    photo.AlphaRow(3)[7] = 99;
    std::vector<uint8_t> before = photo.Pixels(), alphaBefore = photo.Alpha();
    // The same photo is used for all methods, without a fresh copy, so damage done by one of them
    // would also show in the later checks.
    for (int method : {1, 2, 3, 4, 5, 6, 8}) {
        EXPECT_TRUE(photo.Resample(123, 45, method)) << method;
        EXPECT_EQ(photo.Pixels(), before) << method;
        EXPECT_EQ(photo.Alpha(), alphaBefore) << method;
    }
}

TEST(Resample, ZeroOrNegativeSizeFailsAndLeavesImage) {
    Image photo;
    testsupport::MakePhoto(photo, 50, 40);
    std::vector<uint8_t> before = photo.Pixels();
    // Each side is tried at zero and below zero while the other is valid, so a check on one side
    // alone does not pass.
    const std::pair<int, int> sizes[] = {{0, 10}, {10, 0}, {0, 0}, {-5, 20}, {20, -1}};
    for (auto [w, h] : sizes) {
        EXPECT_FALSE(photo.Resample(w, h, 2)) << w << "x" << h;
        EXPECT_FALSE(photo.LastError().empty());
        EXPECT_EQ(photo.Width(), 50);
        EXPECT_EQ(photo.Height(), 40);
        EXPECT_EQ(photo.Pixels(), before);
    }
}

TEST(Resample, AbortFromRowHookStopsAndLeavesImage) {
    // one case runs on a single thread, the other is large enough for two bands
    const struct {
        int srcW, srcH, w, h;
    } cases[] = {{300, 200, 150, 400}, {1600, 1200, 1200, 1000}};
    for (const auto& c : cases) {
        for (int method : {1, 2}) {
            Image photo;
            testsupport::MakePhoto(photo, c.srcW, c.srcH);
            std::vector<uint8_t> before = photo.Pixels();
            // With an interval of 1 the hook is called for each row, which makes the exact call
            // count below meaningful.
            photo.SetRowInterval(1);
            int calls = 0, callsAfterAbort = 0;
            photo.SetRowHook([&](int row, int rows) {
                // The hook's second argument is the number of output rows, here 400 or 1000, not
                // the number of source rows.
                EXPECT_EQ(rows, c.h);
                // Aborted is read before the flag is set, so the twentieth call does not count
                // itself; a higher count means that a row was reported after the abort.
                if (photo.Aborted()) ++callsAfterAbort;
                if (++calls == 20) photo.SetAbort(true);
            });
            EXPECT_FALSE(photo.Resample(c.w, c.h, method));
            // Exactly 20 calls also in the large case, 1200x1000 or 1.2 million pixels: neither
            // band may report another row once the flag is set.
            EXPECT_EQ(calls, 20) << "method " << method;
            EXPECT_EQ(callsAfterAbort, 0);
            // The source size and pixels must survive, so the result may replace them only after
            // the last row is done.
            EXPECT_EQ(photo.Width(), c.srcW);
            EXPECT_EQ(photo.Pixels(), before);
        }
    }
}

TEST(Resample, RowHookSeesEveryOutputRowInOrder) {
    // The second size gives 1.1 million pixels, enough for two bands, yet the rows must still
    // arrive as 0, 1, 2 and so on.
    for (auto size : {std::pair{90, 70}, std::pair{1100, 1000}}) {
        Image photo;
        testsupport::MakePhoto(photo, 400, 300);
        photo.SetRowInterval(1);
        std::vector<int> rows;
        // The vector is filled without a lock, so hook calls must not overlap even when two
        // threads do the work.
        photo.SetRowHook([&](int row, int) { rows.push_back(row); });
        ASSERT_TRUE(photo.Resample(size.first, size.second, 3));
        // The count is asserted first, which stops the test before the loop could read past the
        // end of the vector.
        ASSERT_EQ(int(rows.size()), size.second);
        for (int i = 0; i < size.second; ++i) ASSERT_EQ(rows[size_t(i)], i);
    }
}

TEST(Resample, PaletteImageStaysPaletteImage) {
    testsupport::TempDir dir;
    Image photo;
    testsupport::MakePhoto(photo, 320, 240);
    std::vector<Rgba> palette;
    ASSERT_TRUE(imaging::OctreeQuantize(photo, 64, 7, palette));
    Image indexed;
    ASSERT_TRUE(indexed.CopyFrom(photo));
    ASSERT_TRUE(indexed.DecreaseBpp8(palette));

    for (int method : {1, 2, 5}) {
        Image small;
        ASSERT_TRUE(small.CopyFrom(indexed));
        ASSERT_TRUE(small.Resample(100, 75, method));
        EXPECT_EQ(small.Bpp(), 8);
        EXPECT_EQ(small.Palette(), indexed.Palette());
        // The expected source index is the one under the centre of the output pixel, in whole
        // numbers: x = 0 gives 320 / 200 = 1 and x = 99 gives 199 * 320 / 200 = 318, both inside
        // the 320 columns.
        if (method == 1) {
            // nearest copies indices
            for (int y = 0; y < 75; ++y)
                for (int x = 0; x < 100; ++x)
                    ASSERT_EQ(small.Row(y)[x], indexed.Row((2 * y + 1) * 240 / 150)[(2 * x + 1) * 320 / 200]);
        } else {
            // smooth methods work on the colours: close to ImageMagick on the colour picture
            auto theirs = opstest::Magick(indexed, method == 2 ? "-filter Triangle -resize 100x75!"
                                                               : "-filter Catrom -resize 100x75!",
                                          dir);
            ASSERT_TRUE(theirs.Valid());
            // The bound is lower than the 45 dB used for true colour because each filtered colour
            // is mapped back to one of 64 palette entries, while ImageMagick's output keeps the
            // blend.
            EXPECT_GE(Psnr(ToRgba(small), theirs), 30.0) << method;
        }
    }
}

TEST(Resample, GrayImageFilteredAsGrayLevels) {
    testsupport::TempDir dir;
    Image gray;
    ASSERT_TRUE(gray.Create(200, 150, 8));
    // No palette is set: an 8-bit image must come out of Create as a gray scale already, so that
    // an index equals its level.
    ASSERT_TRUE(gray.IsGrayScale());
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) gray.Row(y)[x] = uint8_t((x * 3 + y * 5 + (x / 20 % 2) * 90) % 256);
    Image ours;
    ASSERT_TRUE(ours.CopyFrom(gray));
    ASSERT_TRUE(ours.Resample(73, 61, 2));
    EXPECT_EQ(ours.Bpp(), 8);
    EXPECT_TRUE(ours.IsGrayScale());
    auto theirs = opstest::Magick(gray, "-filter Triangle -resize 73x61!", dir);
    ASSERT_TRUE(theirs.Valid());
    EXPECT_GE(Psnr(ToRgba(ours), theirs), 35.0);
}

TEST(Resample, TransparentIndexSurvives) {
    Image image;
    ASSERT_TRUE(image.Create(40, 40, 8));
    std::vector<Rgba> pal(256, Rgba{0, 0, 0, 255});
    pal[0] = Rgba{255, 255, 255, 0}; // transparent
    pal[1] = Rgba{200, 0, 0, 255};
    // A decoy: a search that skips transparent entries would turn the white of entry 0 into this
    // one, which is only 5 away in each channel. It must not appear at the border of the two
    // areas.
    pal[2] = Rgba{250, 250, 250, 255};
    image.SetPalette(pal);
    // The halves meet at column 20, which is the boundary between output columns 9 and 10 after
    // halving. Columns 0 and 19 are thus far from any mixing.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) image.Row(y)[x] = x < 20 ? 0 : 1;
    ASSERT_TRUE(image.Resample(20, 20, 2));
    for (int y = 0; y < 20; ++y) {
        EXPECT_EQ(image.Row(y)[0], 0) << y;  // inside the transparent area
        EXPECT_EQ(image.Row(y)[19], 1) << y; // inside the red area
        for (int x = 0; x < 20; ++x) EXPECT_NE(image.Row(y)[x], 2); // never the near-white opaque entry
    }
}

TEST(Resample, AlphaPlaneResampledToo) {
    for (int method : {1, 2, 6}) {
        Image image;
        testsupport::MakePhoto(image, 120, 80);
        image.AlphaCreate();
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 60; ++x) image.AlphaRow(y)[x] = 0;
        ASSERT_TRUE(image.Resample(30, 20, method));
        ASSERT_TRUE(image.HasAlpha());
        ASSERT_EQ(image.Alpha().size(), 600u);
        for (int y = 0; y < 20; ++y) {
            // columns further than the kernel's reach from the edge (Lanczos reaches 24)
            EXPECT_EQ(image.AlphaRow(y)[0], 0);
            // Column 2 has its centre at source x = 2.5 * 4 = 10, which is 50 from the edge and
            // beyond the kernel's reach, so ringing can't disturb the 0. Column 27 mirrors it.
            EXPECT_EQ(image.AlphaRow(y)[2], 0);
            EXPECT_EQ(image.AlphaRow(y)[27], 255);
            EXPECT_EQ(image.AlphaRow(y)[29], 255);
            if (method != 1) { // the edge is smoothed
                // The centres of columns 14 and 15 lie at 58 and 62, two pixels from the edge, so
                // a kernel stretched by the factor of 4 takes in both sides.
                EXPECT_GT(image.AlphaRow(y)[15], 0);
                EXPECT_LT(image.AlphaRow(y)[14], 255);
            }
        }
    }
}

TEST(Resample, TooLargeFailsCleanly) {
    Image photo;
    testsupport::MakePhoto(photo, 20, 20);
    // One very long side but just 20 million pixels in all; the next size has 40 billion, more
    // than a 32-bit integer can count. Both must be refused with the picture kept.
    EXPECT_FALSE(photo.Resample(2'000'000, 10, 2));
    EXPECT_FALSE(photo.Resample(200'000, 200'000, 2));
    EXPECT_EQ(photo.Width(), 20);
}

TEST(Expand, CentresWithOddSpareRightAndBottom) {
    Image image;
    testsupport::MakePhoto(image, 5, 3);
    image.AlphaCreate();
    image.AlphaRow(1)[2] = 7;
    Image original;
    ASSERT_TRUE(original.CopyFrom(image));
    const Rgba fill{1, 2, 3, 255};
    ASSERT_TRUE(image.Expand(10, 8, fill));
    ASSERT_EQ(image.Width(), 10);
    ASSERT_EQ(image.Height(), 8);
    // (10 - 5) / 2 = 2 columns left, 3 right; (8 - 3) / 2 = 2 rows above, 3 below
    for (int row = 0; row < 8; ++row) {
        for (int x = 0; x < 10; ++x) {
            bool inside = x >= 2 && x < 7 && row >= 2 && row < 5;
            // GetPixelColor counts y from the bottom while the loop counts rows from the top,
            // hence 7 - row. Row 2 becomes y = 5 and must show y = 2 of the original, its top row.
            Rgba got = image.GetPixelColor(x, 7 - row);
            if (inside) {
                EXPECT_EQ(got, original.GetPixelColor(x - 2, 2 - (row - 2))) << x << "," << row;
            } else {
                EXPECT_EQ(got, fill) << x << "," << row; // alpha 255 in the new area
            }
        }
    }
    // AlphaRow counts from the top, unlike GetPixelColor: the marked value moves from row 1,
    // column 2 to row 1 + 2 = 3, column 2 + 2 = 4.
    EXPECT_EQ(image.AlphaRow(3)[4], 7);
}

TEST(Expand, PaletteImageTakesNearestEntry) {
    Image image;
    ASSERT_TRUE(image.Create(3, 3, 4));
    std::vector<Rgba> pal(16, Rgba{0, 0, 0, 255});
    // Entry 5 is at squared distance 25 + 25 + 225 = 275 from white. Entry 6 is at 0 but
    // transparent, so the fill has to take 5.
    pal[5] = Rgba{250, 250, 240, 255};
    pal[6] = Rgba{255, 255, 255, 0}; // transparent white must not be chosen for white
    image.SetPalette(pal);
    ASSERT_TRUE(image.Expand(6, 4, Rgba{255, 255, 255, 255}));
    EXPECT_EQ(image.Bpp(), 4);
    EXPECT_EQ(image.Row(0)[0], 5);
    // With no spare row above, the one added row is at the bottom, row 3, and column 5 is one of
    // the two added on the right.
    EXPECT_EQ(image.Row(3)[5], 5);
    EXPECT_EQ(image.Row(1)[1], 0); // (6-3)/2 = 1 left, (4-3)/2 = 0 top
    EXPECT_EQ(image.Row(0)[1], 0);
}

TEST(Expand, SmallerCanvasFails) {
    Image image;
    testsupport::MakePhoto(image, 30, 20);
    std::vector<uint8_t> before = image.Pixels();
    // The first two sizes are large enough on one side and a single pixel short on the other, so
    // both sides must be checked separately.
    for (auto [w, h] : {std::pair{29, 40}, std::pair{40, 19}, std::pair{0, 0}}) {
        EXPECT_FALSE(image.Expand(w, h, Rgba{}));
        EXPECT_EQ(image.Width(), 30);
        EXPECT_EQ(image.Pixels(), before);
    }
    // The current size is the smallest canvas allowed. It succeeds and changes nothing.
    EXPECT_TRUE(image.Expand(30, 20, Rgba{}));
    EXPECT_EQ(image.Pixels(), before);
}
