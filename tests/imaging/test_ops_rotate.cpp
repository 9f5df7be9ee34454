// SPDX-License-Identifier: GPL-3.0-or-later
// Rotation: exact quarter turns, the enlarged canvas, keeping the size, fill and cancelling.
#include "imaging/image.h"
#include "support/testsupport.h"
#include "test_ops_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using imaging::Image;
using imaging::Rgba;
using testsupport::CountDifferentPixels;
using testsupport::ToRgba;

namespace {

// GetPixelColor counts y from the bottom, so it is flipped here to let the tests speak of rows
// from the top: with height 480, row 0 reads y = 479.
Rgba AtTop(const Image& image, int x, int rowFromTop) {
    return image.GetPixelColor(x, image.Height() - 1 - rowFromTop);
}

// Gives an 8-bit image with a 32-entry palette; a test below replaces the last entry, 31, and
// depends on that size. The octree must run first, while the image still has its full colours.
void MakeIndexed(Image& image, int w, int h) {
    testsupport::MakePhoto(image, w, h);
    std::vector<Rgba> pal;
    ASSERT_TRUE(imaging::OctreeQuantize(image, 32, 7, pal));
    ASSERT_TRUE(image.DecreaseBpp8(pal));
}

} // namespace

TEST(Rotate, QuarterTurnsComeBackExactly) {
    // Step times count is a multiple of 360 in each case, for example 450 * 4 = 1800, five full
    // turns, so the picture must return to its start.
    const struct {
        double step;
        int count;
    } turns[] = {{90, 4}, {-90, 4}, {180, 2}, {270, 4}, {-180, 2}, {450, 4}};
    for (int bpp : {24, 8}) {
        for (const auto& t : turns) {
            Image image;
            if (bpp == 24) {
                testsupport::MakePhoto(image, 37, 23);
                image.AlphaCreate();
                image.AlphaRow(5)[9] = 17;
            } else {
                MakeIndexed(image, 37, 23);
            }
            Image original;
            ASSERT_TRUE(original.CopyFrom(image));
            for (int i = 0; i < t.count; ++i) {
                // The fill is a transparent magenta, which would show up in the final comparison
                // if a turn left any pixel uncovered.
                ASSERT_TRUE(image.Rotate(t.step, Rgba{255, 0, 255, 0}, false));
                // After an odd number of quarter turns the sides are swapped. fmod(450, 180) = 90
                // marks a quarter turn, while 180 gives 0 and keeps the width at 37 throughout.
                bool quarter = std::fmod(std::fabs(t.step), 180.0) != 0 && i % 2 == 0;
                EXPECT_EQ(image.Width(), quarter ? 23 : 37) << t.step << " step " << i;
            }
            EXPECT_EQ(image.Pixels(), original.Pixels()) << t.step << " bpp " << bpp;
            EXPECT_EQ(image.Alpha(), original.Alpha());
            EXPECT_EQ(image.Palette(), original.Palette());
        }
    }
}

TEST(Rotate, PositiveAnglesTurnClockwise) {
    Image strip;
    ASSERT_TRUE(strip.Create(3, 1, 24));
    uint8_t* p = strip.Row(0);
    // Pixels are three bytes in red, green, blue order, so offsets 0, 4 and 8 are the red of the
    // first, the green of the second and the blue of the third.
    p[0] = 255, p[4] = 255, p[8] = 255; // red, green, blue from left to right
    ASSERT_TRUE(strip.Rotate(90, Rgba{}, false));
    ASSERT_EQ(strip.Width(), 1);
    ASSERT_EQ(strip.Height(), 3);
    EXPECT_EQ(AtTop(strip, 0, 0), (Rgba{255, 0, 0, 255})); // the left end is now on top
    EXPECT_EQ(AtTop(strip, 0, 2), (Rgba{0, 0, 255, 255}));
}

TEST(Rotate, QuarterAndHalfTurnsMatchImageMagick) {
    testsupport::TempDir dir;
    Image photo;
    testsupport::MakePhoto(photo, 640, 480);
    // ImageMagick's positive angles turn clockwise, as ours do
    const struct {
        double ours;
        const char* magick;
        int w, h;
    } cases[] = {{90, "-rotate 90", 480, 640},
                 {-90, "-rotate -90", 480, 640},
                 {180, "-rotate 180", 640, 480},
                 {-270, "-rotate 90", 480, 640},
                 {90.01, "-rotate 90", 480, 640}, // the far corner moves 0.14 px: still exact
                 {359.99, "-rotate 0", 640, 480}};
    for (const auto& c : cases) {
        Image ours;
        ASSERT_TRUE(ours.CopyFrom(photo));
        ASSERT_TRUE(ours.Rotate(c.ours, Rgba{255, 255, 255, 0}, false));
        EXPECT_EQ(ours.Width(), c.w) << c.ours;
        EXPECT_EQ(ours.Height(), c.h) << c.ours;
        auto theirs = opstest::Magick(photo, c.magick, dir);
        ASSERT_TRUE(theirs.Valid());
        // Equality is possible because these turns move whole pixels. Interpolating at 90.01 or
        // 359.99 degrees would blur the photo slightly and fail here.
        EXPECT_EQ(CountDifferentPixels(ToRgba(ours), theirs), 0u) << c.ours;
    }
}

TEST(Rotate, NoTurnLeavesImage) {
    // 0.001 degrees moves a corner by about 0.014 pixels across the 800-pixel diagonal, so it must
    // count as no turn, like the whole turns 360 and -720.
    for (double angle : {0.0, 360.0, -720.0, 0.001, -0.001}) {
        Image photo;
        testsupport::MakePhoto(photo, 640, 480);
        auto before = photo.Pixels();
        ASSERT_TRUE(photo.Rotate(angle, Rgba{}, false));
        EXPECT_EQ(photo.Width(), 640);
        EXPECT_EQ(photo.Pixels(), before) << angle;
    }
}

TEST(Rotate, AnyAngleEnlargesCanvasToBoundingBox) {
    const struct {
        double angle;
        int w, h;
    } cases[] = {
        // floor(640 cos 30 + 480 sin 30 + 0.5) = floor(794.76) and floor(320 + 415.69 + 0.5)
        {30, 794, 736},
        {-30, 794, 736},
        {45, 792, 792}, // (640 + 480) / sqrt(2) = 791.96
        {90.05, 481, 640}, // 480.56 + 0.5 -> 481; 640.42 + 0.5 -> 640
        {150, 794, 736},
    };
    const Rgba fill{0, 0, 255, 0};
    for (const auto& c : cases) {
        Image photo;
        testsupport::MakePhoto(photo, 640, 480);
        ASSERT_TRUE(photo.Rotate(c.angle, fill, false));
        EXPECT_EQ(photo.Width(), c.w) << c.angle;
        EXPECT_EQ(photo.Height(), c.h) << c.angle;
        // Near a right angle the corners are hardly uncovered, so 90.05 is left out of the corner
        // check. The outer fabs is needed because fmod keeps the sign of -30.
        if (std::fabs(std::fmod(c.angle, 90.0)) > 1) {
            // The fill is given with alpha 0 but read back as 255: without an alpha plane a 24-bit
            // pixel counts as opaque.
            for (auto [x, y] : {std::pair{0, 0}, std::pair{c.w - 1, 0}, std::pair{0, c.h - 1}, std::pair{c.w - 1, c.h - 1}})
                EXPECT_EQ(AtTop(photo, x, y), (Rgba{0, 0, 255, 255})) << c.angle << " corner " << x << "," << y;
        }
    }
}

TEST(Rotate, InterpolationAgreesWithImageMagickDistort) {
    // ImageMagick's affine distortion turns about the centre with pixel-centre sampling and
    // bilinear interpolation; away from the picture's edges the results must agree.
    testsupport::TempDir dir;
    Image photo;
    testsupport::MakePhoto(photo, 320, 240);
    for (double angle : {30.0, -17.5, 90.0}) {
        Image ours;
        ASSERT_TRUE(ours.CopyFrom(photo));
        // The last argument keeps the canvas at 320x240, which gives both pictures the same centre
        // and lets pixels be compared by position.
        ASSERT_TRUE(ours.Rotate(angle, Rgba{0, 0, 0, 0}, true));
        ASSERT_EQ(ours.Width(), 320);
        ASSERT_EQ(ours.Height(), 240);
        char args[200];
        std::snprintf(args, sizeof args,
                      "-virtual-pixel black -interpolate Bilinear -filter Point -distort SRT %g", angle);
        auto theirs = opstest::Magick(photo, args, dir);
        ASSERT_TRUE(theirs.Valid());
        auto mine = ToRgba(ours);
        // compare the central disc, which the turned picture covers with margin at any angle
        testsupport::RgbaPixels a, b;
        // The chosen pixels are gathered into a picture one pixel wide, whose height is set to
        // their number afterwards, because Psnr needs matching dimensions and not a shape.
        a.width = b.width = 1;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                // Distances are taken from pixel centres, hence the 0.5. The radius of 110 stays
                // 10 pixels inside the shorter half side of 120.
                double dx = x + 0.5 - 160, dy = y + 0.5 - 120;
                if (dx * dx + dy * dy > 110.0 * 110.0) continue;
                size_t i = (size_t(y) * 320 + size_t(x)) * 4;
                a.data.insert(a.data.end(), mine.data.begin() + long(i), mine.data.begin() + long(i) + 4);
                b.data.insert(b.data.end(), theirs.data.begin() + long(i), theirs.data.begin() + long(i) + 4);
            }
        a.height = b.height = int(a.data.size() / 4);
        EXPECT_GE(testsupport::Psnr(a, b), 40.0) << angle;
    }
}

TEST(Rotate, KeepSizeInterpolatesQuarterTurnWithBands) {
    Image photo;
    testsupport::MakePhoto(photo, 640, 480);
    Image exact;
    ASSERT_TRUE(exact.CopyFrom(photo));
    ASSERT_TRUE(exact.Rotate(-90, Rgba{}, false));
    const Rgba fill{10, 250, 10, 0};
    ASSERT_TRUE(photo.Rotate(-90, fill, true));
    ASSERT_EQ(photo.Width(), 640);
    ASSERT_EQ(photo.Height(), 480);
    // the turned picture is 480 wide, centred: 80 columns of fill on each side
    for (int y = 0; y < 480; y += 7) {
        EXPECT_EQ(AtTop(photo, 0, y), (Rgba{10, 250, 10, 255}));
        // The picture covers columns 80 to 559. Columns 79 and 560 touch its edge and are passed
        // over, as interpolation may blend them with the fill.
        EXPECT_EQ(AtTop(photo, 78, y), (Rgba{10, 250, 10, 255}));
        EXPECT_EQ(AtTop(photo, 561, y), (Rgba{10, 250, 10, 255}));
        EXPECT_EQ(AtTop(photo, 639, y), (Rgba{10, 250, 10, 255}));
        // inside, the picture is the exact turn's, with its top and bottom 80 rows cut off
        for (int x = 90; x < 550; x += 11) {
            // The exact turn is 480x640, so its columns start 80 further left and its rows 80
            // higher: x = 90, y = 0 is compared with column 10, row 80.
            Rgba got = AtTop(photo, x, y), want = AtTop(exact, x - 80, y + 80);
            // The three channel differences together may reach 3, which leaves room for rounding
            // in the interpolation but not for a shift of the picture.
            EXPECT_LE(std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b), 3)
                << x << "," << y;
        }
    }
}

TEST(Rotate, KeepSizeKeepsSizeAtAnyAngle) {
    // The half turn is included because it fits the canvas as it is, and the sides are odd, so the
    // centre lies in the middle of a pixel.
    for (double angle : {30.0, 45.0, 180.0, -123.4}) {
        Image photo;
        testsupport::MakePhoto(photo, 201, 99);
        ASSERT_TRUE(photo.Rotate(angle, Rgba{1, 2, 3, 0}, true));
        EXPECT_EQ(photo.Width(), 201);
        EXPECT_EQ(photo.Height(), 99);
    }
}

TEST(Rotate, AlphaUncoveredIsTransparent) {
    Image photo;
    testsupport::MakePhoto(photo, 100, 60);
    photo.AlphaCreate();
    ASSERT_TRUE(photo.Rotate(30, Rgba{9, 9, 9, 0}, false));
    ASSERT_TRUE(photo.HasAlpha());
    // With an alpha plane the fill's own alpha of 0 is stored in the uncovered corner, unlike the
    // plain 24-bit case, where the fill reads back as opaque.
    EXPECT_EQ(photo.AlphaRow(0)[0], 0);
    EXPECT_EQ(photo.AlphaRow(photo.Height() / 2)[photo.Width() / 2], 255);
}

TEST(Rotate, PaletteImageKeepsPalette) {
    Image image;
    MakeIndexed(image, 120, 80);
    std::vector<Rgba> pal = image.Palette();
    // Entry 31 is made almost the fill colour, at squared distance 1 + 1 + 1 = 3. Pixels already
    // using that index change colour too, which does not matter for the checks.
    pal[31] = Rgba{1, 254, 1, 255};
    image.SetPalette(pal);
    ASSERT_TRUE(image.Rotate(20, Rgba{0, 255, 0, 0}, false));
    EXPECT_EQ(image.Bpp(), 8);
    EXPECT_EQ(image.Palette(), pal);
    EXPECT_EQ(image.Row(0)[0], 31); // the fill takes its nearest palette colour
}

TEST(Rotate, CancelStopsAndLeavesImage) {
    // 90 degrees takes the exact quarter turn and 33 needs interpolation; both have to call the
    // hook and obey the abort.
    for (double angle : {90.0, 33.0}) {
        Image photo;
        testsupport::MakePhoto(photo, 300, 200);
        auto before = photo.Pixels();
        photo.SetRowInterval(1);
        int calls = 0;
        photo.SetRowHook([&](int, int) {
            if (++calls == 5) photo.SetAbort(true);
        });
        EXPECT_FALSE(photo.Rotate(angle, Rgba{}, false));
        // No row may be reported after the fifth call, and the turned picture must not replace the
        // source, whose width would otherwise change.
        EXPECT_EQ(calls, 5);
        EXPECT_EQ(photo.Width(), 300);
        EXPECT_EQ(photo.Pixels(), before);
    }
}
