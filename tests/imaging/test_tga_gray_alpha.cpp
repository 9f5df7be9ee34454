// SPDX-License-Identifier: GPL-3.0-or-later
// Targa gray + alpha (16 bits a pixel: a gray byte, then an alpha byte), raw and run-length
// encoded, in both origins, written by Pillow and read as Pillow reads them. ImageMagick is no
// judge here: it reads these pixels as 16-bit colour.
#include "own_codecs_a.h"

#include <gtest/gtest.h>

using namespace owncodecs;
using testsupport::TempDir;

TEST(TgaGrayAlpha, SixteenBitGrayWithAlphaMatchesPillow) {
    TempDir dir;
    // Runs of equal pixels so that the RLE files hold run packets as well as raw ones.
    const std::string make =
        "from PIL import Image\n"
        "im = Image.new('LA', (7, 4))\n"
        "for y in range(4):\n"
        "    for x in range(7):\n"
        "        im.putpixel((x, y), ((x // 3) * 70 + y * 20, 255 if x < 2 else x * 30 + y))\n";
    struct Case {
        const char* name;
        const char* options;
    };
    const Case cases[] = {
        {"raw, bottom-left", "compression=None"},
        {"RLE, bottom-left", "compression='tga_rle'"},
        {"raw, top-left", "compression=None, orientation=1"},
        {"RLE, top-left", "compression='tga_rle', orientation=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("gray-alpha.tga");
        MustRunPython(make + "im.save('" + path + "', " + c.options + ")");
        const std::vector<uint8_t> bytes = testsupport::ReadBytes(path);
        ASSERT_EQ(bytes[16], 16) << "16 bits a pixel";
        ASSERT_EQ(bytes[2] & 7, 3) << "gray";
        Image image;
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        EXPECT_EQ(image.FormatId(), imaging::kFormatTga);
        EXPECT_EQ(image.Bpp(), 8);
        EXPECT_TRUE(image.IsGrayScale());
        ASSERT_TRUE(image.HasAlpha());
        ExpectMatchesPillow(path, image);
        EXPECT_EQ(image.GetPixelColor(6, 3), (Rgba{140, 140, 140, 180})) << "top-right pixel";
        ExpectHeaderOnly(imaging::kTgaCodec, bytes, 7, 4, 8);
    }
}
