// SPDX-License-Identifier: GPL-3.0-or-later
// Our WBMP codec: 1-bit round trips checked through ImageMagick, the two-level reduction of
// other images, and hostile headers.
#include "own_codecs_a.h"

using namespace owncodecs;
using imaging::kWbmpCodec;
using testsupport::ShellQuote;
using testsupport::TempDir;

namespace {

TEST(Wbmp, BlackAndWhiteRoundTrip) {
    // A row of 37 pixels ends in a partly used byte, 8 pixels fill one exactly, and 1 x 1 is the
    // smallest picture. The width 200 no longer fits the seven bits of one size byte and is stored
    // as 0x81 0x48, that is 1 * 128 + 72.
    for (auto [width, height] : {std::pair{37, 21}, std::pair{8, 3}, std::pair{1, 1}, std::pair{200, 2}}) {
        Image source;
        MakeBlackWhiteImage(source, width, height);
        std::vector<uint8_t> bytes = EncodeOrFail(source, imaging::kFormatWbmp);
        Image back;
        ASSERT_TRUE(back.Decode(Span(bytes))) << back.LastError();
        EXPECT_EQ(back.FormatId(), imaging::kFormatWbmp);
        EXPECT_EQ(back.Bpp(), 1);
        // Equal indices mean equal colours only together with an equal palette, so both are
        // compared.
        EXPECT_EQ(back.Pixels(), source.Pixels()) << width << "x" << height;
        EXPECT_EQ(back.Palette(), source.Palette());

        TempDir dir;
        const std::string path = dir.File("out.wbmp");
        ASSERT_TRUE(source.Save(path, imaging::kFormatWbmp)) << source.LastError();
        testsupport::RgbaPixels theirs = testsupport::DecodeWithImageMagick(path);
        ASSERT_TRUE(theirs.Valid());
        EXPECT_EQ(testsupport::CountDifferentPixels(theirs, testsupport::ToRgba(source)), 0u);

        ExpectHeaderOnly(kWbmpCodec, bytes, width, height, 1);
        ExpectCutCopiesFail(kWbmpCodec, bytes);
        ExpectFlippedCopiesSurvive(kWbmpCodec, bytes, 150);
    }
}

TEST(Wbmp, InvertedPaletteKeepsItsColours) {
    Image source;
    MakeBlackWhiteImage(source, 13, 5);
    // WBMP stores no palette: a set bit is white. Here index 0 is white, so the encoder has to go
    // by the entry's colour; copying the indices would give a negative. Colours are compared, as
    // the indices may come back swapped.
    source.SetPalette({Rgba{255, 255, 255, 255}, Rgba{0, 0, 0, 255}});
    std::vector<uint8_t> bytes = EncodeOrFail(source, imaging::kFormatWbmp);
    Image back;
    ASSERT_TRUE(back.Decode(Span(bytes))) << back.LastError();
    ExpectSameColors(source, back, "inverted palette");
}

TEST(Wbmp, OtherImagesAreReducedAtMidGray) {
    // One pixel per colour; white when the luminance (0.299 R + 0.587 G + 0.114 B) is 128 or more.
    struct Case {
        Rgba color;
        bool white;
    };
    // The last two of the four mixed colours lie near the threshold: (200, 100, 90) has luminance
    // 128.8 and turns white, (90, 110, 250) has 120.0 and stays black although its plain average
    // is 150.
    const std::vector<Case> cases = {
        {{0, 0, 0, 255}, false},      {{127, 127, 127, 255}, false}, {{128, 128, 128, 255}, true},
        {{255, 0, 0, 255}, false},    {{0, 255, 0, 255}, true},      {{0, 0, 255, 255}, false},
        {{255, 255, 0, 255}, true},   {{255, 255, 255, 255}, true},  {{200, 100, 90, 255}, true},
        {{90, 110, 250, 255}, false},
    };
    const int n = int(cases.size());
    for (int bpp : {24, 8}) {
        Image source;
        ASSERT_TRUE(source.Create(n, 1, bpp));
        if (bpp == 8) {
            std::vector<Rgba> palette;
            for (const Case& c : cases) palette.push_back(c.color);
            // Fills the palette up to 256 entries; the pixels use only the first ten, one per
            // case, so the added entries never show.
            palette.resize(256);
            source.SetPalette(palette);
            for (int x = 0; x < n; ++x) source.Row(0)[x] = uint8_t(x);
        } else {
            for (int x = 0; x < n; ++x) source.SetPixelColor(x, 0, cases[size_t(x)].color);
        }
        std::vector<uint8_t> bytes = EncodeOrFail(source, imaging::kFormatWbmp);
        Image back;
        ASSERT_TRUE(back.Decode(Span(bytes))) << back.LastError();
        ASSERT_EQ(back.Bpp(), 1);
        for (int x = 0; x < n; ++x) {
            const Rgba c = cases[size_t(x)].color;
            EXPECT_EQ(back.GetPixelColor(x, 0).r, cases[size_t(x)].white ? 255 : 0)
                << bpp << " bpp colour " << int(c.r) << "," << int(c.g) << "," << int(c.b);
        }
    }
}

TEST(Wbmp, ReadsImageMagicksFiles) {
    TempDir dir;
    const std::string path = dir.File("in.wbmp");
    MustRun("convert rose: -monochrome " + ShellQuote(path));
    Image image;
    ASSERT_TRUE(image.Load(path)) << image.LastError();
    EXPECT_EQ(image.FormatId(), imaging::kFormatWbmp);
    EXPECT_EQ(image.Bpp(), 1);
    // `-monochrome` has already reduced the rose to two levels, so both decoders are compared on
    // the same file and not with the coloured picture.
    testsupport::RgbaPixels theirs = testsupport::DecodeWithImageMagick(path);
    ASSERT_TRUE(theirs.Valid());
    EXPECT_EQ(testsupport::CountDifferentPixels(theirs, testsupport::ToRgba(image)), 0u);
}

TEST(Wbmp, HostileHeaders) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> endless = {0, 0};
    endless.insert(endless.end(), 5000, 0xFF);
    // Sizes are stored in groups of seven bits, with the high bit set while more follow. The
    // five-byte width would be 1 << 28, the huge one is 2^28 - 1 on each side, and 9 x 3 pixels
    // need two bytes a row, six in all, of which three are there.
    const std::vector<Case> cases = {
        {"type 1", {1, 0, 2, 2, 0xC0, 0xC0}},
        {"extension headers", {0, 0x80, 2, 2, 0xC0, 0xC0}},
        {"five-byte width", {0, 0, 0x81, 0x80, 0x80, 0x80, 0x00, 1, 0x00}},
        {"endless continuation bytes", endless},
        {"width 0", {0, 0, 0, 2, 0xC0}},
        {"height 0", {0, 0, 2, 0, 0xC0}},
        {"pixels missing", {0, 0, 9, 3, 0xFF, 0xFF, 0xFF}},
        {"huge size in a tiny file", {0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0}},
    };
    for (const Case& c : cases) {
        ExpectCleanFailure(kWbmpCodec, c.bytes, c.what);
        EXPECT_FALSE(kWbmpCodec.sniff(Span(c.bytes))) << c.what;
    }
    // A four-byte size is still fine.
    std::vector<uint8_t> fourBytes = {0, 0, 0x80, 0x80, 0x80, 0x02, 0x01, 0x40};
    Image image;
    ASSERT_TRUE(kWbmpCodec.decode(Span(fourBytes), image, {})) << image.LastError();
    EXPECT_EQ(image.Width(), 2);
    EXPECT_EQ(image.GetPixelColor(1, 0).r, 255);
    EXPECT_EQ(image.GetPixelColor(0, 0).r, 0);
}

TEST(Wbmp, SnifferWantsTheExactSize) {
    // 9 x 2 pixels take two bytes a row, so four header bytes and four of data make eight. One
    // more byte and the sniffer declines.
    std::vector<uint8_t> bytes = {0, 0, 9, 2, 0xFF, 0x80, 0x00, 0x00};
    EXPECT_TRUE(kWbmpCodec.sniff(Span(bytes)));
    bytes.push_back(0);
    EXPECT_FALSE(kWbmpCodec.sniff(Span(bytes)));
    // A Targa header without an image id starts with two zero bytes too.
    std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0, 1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(kWbmpCodec.sniff(Span(tga)));
    Image image;
    ASSERT_TRUE(image.Decode(Span(tga))) << image.LastError();
    EXPECT_EQ(image.FormatId(), imaging::kFormatTga);
}

} // namespace
