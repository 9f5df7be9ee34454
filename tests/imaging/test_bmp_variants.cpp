// SPDX-License-Identifier: GPL-3.0-or-later
// Bitmaps that other programs write and our reader once refused or read differently: 32-bit
// bit fields with alpha in the low byte, RLE codes that leave the row or the picture, and
// bitmaps without a file header (the clipboard's, `.dib` files). Expected pixels from Pillow
// and ImageMagick, or from the values written where both refuse.
#include "own_codecs_a.h"

#include <gtest/gtest.h>

using namespace owncodecs;
using imaging::kBmpCodec;
using testsupport::RgbaPixels;
using testsupport::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

// The test picture's pixel (x, y from the top), alpha included.
Rgba Pixel(int x, int y) {
    return Rgba{uint8_t(x * 50 + 5), uint8_t(y * 80 + 7), uint8_t(200 - x * 30),
                uint8_t(40 + x * 40 + y * 10)};
}

// A 5 x 3 bottom-up 32-bit bitmap with R, G, B, A masks FF000000, 00FF0000, 0000FF00, 000000FF
// (alpha in the low byte). `masksAfterHeader` masks follow a 40-byte header; larger headers
// hold all four.
Bytes AbgrBitmap(uint32_t headerSize, uint32_t compression, int masksAfterHeader) {
    const uint32_t masks[4] = {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu};
    Bytes b(14 + headerSize, 0);
    b[0] = 'B', b[1] = 'M';
    Put32(b, 14, headerSize);
    Put32(b, 18, 5);
    Put32(b, 22, 3);
    Put16(b, 26, 1);
    Put16(b, 28, 32);
    Put32(b, 30, compression);
    if (headerSize > 40)
        for (int i = 0; i < 4 && 40 + 4 * i < int(headerSize); ++i)
            Put32(b, 14 + 40 + 4 * size_t(i), masks[i]);
    for (int i = 0; i < masksAfterHeader; ++i) {
        b.resize(b.size() + 4);
        Put32(b, b.size() - 4, masks[i]);
    }
    Put32(b, 10, uint32_t(b.size()));
    for (int y = 2; y >= 0; --y)
        for (int x = 0; x < 5; ++x) {
            Rgba c = Pixel(x, y);
            b.insert(b.end(), {c.a, c.b, c.g, c.r}); // little-endian R<<24 | G<<16 | B<<8 | A
        }
    Put32(b, 2, uint32_t(b.size()));
    return b;
}

// An 8-bit RLE bitmap of `width` x 3 with a 16-colour palette and the given code stream.
Bytes Rle8Bitmap(const Bytes& stream, int width = 4) {
    Bytes b(14 + 40, 0);
    b[0] = 'B', b[1] = 'M';
    Put32(b, 14, 40);
    Put32(b, 18, uint32_t(width));
    Put32(b, 22, 3);
    Put16(b, 26, 1);
    Put16(b, 28, 8);
    Put32(b, 30, 1); // RLE8
    Put32(b, 34, uint32_t(stream.size()));
    Put32(b, 46, 16);
    for (int i = 0; i < 16; ++i)
        b.insert(b.end(), {uint8_t(i * 71 % 256), uint8_t(i * 29 % 256), uint8_t(i * 13 % 256), 0});
    Put32(b, 10, uint32_t(b.size()));
    b.insert(b.end(), stream.begin(), stream.end());
    Put32(b, 2, uint32_t(b.size()));
    return b;
}

std::vector<uint8_t> IndicesTopDown(const Image& image) {
    std::vector<uint8_t> out;
    for (int row = 0; row < image.Height(); ++row)
        out.insert(out.end(), image.Row(row), image.Row(row) + image.Width());
    return out;
}

} // namespace

// Alpha in the low byte (ABGR-style masks). With a 40-byte header and BI_BITFIELDS the header
// holds three masks and the fourth byte is unused, as Pillow and ImageMagick read it. The V3
// header (56 bytes) Pillow refuses; BI_ALPHABITFIELDS after a 40-byte header both refuse, and
// the values written are the judge.
TEST(BmpVariants, AlphaInTheLowByteOfThirtyTwoBitFields) {
    TempDir dir;
    struct Case {
        const char* name;
        Bytes file;
        bool alpha;
        bool pillow, magick;
    };
    const Case cases[] = {
        {"40-byte header, three masks", AbgrBitmap(40, 3, 3), false, true, true},
        {"V3 header", AbgrBitmap(56, 3, 0), true, false, true},
        {"V4 header", AbgrBitmap(108, 3, 0), true, true, true},
        {"V5 header", AbgrBitmap(124, 3, 0), true, true, true},
        {"40-byte header, BI_ALPHABITFIELDS", AbgrBitmap(40, 6, 4), true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        ASSERT_TRUE(image.Decode(Span(c.file))) << image.LastError();
        EXPECT_EQ(image.HasAlpha(), c.alpha);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                Rgba want = Pixel(x, y);
                if (!c.alpha) want.a = 255;
                EXPECT_EQ(image.GetPixelColor(x, 2 - y), want) << x << "," << y;
            }
        const std::string path = dir.File("abgr.bmp");
        testsupport::WriteBytes(path, c.file);
        if (c.pillow) ExpectMatchesPillow(path, image);
        if (c.magick) {
            RgbaPixels magick = testsupport::DecodeWithImageMagick(path);
            ASSERT_TRUE(magick.Valid());
            EXPECT_EQ(testsupport::CountDifferentPixels(testsupport::ToRgba(image), magick), 0u);
        }
    }
}

// RLE codes that leave the row or the picture are clipped and the decode goes on, as
// ImageMagick reads them. Pillow is no judge: it lets absolute runs and deltas run on into the
// next row, and refuses streams that end before the last row. One case parts from
// ImageMagick on purpose: it lets a run that fills a row without an end-of-line run on into the
// next row, where the format asks for an end-of-line; we keep to the row. Pixels no code
// reaches are transparent, where ImageMagick 6.9 shows entry 0 opaque (black here, as ours):
// colours are compared, and the transparent pixels counted.
TEST(BmpVariants, RleCodesLeavingTheRowOrThePicture) {
    TempDir dir;
    struct Case {
        const char* name;
        Bytes stream;
        std::vector<uint8_t> expected; // top row first, 4 x 3
        bool magickAgrees;
        size_t unreached; ///< pixels no code reaches
    };
    const Case cases[] = {
        {"run past the row end",
         {6, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 0, 1},
         {3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1},
         true, 0},
        {"runs after the row is full",
         {4, 1, 2, 9, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1},
         {3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1},
         true, 0},
        {"absolute run past the row end",
         {0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1},
         {3, 3, 3, 3, 2, 2, 2, 2, 1, 2, 3, 4},
         true, 0},
        {"delta past the right edge",
         {2, 1, 0, 2, 5, 0, 3, 7, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1},
         {3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 0, 0},
         true, 2},
        {"delta past the last row",
         {4, 1, 0, 0, 0, 2, 1, 5, 4, 3, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1},
         true, 8},
        {"rows past the last one",
         {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 4, 4, 0, 0, 4, 5, 0, 0},
         {3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1},
         true, 0},
        {"full rows without end-of-line",
         {4, 1, 4, 2, 4, 3, 0, 1},
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1},
         false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = Rle8Bitmap(c.stream);
        Image image;
        ASSERT_TRUE(image.Decode(Span(file))) << image.LastError();
        EXPECT_EQ(IndicesTopDown(image), c.expected);
        const std::string path = dir.File("rle.bmp");
        testsupport::WriteBytes(path, file);
        RgbaPixels magick = testsupport::DecodeWithImageMagick(path);
        ASSERT_TRUE(magick.Valid());
        const RgbaPixels ours = testsupport::ToRgba(image);
        EXPECT_EQ(testsupport::MaxDifference(ours, magick, false) == 0, c.magickAgrees);
        size_t clear = 0;
        for (size_t i = 3; i < ours.data.size(); i += 4) {
            clear += ours.data[i] == 0;
            EXPECT_TRUE(ours.data[i] == 0 || ours.data[i] == 255);
        }
        EXPECT_EQ(clear, c.unreached);
        EXPECT_EQ(image.HasAlpha(), c.unreached > 0);
    }
}

// A bitmap without its file header, as the clipboard and `.dib` files hold it, written by
// Pillow, is found by its content under any name and reads as Pillow and ImageMagick read it.
TEST(BmpVariants, BitmapsWithoutAFileHeader) {
    TempDir dir;
    const std::string src = dir.File("src.png");
    MustRun("convert -size 13x7 gradient:red-blue " + testsupport::ShellQuote(src));
    for (const char* mode : {"1", "L", "P", "RGB"}) {
        SCOPED_TRACE(mode);
        const std::string dib = dir.File(std::string("picture-") + mode + ".dib");
        MustRunPython("from PIL import Image; Image.open('" + src + "').convert('" + mode +
                      "').save('" + dib + "', format='DIB')");
        const Bytes bytes = testsupport::ReadBytes(dib);
        ASSERT_EQ(bytes[0], 40) << "Pillow is expected to start with the info header";
        for (const std::string& name : {dib, dir.File("no-extension")}) {
            testsupport::WriteBytes(name, bytes);
            Image image;
            ASSERT_TRUE(image.Load(name)) << name << ": " << image.LastError();
            EXPECT_EQ(image.FormatId(), imaging::kFormatBmp);
            ExpectMatchesPillow(name, image);
            RgbaPixels magick = testsupport::DecodeWithImageMagick(name);
            ASSERT_TRUE(magick.Valid());
            EXPECT_EQ(testsupport::CountDifferentPixels(testsupport::ToRgba(image), magick), 0u);
        }
        ExpectHeaderOnly(kBmpCodec, bytes, 13, 7,
                         std::string(mode) == "1"     ? 1
                         : std::string(mode) == "RGB" ? 24
                                                      : 8);
        // Without all its pixels it is not taken for a bitmap at all.
        const Bytes cut(bytes.begin(), bytes.end() - 1);
        EXPECT_FALSE(kBmpCodec.sniff(Span(cut)));
        ExpectCleanFailure(kBmpCodec, cut, "cut headerless bitmap");
    }
    // Other content whose first bytes happen to read 40 is not a bitmap.
    Bytes noise(600);
    uint32_t state = 5;
    for (uint8_t& v : noise)
        v = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
    noise[0] = 40, noise[1] = noise[2] = noise[3] = 0;
    EXPECT_FALSE(kBmpCodec.sniff(Span(noise)));
    Image none;
    EXPECT_FALSE(none.Decode(Span(noise)));
}
