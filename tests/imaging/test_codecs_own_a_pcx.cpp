// SPDX-License-Identifier: GPL-3.0-or-later
// Our PCX codec: round trips at every writable depth, files of other writers, hostile headers
// and damaged files.
#include "own_codecs_a.h"

using namespace owncodecs;
using imaging::kPcxCodec;
using testsupport::ShellQuote;
using testsupport::TempDir;

namespace {

struct PcxCase {
    const char* name;
    int bpp;
    int width;
    int height;
    bool blackWhite; ///< a black and white palette instead of a colourful one
    // Which independent readers can check the file: Pillow 9.4 ignores the padding of plane
    // lines (bytes per line rounded up to even) when there are several planes, and shows 1-bit
    // files black and white whatever their palette; ImageMagick 6.9 inverts 1-bit files.
    bool pillow;
    bool magick;
};

class PcxRoundTrip : public ::testing::TestWithParam<PcxCase> {};

TEST_P(PcxRoundTrip, KeepsDepthPaletteAndPixels) {
    const PcxCase c = GetParam();
    Image source;
    if (c.blackWhite) MakeBlackWhiteImage(source, c.width, c.height);
    else MakeImage(source, c.width, c.height, c.bpp);
    source.SetXDpi(150);
    source.SetYDpi(200);
    std::vector<uint8_t> bytes = EncodeOrFail(source, imaging::kFormatPcx);
    Image back;
    ASSERT_TRUE(back.Decode(Span(bytes))) << back.LastError();
    EXPECT_EQ(back.FormatId(), imaging::kFormatPcx);
    EXPECT_EQ(back.Bpp(), c.bpp);
    EXPECT_EQ(back.Pixels(), source.Pixels());
    if (c.bpp <= 8) {
        EXPECT_EQ(back.Palette(), source.Palette());
    }
    EXPECT_EQ(back.XDpi(), 150);
    EXPECT_EQ(back.YDpi(), 200);

    TempDir dir;
    const std::string path = dir.File("out.pcx");
    ASSERT_TRUE(source.Save(path, imaging::kFormatPcx)) << source.LastError();
    if (c.pillow) ExpectMatchesPillow(path, source);
    if (c.magick) {
        MustRun("convert " + ShellQuote(path) + " " + ShellQuote(dir.File("m.png")));
        ExpectMatchesPillow(dir.File("m.png"), source);
    }

    ExpectHeaderOnly(kPcxCodec, bytes, c.width, c.height, c.bpp);
    ExpectCutCopiesFail(kPcxCodec, bytes);
    ExpectFlippedCopiesSurvive(kPcxCodec, bytes, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, PcxRoundTrip,
    ::testing::Values(PcxCase{"bpp1_bw", 1, 37, 21, true, true, false},
                      PcxCase{"bpp1_colour", 1, 29, 9, false, false, false},
                      PcxCase{"bpp4", 4, 32, 17, false, true, true}, PcxCase{"bpp4_padded", 4, 33, 17, false, false, true},
                      PcxCase{"bpp4_tiny", 4, 1, 1, false, false, true}, PcxCase{"bpp8", 8, 31, 19, false, true, true},
                      PcxCase{"bpp24", 24, 44, 29, false, true, true},
                      PcxCase{"bpp24_padded", 24, 45, 29, false, false, true},
                      PcxCase{"bpp24_odd", 24, 3, 2, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct PcxFileCase {
    const char* name;
    const char* command; ///< shell command turning SRC (a PNG) into OUT
    int bpp;
};

class PcxFromOtherWriters : public ::testing::TestWithParam<PcxFileCase> {};

TEST_P(PcxFromOtherWriters, MatchesPillow) {
    const PcxFileCase c = GetParam();
    TempDir dir;
    const std::string path = dir.File("in.pcx"), src = dir.File("src.png");
    MustRun("convert rose: " + ShellQuote(src));
    std::string command = c.command;
    for (size_t at; (at = command.find("OUT")) != std::string::npos;) command.replace(at, 3, ShellQuote(path));
    for (size_t at; (at = command.find("SRC")) != std::string::npos;) command.replace(at, 3, ShellQuote(src));
    MustRun(command);
    Image image;
    ASSERT_TRUE(image.Load(path)) << image.LastError();
    EXPECT_EQ(image.FormatId(), imaging::kFormatPcx);
    EXPECT_EQ(image.Bpp(), c.bpp);
    EXPECT_EQ(image.Width(), 70);
    EXPECT_EQ(image.Height(), 46);
    ExpectMatchesPillow(path, image);
    std::vector<uint8_t> bytes = testsupport::ReadBytes(path);
    ExpectCutCopiesFail(kPcxCodec, bytes);
    ExpectFlippedCopiesSurvive(kPcxCodec, bytes, 150);
}

#define PILLOW_SAVE(conversion) \
    "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1])" conversion ".save(sys.argv[2])\" SRC OUT"

INSTANTIATE_TEST_SUITE_P(
    Variants, PcxFromOtherWriters,
    ::testing::Values(PcxFileCase{"magick_palette", "convert SRC -colors 30 -type palette OUT", 8},
                      PcxFileCase{"magick_truecolour", "convert SRC OUT", 24},
                      PcxFileCase{"pillow_mono", PILLOW_SAVE(".convert('1')"), 1},
                      PcxFileCase{"pillow_gray", PILLOW_SAVE(".convert('L')"), 8},
                      PcxFileCase{"pillow_palette", PILLOW_SAVE(".convert('P')"), 8},
                      PcxFileCase{"pillow_rgb", PILLOW_SAVE(""), 24}),
    [](const auto& info) { return std::string(info.param.name); });

/// A PCX header of the layout; the caller appends the data.
std::vector<uint8_t> PcxHeader(int bitsPerPixel, int planes, int width, int height, int bytesPerLine) {
    std::vector<uint8_t> b(128, 0);
    b[0] = 0x0A;
    b[1] = 5;
    b[2] = 1;
    b[3] = uint8_t(bitsPerPixel);
    Put16(b, 8, uint32_t(width - 1));
    Put16(b, 10, uint32_t(height - 1));
    b[65] = uint8_t(planes);
    Put16(b, 66, uint32_t(bytesPerLine));
    for (int i = 0; i < 16; ++i) b[16 + 3 * i] = uint8_t(i * 16), b[17 + 3 * i] = uint8_t(255 - i * 16), b[18 + 3 * i] = 9;
    return b;
}

TEST(Pcx, PackedAndPlanarLayouts) {
    // 4 x 1 pixels with indices 1, 2, 3, 0 in each layout that holds them.
    struct Case {
        const char* what;
        int bitsPerPixel, planes, bytesPerLine;
        std::vector<uint8_t> data;
    };
    const std::vector<Case> cases = {
        {"4 bits packed", 4, 1, 2, {0x12, 0x30}},
        {"2 bits packed", 2, 1, 2, {0x6C, 0x00}},
        {"2 bit planes", 1, 2, 2, {0xA0, 0, 0x60, 0}},
        {"4 bit planes", 1, 4, 2, {0xA0, 0, 0x60, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = PcxHeader(c.bitsPerPixel, c.planes, 4, 1, c.bytesPerLine);
        b.insert(b.end(), c.data.begin(), c.data.end());
        Image image;
        ASSERT_TRUE(image.Decode(Span(b), imaging::kFormatPcx)) << c.what << ": " << image.LastError();
        EXPECT_EQ(image.Bpp(), 4) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(image.Row(0), image.Row(0) + 4), (std::vector<uint8_t>{1, 2, 3, 0})) << c.what;
        EXPECT_EQ(image.GetPixelColor(1, 0), (Rgba{32, 223, 9, 255})) << c.what;
    }
}

TEST(Pcx, HostileFiles) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool allocatesNothing; ///< the header, or the header against the file's size, refuses it
    };
    auto with = [](std::vector<uint8_t> h, std::vector<uint8_t> data) {
        h.insert(h.end(), data.begin(), data.end());
        return h;
    };
    std::vector<uint8_t> xmaxBelowXmin = PcxHeader(8, 1, 4, 1, 4);
    Put16(xmaxBelowXmin, 4, 10); // xmin 10 > xmax 3
    std::vector<uint8_t> badVersion = PcxHeader(8, 1, 4, 1, 4);
    badVersion[1] = 1;
    std::vector<uint8_t> badEncoding = PcxHeader(8, 1, 4, 1, 4);
    badEncoding[2] = 0;
    const std::vector<Case> cases = {
        {"bytes per line smaller than the width", with(PcxHeader(8, 1, 10, 1, 4), std::vector<uint8_t>(40, 1)), true},
        {"bytes per line zero", with(PcxHeader(1, 1, 10, 1, 0), std::vector<uint8_t>(40, 1)), true},
        {"xmax below xmin", with(xmaxBelowXmin, std::vector<uint8_t>(40, 1)), true},
        {"8 bits in 2 planes", with(PcxHeader(8, 2, 4, 1, 4), std::vector<uint8_t>(40, 1)), true},
        {"3 bits", with(PcxHeader(3, 1, 4, 1, 4), std::vector<uint8_t>(40, 1)), true},
        {"version 1", with(badVersion, std::vector<uint8_t>(40, 1)), true},
        {"encoding 0", with(badEncoding, std::vector<uint8_t>(40, 1)), true},
        {"large picture in a tiny file", with(PcxHeader(8, 3, 5000, 5000, 5000), {0xFF, 7, 0xFF, 7}), true},
        // the stream runs out only while the rows are read
        {"run data ends early", with(PcxHeader(8, 1, 4, 2, 4), {0xC5, 7}), false},
    };
    for (const Case& c : cases) {
        Image image;
        EXPECT_FALSE(kPcxCodec.decode(Span(c.bytes), image, {})) << c.what;
        EXPECT_FALSE(image.LastError().empty()) << c.what;
        // A failing decode keeps what it allocated, so an empty buffer shows the guard came first.
        if (c.allocatesNothing) {
            EXPECT_TRUE(image.Pixels().empty()) << c.what << ": allocated before refusing";
        }
    }
    for (size_t i = 0; i + 2 < cases.size(); ++i) EXPECT_FALSE(kPcxCodec.sniff(Span(cases[i].bytes))) << cases[i].what;
}

TEST(Pcx, RunsCrossingPlanesAndLinesContinue) {
    // 24-bit, 2 x 2, 2 bytes a plane line: one run of 6 fills the whole first line (all three
    // planes), the next run of 6 the second; the run of 63 at the end is cut at the last line.
    std::vector<uint8_t> b = PcxHeader(8, 3, 2, 2, 2);
    b.insert(b.end(), {0xC6, 10, 0xC3, 20, 0xFF, 30});
    Image image;
    ASSERT_TRUE(image.Decode(Span(b), imaging::kFormatPcx)) << image.LastError();
    EXPECT_EQ(image.GetPixelColor(0, 1), (Rgba{10, 10, 10, 255}));
    EXPECT_EQ(image.GetPixelColor(1, 0), (Rgba{20, 30, 30, 255}));
}

TEST(Pcx, PaletteMarker) {
    // 8-bit 2 x 1 with indices 1 and 2.
    std::vector<uint8_t> pixels = PcxHeader(8, 1, 2, 1, 2);
    pixels.insert(pixels.end(), {1, 2});
    // Without the 0x0C palette the image is gray.
    Image image;
    ASSERT_TRUE(image.Decode(Span(pixels), imaging::kFormatPcx)) << image.LastError();
    EXPECT_TRUE(image.IsGrayScale());
    EXPECT_EQ(image.GetPixelColor(1, 0), (Rgba{2, 2, 2, 255}));
    // With it, its colours.
    std::vector<uint8_t> full = pixels;
    full.push_back(0x0C);
    for (int i = 0; i < 256; ++i) full.insert(full.end(), {uint8_t(i), uint8_t(255 - i), 77});
    ASSERT_TRUE(image.Decode(Span(full), imaging::kFormatPcx)) << image.LastError();
    EXPECT_EQ(image.GetPixelColor(1, 0), (Rgba{2, 253, 77, 255}));
    // A palette cut short after its marker is a truncated file, not a gray picture.
    std::vector<uint8_t> cut(full.begin(), full.end() - 100);
    ExpectCleanFailure(kPcxCodec, cut, "palette cut short");
}

// Four planes of 8 bits are RGB and alpha, as ImageMagick writes and reads them (Pillow 9.4
// refuses them as an unknown mode). Odd widths pad each plane line to an even size.
TEST(Pcx, FourPlanesOfEightBitsCarryAlpha) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* size;
        const char* alpha; ///< ImageMagick's picture for the alpha plane
    };
    const Case cases[] = {
        {"graded alpha", "13x7", "gradient:white-black"},
        {"even width", "16x5", "gradient:black-white"},
        {"opaque fourth plane", "9x4", "xc:white"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("rgba.pcx");
        MustRun(std::string("/usr/bin/convert -size ") + c.size + " gradient:red-blue \\( -size " + c.size + " " +
                c.alpha + " \\) -alpha off -compose copy-opacity -composite -depth 8 " + ShellQuote(path));
        const std::vector<uint8_t> bytes = testsupport::ReadBytes(path);
        ASSERT_GT(bytes.size(), 128u);
        ASSERT_EQ(bytes[3], 8);
        ASSERT_EQ(bytes[65], 4) << "ImageMagick wrote no fourth plane";
        EXPECT_TRUE(kPcxCodec.sniff(Span(bytes)));
        Image image;
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        EXPECT_EQ(image.Bpp(), 24);
        ASSERT_TRUE(image.HasAlpha());
        testsupport::RgbaPixels magick = testsupport::DecodeWithImageMagick(path);
        ASSERT_TRUE(magick.Valid());
        EXPECT_EQ(testsupport::CountDifferentPixels(testsupport::ToRgba(image), magick), 0u);
        ExpectHeaderOnly(kPcxCodec, bytes, image.Width(), image.Height(), 24);
        ExpectCutCopiesFail(kPcxCodec, bytes);
    }
}

} // namespace
