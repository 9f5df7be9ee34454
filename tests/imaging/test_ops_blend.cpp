// SPDX-License-Identifier: GPL-3.0-or-later
// Blending a layer onto an image: the weight formula, clipping and transparency.
#include "imaging/image.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

using imaging::Image;
using imaging::Rgba;

namespace {

// Writes a 24-bit picture with bytes in red, green, blue order, so c.a has no effect. A failed
// ASSERT_TRUE returns only from this helper; the calling test carries on.
void Fill(Image& image, int w, int h, Rgba c) {
    ASSERT_TRUE(image.Create(w, h, 24));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = image.Row(y) + 3 * x;
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
}

// GetPixelColor counts rows from the bottom, while Row and the Blend offsets count from the top.
// The flip lets the tests name rows from the top: in a picture 10 high, row 5 is read as y = 4.
Rgba At(const Image& image, int x, int rowFromTop) {
    return image.GetPixelColor(x, image.Height() - 1 - rowFromTop);
}

} // namespace

TEST(Blend, WeightsAgreeWithImageMagickAndNeverRoundUp) {
    // ImageMagick's blend of the same two colours is the truth within its rounding; ours
    // drops the fraction, so it is never above the exact value. Weights out of range clamp.
    const struct {
        // The mid weights give fractions that show rounding. At 178, red is (200*178 + 100*77)/255
        // = 169.8, so 169 is expected; at 127, the second case's green is 127.996 and must still
        // give 127.
        int weight;
        Rgba layer, image;
    } cases[] = {
        {255, {200, 10, 0, 255}, {100, 250, 255, 255}}, {0, {200, 10, 0, 255}, {100, 250, 255, 255}},
        {178, {200, 10, 0, 255}, {100, 250, 255, 255}}, {127, {255, 1, 0, 255}, {0, 254, 0, 255}},
        {1, {255, 255, 255, 255}, {0, 0, 0, 255}},     {254, {0, 0, 0, 255}, {255, 255, 255, 255}},
        {300, {9, 8, 7, 255}, {1, 2, 3, 255}},          {-5, {9, 8, 7, 255}, {1, 2, 3, 255}},
    };
    testsupport::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE("weight " + std::to_string(c.weight));
        Image image, layer;
        Fill(image, 4, 3, c.image);
        Fill(layer, 4, 3, c.layer);
        image.Blend(layer, 0, 0, c.weight);
        // Blend gets the raw weight, but the expected value needs the clamped one: 300 counts as
        // 255 and -5 as 0.
        const int w = std::clamp(c.weight, 0, 255);
        // The single quotes keep the shell from interpreting the parentheses.
        auto colour = [](Rgba v) {
            return "'rgb(" + std::to_string(v.r) + "," + std::to_string(v.g) + "," + std::to_string(v.b) + ")'";
        };
        const std::string out = dir.File("blend.png");
        // The image comes first as the backdrop and the layer second, so the percentage applies to
        // the layer: 127 becomes about 49.8. Error output is merged in, so a failed run explains
        // itself in the assertion below.
        auto r = testsupport::Run("convert -size 4x3 xc:" + colour(c.image) + " -size 4x3 xc:" + colour(c.layer) +
                                  " -compose blend -define compose:args=" + std::to_string(w * 100.0 / 255.0) +
                                  " -composite PNG24:" + testsupport::ShellQuote(out) + " 2>&1");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const testsupport::RgbaPixels magick = testsupport::DecodeWithPillow(out);
        ASSERT_TRUE(magick.Valid());
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const Rgba ours = At(image, x, y);
                // Decoded pixels are four bytes each in rows of four, so x = 1, y = 2 starts at
                // byte 36.
                const uint8_t* theirs = &magick.data[(size_t(y) * 4 + size_t(x)) * 4];
                for (auto [mine, truth, exact] :
                     {std::tuple{ours.r, theirs[0], (c.layer.r * w + c.image.r * (255 - w)) / 255.0},
                      std::tuple{ours.g, theirs[1], (c.layer.g * w + c.image.g * (255 - w)) / 255.0},
                      std::tuple{ours.b, theirs[2], (c.layer.b * w + c.image.b * (255 - w)) / 255.0}}) {
                    EXPECT_LE(std::abs(int(mine) - int(truth)), 1);
                    // This bound and the next bracket the result: for an exact 169.8, 170 fails
                    // here and 168 fails below. The 1e-9 absorbs floating-point error in the
                    // division.
                    EXPECT_LE(mine, exact + 1e-9) << "never rounded up";
                    EXPECT_GT(mine + 1, exact - 1e-9) << "the fraction dropped, nothing more";
                }
            }
    }
}

TEST(Blend, ClippedAtEveryEdge) {
    const struct {
        // In order: over the top left corner, over the bottom right corner, wholly off the left,
        // only the last row, wholly above, and over the left side while ending exactly at the
        // bottom (3 + 7 = 10).
        int x, y;
    } offsets[] = {{-3, -4}, {5, 6}, {-20, 0}, {0, 9}, {7, -9}, {-2, 3}};
    for (const auto& o : offsets) {
        Image image, layer;
        Fill(image, 8, 10, Rgba{1, 1, 1, 255});
        Fill(layer, 6, 7, Rgba{250, 250, 250, 255});
        image.Blend(layer, o.x, o.y, 255);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 8; ++x) {
                // The layer's far edges are exclusive: at offset (-3, -4) it covers columns 0 to 2
                // and rows 0 to 2.
                bool covered = x >= o.x && x < o.x + 6 && y >= o.y && y < o.y + 7;
                EXPECT_EQ(At(image, x, y).r, covered ? 250 : 1) << o.x << "," << o.y << " at " << x << "," << y;
            }
    }
}

TEST(Blend, LayerOffsetCountsFromTopLeft) {
    Image image, layer;
    Fill(image, 10, 10, Rgba{0, 0, 0, 255});
    ASSERT_TRUE(layer.Create(2, 2, 24));
    // Sets only the red byte of each pixel, giving 10, 20 in the top row and 30, 40 in the one
    // below.
    for (int i = 0; i < 4; ++i) layer.Row(i / 2)[(i % 2) * 3] = uint8_t(10 * (i + 1));
    image.Blend(layer, 3, 5, 255);
    // Byte 9 is the red of column 3, at three bytes per pixel.
    EXPECT_EQ(image.Row(5)[9], 10);  // layer row 0, column 0 -> image column 3, row 5 from top
    EXPECT_EQ(image.Row(5)[12], 20); // column 4
    EXPECT_EQ(image.Row(6)[9], 30);
    EXPECT_EQ(image.Row(6)[12], 40);
}

TEST(Blend, TransparentLayerPixelsLeaveImage) {
    // alpha plane: 0 leaves the image, 255 blends fully, 102 scales the weight to 255*102/255
    Image image, layer;
    Fill(image, 3, 1, Rgba{100, 100, 100, 255});
    image.AlphaCreate();
    // A value unlike the layer's 255 at this pixel, so a blend that wrote to the image's alpha
    // would show.
    image.AlphaRow(0)[1] = 42;
    Fill(layer, 3, 1, Rgba{200, 200, 200, 255});
    layer.AlphaCreate();
    layer.AlphaRow(0)[0] = 0;
    layer.AlphaRow(0)[1] = 255;
    layer.AlphaRow(0)[2] = 102;
    image.Blend(layer, 0, 0, 255);
    EXPECT_EQ(image.Row(0)[0], 100);
    EXPECT_EQ(image.Row(0)[3], 200);
    EXPECT_EQ(image.Row(0)[6], (200 * 102 + 100 * 153) / 255); // 140
    // the image's own alpha is untouched
    EXPECT_EQ(image.AlphaRow(0)[0], 255);
    EXPECT_EQ(image.AlphaRow(0)[1], 42);

    // palette transparency of the layer
    Image image2, mark;
    Fill(image2, 2, 1, Rgba{100, 100, 100, 255});
    ASSERT_TRUE(mark.Create(2, 1, 8));
    std::vector<Rgba> pal(256, Rgba{0, 0, 0, 255});
    // Index 0 is red but fully transparent, so any red in the result would mean the palette's
    // alpha was ignored.
    pal[0] = Rgba{255, 0, 0, 0};
    pal[1] = Rgba{0, 0, 255, 255};
    mark.SetPalette(pal);
    mark.Row(0)[0] = 0;
    mark.Row(0)[1] = 1;
    image2.Blend(mark, 0, 0, 255);
    EXPECT_EQ(At(image2, 0, 0), (Rgba{100, 100, 100, 255}));
    EXPECT_EQ(At(image2, 1, 0), (Rgba{0, 0, 255, 255}));
}

TEST(Blend, PaletteImageTakesNearestColour) {
    Image image, layer;
    ASSERT_TRUE(image.Create(2, 2, 8));
    std::vector<Rgba> pal(256, Rgba{0, 0, 0, 255});
    pal[1] = Rgba{120, 120, 120, 255};
    pal[2] = Rgba{255, 255, 255, 255};
    pal[3] = Rgba{128, 128, 128, 0}; // transparent index: never chosen for a blended colour
    image.SetPalette(pal);
    Fill(layer, 2, 2, Rgba{255, 255, 255, 255});
    // The transparent 128 grey is only 1 away from 127 while 120 is 7 away, so index 1 wins only
    // if transparent entries are skipped.
    image.Blend(layer, 0, 0, 127); // (255*127 + 0*128)/255 = 127 -> nearest opaque is 120
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(image.Row(y)[x], 1);
    EXPECT_EQ(image.Bpp(), 8);
    // At offset (1, 1) only the bottom right pixel is overlapped; it becomes white, index 2, and
    // the others keep index 1.
    image.Blend(layer, 1, 1, 255);
    EXPECT_EQ(image.Row(1)[1], 2);
    EXPECT_EQ(image.Row(0)[0], 1);
}

TEST(Blend, PaletteLayerOntoRgb) {
    Image image, layer;
    Fill(image, 3, 3, Rgba{0, 0, 0, 255});
    ASSERT_TRUE(layer.Create(3, 3, 1));
    layer.SetPalette({Rgba{0, 0, 0, 255}, Rgba{255, 255, 255, 255}});
    // Row holds one byte per pixel even at 1 bit per pixel, so this sets the centre pixel alone.
    layer.Row(1)[1] = 1;
    image.Blend(layer, 0, 0, 255);
    EXPECT_EQ(At(image, 1, 1), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(At(image, 0, 1), (Rgba{0, 0, 0, 255}));
}
