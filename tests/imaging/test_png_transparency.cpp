// SPDX-License-Identifier: GPL-3.0-or-later
// Gray PNG files with a tRNS colour (1, 8 and 16 bits): the transparent level reads as
// transparent, and survives into every output that holds transparency (PNG, TIFF, Targa, GIF),
// as ImageMagick and Pillow read those outputs. BMP, JPEG and the other writers hold none.
#include "support/testsupport.h"

#include "imaging/codec.h"
#include "imaging/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace testsupport;
using imaging::Image;

namespace {

std::vector<uint8_t> Alphas(const RgbaPixels& px) {
    std::vector<uint8_t> out;
    for (size_t i = 3; i < px.data.size(); i += 4)
        out.push_back(px.data[i]);
    return out;
}

// Pixels that differ in alpha, or in colour where they are not wholly transparent (GIF keeps
// one transparent index, whose colour is any).
size_t VisiblyDifferent(const RgbaPixels& a, const RgbaPixels& b) {
    if (a.data.size() != b.data.size()) return std::max(a.data.size(), b.data.size()) / 4 + 1;
    size_t n = 0;
    for (size_t i = 0; i < a.data.size(); i += 4)
        n += a.data[i + 3] != b.data[i + 3] ||
             (a.data[i + 3] != 0 && !std::equal(&a.data[i], &a.data[i] + 3, &b.data[i]));
    return n;
}

} // namespace

// Reading: ImageMagick is the judge for all three; Pillow drops the tRNS colour of 1-bit and
// 16-bit gray files (it agrees on 8 bits). Our 16-bit levels keep the high byte, as libpng
// reduces them, where ImageMagick floors v / 257: one level apart at most.
TEST(PngTransparency, GrayWithATransparentLevelSurvivesIntoEveryTransparentOutput) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string make; ///< a shell command writing OUT
        int bits;
        bool pillowAgrees;
    };
    const std::string ramp = "-size 8x1 xc: -fx 'i/(w-1)' \\( -size 8x1 xc:gray50 \\) -append ";
    const Case cases[] = {
        {"1-bit",
         "/usr/bin/python3 -c \"from PIL import Image; im = Image.new('1', (8, 2)); "
         "[im.putpixel((x, y), (x + y) % 3 == 0) for x in range(8) for y in range(2)]; "
         "im.save('OUT', transparency=1)\"",
         1, false},
        {"8-bit",
         "convert " + ramp +
             "-define png:bit-depth=8 -define png:color-type=0 -transparent gray50 OUT",
         8, true},
        {"16-bit",
         "convert " + ramp +
             "-define png:bit-depth=16 -define png:color-type=0 -transparent gray50 OUT",
         16, false},
    };
    struct Output {
        int format;
        const char* extension;
        const char* magickOptions;
    };
    const Output outputs[] = {
        {imaging::kFormatPng, "png", ""},
        {imaging::kFormatTiff, "tif", ""},
        {imaging::kFormatTga, "tga", "-auto-orient"}, // it keeps a bottom-up file's rows as stored
        {imaging::kFormatGif, "gif", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = dir.File(std::string("source-") + c.name + ".png");
        std::string make = c.make;
        make.replace(make.find("OUT"), 3, source);
        CommandResult made = testsupport::Run(make + " 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const std::string tags =
            testsupport::Run("exiftool -s -s -s -BitDepth -ColorType -Transparency " +
                             ShellQuote(source))
                .output;
        const std::string kind = std::to_string(c.bits) + "\nGrayscale\n";
        ASSERT_EQ(tags.rfind(kind, 0), 0u) << tags;
        ASSERT_GT(tags.size(), kind.size()) << "the fixture has no tRNS level";

        Image image;
        ASSERT_TRUE(image.Load(source)) << image.LastError();
        const RgbaPixels ours = ToRgba(image);
        const std::vector<uint8_t> alphas = Alphas(ours);
        ASSERT_NE(std::count(alphas.begin(), alphas.end(), 0), 0) << "some pixels are transparent";
        RgbaPixels magick = DecodeWithImageMagick(source);
        ASSERT_TRUE(magick.Valid());
        EXPECT_EQ(Alphas(magick), alphas);
        EXPECT_LE(MaxDifference(ours, magick), 1);
        if (c.pillowAgrees) EXPECT_EQ(CountDifferentPixels(ours, DecodeWithPillow(source)), 0u);

        for (const Output& out : outputs) {
            SCOPED_TRACE(out.extension);
            const std::string path = dir.File(std::string("out.") + out.extension);
            ASSERT_TRUE(image.Save(path, out.format)) << image.LastError();
            RgbaPixels theirs = DecodeWithImageMagick(path, out.magickOptions);
            ASSERT_TRUE(theirs.Valid());
            EXPECT_EQ(VisiblyDifferent(ours, theirs), 0u) << "ImageMagick";
            RgbaPixels pillow = DecodeWithPillow(path);
            ASSERT_TRUE(pillow.Valid());
            EXPECT_EQ(VisiblyDifferent(ours, pillow), 0u) << "Pillow";
            Image back;
            ASSERT_TRUE(back.Load(path)) << back.LastError();
            EXPECT_EQ(VisiblyDifferent(ToRgba(back), ours), 0u) << "our reader";
        }
    }
}
