// SPDX-License-Identifier: GPL-3.0-or-later
// GIF files cut off inside the picture's data: the lines decoded show, the rest keeps the
// canvas colour, and a warning says so; the pixels are Pillow's when it is told to load cut
// files. ImageMagick refuses these files ("corrupt image").
#include "own_codecs_a.h"

#include <gtest/gtest.h>

using namespace owncodecs;
using testsupport::RgbaPixels;
using testsupport::TempDir;

TEST(GifTruncated, CutInsideThePictureShowsWhatWasDecoded) {
    TempDir dir;
    // Noise-like indices compress badly, so the data spans many sub-blocks.
    const std::string make =
        "from PIL import Image\n"
        "im = Image.new('P', (48, 36))\n"
        "im.putpalette([v for i in range(256) for v in (i, i * 7 % 256, 255 - i)])\n"
        "for y in range(36):\n"
        "    for x in range(48):\n"
        "        im.putpixel((x, y), (x * 31 + y * 17 + x * y) % 256)\n";
    struct Case {
        const char* name;
        const char* options;
    };
    const Case kinds[] = {
        {"plain", ""},
        {"interlaced", "interlace=True"},
        {"transparent index", "transparency=3"},
    };
    for (const Case& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string whole = dir.File("whole.gif");
        MustRunPython(make + "im.save('" + whole + "'" + (*kind.options ? ", " : "") +
                      kind.options + ")");
        const std::vector<uint8_t> bytes = testsupport::ReadBytes(whole);
        ASSERT_GT(bytes.size(), 1500u);
        for (size_t cut : {bytes.size() * 6 / 10, bytes.size() * 8 / 10, bytes.size() - 2}) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
            const std::string path = dir.File("cut.gif");
            testsupport::WriteBytes(
                path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut)));
            Image image;
            ASSERT_TRUE(image.Load(path)) << image.LastError();
            EXPECT_NE(image.Warning().find("GIF data cut short"), std::string::npos)
                << image.Warning();
            EXPECT_EQ(image.FrameCount(), 1);
            RgbaPixels pillow = testsupport::DecodeTruncatedWithPillow(path);
            ASSERT_TRUE(pillow.Valid());
            EXPECT_EQ(testsupport::CountDifferentPixels(testsupport::ToRgba(image), pillow), 0u);
        }
    }
}
