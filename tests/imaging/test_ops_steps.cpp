// SPDX-License-Identifier: GPL-3.0-or-later
// The chained steps' operations on our own images, where a batch cannot reach: a refused or
// cancelled operation leaves the picture as it was, the unsharp mask's rows split between
// threads give the rows of one thread, and a gray ramp with transparency keeps it through the
// level maps.
#include "imaging/limits.h"
#include "imaging/ops/geometry.h"
#include "imaging/ops/tone.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <functional>

using imaging::Image;
using imaging::Rgba;
namespace ops = imaging::ops;

namespace {

void Photo(Image& image, int w, int h, bool alpha) {
    testsupport::MakePhoto(image, w, h);
    if (!alpha) return;
    image.AlphaCreate();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.AlphaRow(y)[x] = uint8_t((x * 7 + y * 3) & 0xFF);
}

bool Same(const Image& a, const Image& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() && a.Bpp() == b.Bpp() && a.Pixels() == b.Pixels() &&
           a.Alpha() == b.Alpha() && a.Palette() == b.Palette();
}

} // namespace

// Sizes past the kit's limits are refused before anything is allocated, and a Cancel stops an
// operation: either way the picture is the one it was.
TEST(StepOps, RefusedOrCancelledOperationsLeaveThePicture) {
    const struct {
        const char* what;
        std::function<bool(Image&)> run;
        bool cancels; ///< it reports rows, so a Cancel stops it
    } cases[] = {
        {"place past the limit",
         [](Image& i) {
             return ops::Place(i, 1000000, 1000000, 0, 0, Rgba{1, 2, 3, 255});
         },
         false},
        {"clear place past the limit", [](Image& i) { return ops::Place(i, 1000000, 1000000, 0, 0, Rgba{}); }, false},
        {"crop outside", [](Image& i) { return ops::Crop(i, 60, 0, 5, 5); }, false},
        {"crop of nothing", [](Image& i) { return ops::Crop(i, 0, 0, 0, 5); }, false},
        {"unsharp without a sigma", [](Image& i) { return ops::Unsharp(i, 0, 1, 0); }, false},
        {"cancelled place",
         [](Image& i) {
             return ops::Place(i, 80, 60, 3, 3, Rgba{1, 2, 3, 255});
         },
         true},
        {"cancelled turn", [](Image& i) { return ops::Turn(i, 30, Rgba{}, {.sourceParity = true}); }, true},
        {"cancelled unsharp", [](Image& i) { return ops::Unsharp(i, 1, 1, 0, 2); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Image image, before;
        Photo(image, 64, 48, true);
        ASSERT_TRUE(before.CopyFrom(image));
        if (c.cancels) image.SetAbort(true);
        EXPECT_FALSE(c.run(image));
        EXPECT_FALSE(image.LastError().empty());
        EXPECT_TRUE(Same(image, before));
    }
}

// A large picture's rows are sharpened in bands on several threads: the bands meet without a
// seam, row for row what one thread makes.
TEST(StepOps, UnsharpBandsOnThreadsGiveTheRowsOfOne) {
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "alpha" : "opaque");
        Image one, many;
        Photo(one, 700, 420, alpha);
        ASSERT_TRUE(many.CopyFrom(one));
        ASSERT_TRUE(ops::Unsharp(one, 2.5, 1.2, 0.01, 1));
        ASSERT_TRUE(ops::Unsharp(many, 2.5, 1.2, 0.01, 3));
        EXPECT_TRUE(Same(one, many));
        EXPECT_EQ(testsupport::CountDifferentPixels(testsupport::ToRgba(one), testsupport::ToRgba(many)), 0u);
    }
}

// A gray ramp's levels are its indices, mapped in place; a ramp with a transparent level is
// mapped by its entries, so that the transparent pixels stay the transparent ones.
TEST(StepOps, GrayRampsKeepTheirTransparency) {
    for (bool transparent : {false, true}) {
        SCOPED_TRACE(transparent ? "with a transparent level" : "opaque");
        Image image;
        ASSERT_TRUE(image.Create(16, 16, 8));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                image.Row(y)[x] = uint8_t(y * 16 + x);
        if (transparent) image.Palette()[40].a = 0;
        ASSERT_TRUE(ops::MapLevels(image, ops::GammaMap(2.0)));
        const ops::LevelMap map = ops::GammaMap(2.0);
        for (int v = 0; v < 256; ++v) {
            const Rgba c = image.GetPixelColor(v % 16, 15 - v / 16);
            EXPECT_EQ(c.r, map[size_t(v)]) << v;
            EXPECT_EQ(c.a, transparent && v == 40 ? 0 : 255) << v;
        }
    }
}
