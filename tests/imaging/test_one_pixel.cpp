// SPDX-License-Identifier: GPL-3.0-or-later
// The smallest pictures through every writer of the format table and back: one pixel, one
// row and one column, of each kind the writer takes. Our reader gives back the pixels, and so
// does Pillow (or ImageMagick) where it reads the format.
#include "imaging/codec.h"
#include "imaging/image.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace imaging;

namespace {

enum class Kind { Bilevel, Palette16, Gray, Rgb };

bool Takes(const Codec& codec, Kind kind) {
    if (codec.id == kFormatWbmp) return kind == Kind::Bilevel; // the rest it thresholds, by design
    switch (kind) {
    case Kind::Bilevel:
    case Kind::Palette16: return codec.writes & kWritesPalette;
    case Kind::Gray: return codec.writes & (kWritesGray | kWritesPalette);
    case Kind::Rgb: return codec.writes & kWritesRgb;
    }
    return false;
}

void Make(Image& image, Kind kind, int width, int height) {
    const int bpp = kind == Kind::Bilevel ? 1 : kind == Kind::Palette16 ? 4 : kind == Kind::Gray ? 8 : 24;
    ASSERT_TRUE(image.Create(width, height, bpp));
    if (kind == Kind::Palette16) {
        std::vector<Rgba> palette(16);
        for (int i = 0; i < 16; ++i) palette[size_t(i)] = Rgba{uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 5), 255};
        image.SetPalette(palette);
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = 3 * x + 5 * y + 1;
            if (kind == Kind::Rgb) image.SetPixelColor(x, y, Rgba{uint8_t(40 * v), uint8_t(200 - 30 * v), uint8_t(90 + 20 * v), 255});
            else image.SetPixelIndex(x, y, uint8_t(kind == Kind::Bilevel ? v % 2 : kind == Kind::Palette16 ? v % 16 : 37 * v));
        }
}

/// Pillow's readers among the table's formats.
const std::set<std::string> kPillowReads = {"BMP", "GIF", "JPEG", "PNG", "TIFF", "TGA", "PCX", "PNM", "RAS", "WEBP"};

} // namespace

TEST(OnePixel, EveryWriterKeepsTheSmallestPictures) {
    testsupport::TempDir dir;
    int tried = 0;
    for (const Codec* codec : AllCodecs()) {
        if (!codec->encode) continue;
        for (Kind kind : {Kind::Bilevel, Kind::Palette16, Kind::Gray, Kind::Rgb}) {
            if (!Takes(*codec, kind)) continue;
            for (auto [width, height] : {std::pair{1, 1}, std::pair{3, 1}, std::pair{1, 3}}) {
                const std::string what = std::string(codec->name) + " kind " + std::to_string(int(kind)) + " " +
                                         std::to_string(width) + "x" + std::to_string(height);
                SCOPED_TRACE(what);
                Image source;
                Make(source, kind, width, height);
                // The formats with a lossless mode use it here: the pixels must come back.
                CodecOptions options = source.EncodeOptions();
                options.webpLossless = 1;
                options.jxlLossless = 1;
                source.SetEncodeOptions(options);
                std::vector<uint8_t> bytes;
                ASSERT_TRUE(source.Encode(bytes, codec->id)) << source.LastError();
                Image back;
                ASSERT_TRUE(back.Decode(bytes, codec->id)) << back.LastError();
                ASSERT_EQ(back.FormatId(), codec->id);
                ASSERT_EQ(back.Width(), width);
                ASSERT_EQ(back.Height(), height);
                const testsupport::RgbaPixels ours = testsupport::ToRgba(back), expected = testsupport::ToRgba(source);
                // JPEG's loss is large on pixels this unlike their neighbours: there the two
                // decoders must agree. libwmf draws bitmaps this small off by a pixel, so for
                // WMF ImageMagick (whose reader is not libwmf) is the judge.
                // AVIF has no lossless mode here: its 4:4:4 coding stays within a few levels.
                const bool jpeg = codec->id == kFormatJpeg, wmf = codec->id == kFormatWmf;
                if (codec->id == kFormatAvif) EXPECT_LE(testsupport::MaxDifference(ours, expected, false), 8);
                else if (!jpeg && !wmf) EXPECT_EQ(testsupport::MaxDifference(ours, expected, false), 0);
                ++tried;
                const std::string ext = std::string(codec->extensions).substr(0, std::string(codec->extensions).find(' '));
                const std::string path = dir.File("one." + ext);
                testsupport::WriteBytes(path, bytes);
                if (wmf) {
                    const testsupport::RgbaPixels magick = testsupport::DecodeWithImageMagick(path, "", "-density 96");
                    EXPECT_EQ(testsupport::MaxDifference(magick, expected, false), 0);
                }
                // Pillow reads planar PCX rows as if they were never padded to an even length
                // (ImageMagick 6.9 reads them right but inverts bilevel PCX), and takes a
                // one-pixel Sun raster for a GIMP brush.
                if (codec->id == kFormatPcx && kind != Kind::Bilevel) {
                    EXPECT_EQ(testsupport::MaxDifference(testsupport::DecodeWithImageMagick(path), expected, false), 0);
                    continue;
                }
                if (!kPillowReads.count(codec->name) || (codec->id == kFormatRas && width * height == 1)) continue;
                const testsupport::RgbaPixels pillow = testsupport::DecodeWithPillow(path);
                ASSERT_TRUE(pillow.Valid());
                EXPECT_LE(testsupport::MaxDifference(pillow, jpeg ? ours : expected, false), jpeg ? 3 : 0);
            }
        }
    }
    EXPECT_GT(tried, 0);
}
