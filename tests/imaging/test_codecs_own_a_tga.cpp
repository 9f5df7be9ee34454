// SPDX-License-Identifier: GPL-3.0-or-later
// Our Targa codec: round trips, files of ImageMagick and Pillow compared with Pillow's decode,
// hand-made edge cases of the run-length packets and colour maps, damaged files.
#include "own_codecs_a.h"

using namespace owncodecs;
using imaging::kTgaCodec;
using testsupport::ShellQuote;
using testsupport::TempDir;

namespace {

// One depth to push through the encoder. `alpha` adds a separate alpha plane to the image, so the
// case with alpha still expects 24 bits back and not 32.
struct TgaRoundTripCase {
    const char* name;
    int bpp;
    bool alpha;
    int expectedBpp; ///< 1- and 4-bit images come back as 8-bit colour-mapped
};

class TgaRoundTrip : public ::testing::TestWithParam<TgaRoundTripCase> {};

// The picture is encoded in memory, read back by our reader, then saved to disk for Pillow. The
// damage helpers reuse the in-memory bytes, so those have to decode correctly first, which the
// ASSERT on Decode() makes sure of.
TEST_P(TgaRoundTrip, KeepsColoursThroughOurReaderAndPillow) {
    const TgaRoundTripCase c = GetParam();
    Image source;
    MakeImage(source, 35, 21, c.bpp);
    if (c.alpha) {
        source.AlphaCreate();
        // The alpha value depends on both column and row and wraps at 256: column 34 of row 20
        // gives 374 + 100 = 474, stored as 218. A mirrored, shifted or transposed alpha plane
        // therefore does not match.
        for (int row = 0; row < source.Height(); ++row)
            for (int x = 0; x < source.Width(); ++x) source.AlphaRow(row)[x] = uint8_t((x * 11 + row * 5) & 0xFF);
    }
    std::vector<uint8_t> bytes = EncodeOrFail(source, imaging::kFormatTga);
    Image back;
    ASSERT_TRUE(back.Decode(Span(bytes))) << back.LastError();
    EXPECT_EQ(back.FormatId(), imaging::kFormatTga);
    EXPECT_EQ(back.Bpp(), c.expectedBpp);
    EXPECT_EQ(back.HasAlpha(), c.alpha);
    ExpectSameColors(source, back, c.name);
    // Stricter than the colour comparison above: palette indices renumbered to entries of equal
    // colour would pass there and fail here. It is limited to the depths that come back unchanged.
    if (c.bpp == 8 || c.bpp == 24) {
        EXPECT_EQ(back.Pixels(), source.Pixels());
    }

    TempDir dir;
    const std::string path = dir.File("out.tga");
    ASSERT_TRUE(source.Save(path, imaging::kFormatTga)) << source.LastError();
    ExpectMatchesPillow(path, source);
    ExpectHeaderOnly(kTgaCodec, bytes, 35, 21, c.expectedBpp);
    ExpectCutCopiesFail(kTgaCodec, bytes, 26); // the 26-byte footer is optional
    ExpectFlippedCopiesSurvive(kTgaCodec, bytes, 200);
}

INSTANTIATE_TEST_SUITE_P(Depths, TgaRoundTrip,
                         ::testing::Values(TgaRoundTripCase{"bpp1", 1, false, 8}, TgaRoundTripCase{"bpp4", 4, false, 8},
                                           TgaRoundTripCase{"bpp8", 8, false, 8},
                                           TgaRoundTripCase{"bpp24", 24, false, 24},
                                           TgaRoundTripCase{"bpp24alpha", 24, true, 24}),
                         [](const auto& info) { return std::string(info.param.name); });

// A transparent palette entry is written as 32-bit true colour: a colour map with alpha is
// what Pillow cannot open and ImageMagick reads as wholly transparent.
TEST(Tga, TransparentPaletteEntrySurvives) {
    Image source;
    MakePaletteImage(source, 9, 7, 8);
    // One entry with zero alpha is enough to change the kind of file written, although the image
    // has no alpha plane of its own.
    source.Palette()[3].a = 0;
    std::vector<uint8_t> bytes = EncodeOrFail(source, imaging::kFormatTga);
    // Offsets 2 and 16 hold the image type and the bits per pixel, the same fields TgaHeader()
    // fills. The 32 bits are 24 of colour and 8 of alpha.
    EXPECT_EQ(bytes[2], 2) << "true colour";
    EXPECT_EQ(bytes[16], 32);
    Image back;
    ASSERT_TRUE(back.Decode(Span(bytes))) << back.LastError();
    ASSERT_TRUE(back.HasAlpha());
    ExpectSameColors(source, back, "our reader");
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir.File("t.tga"), bytes);
    // Pillow is compared with `back`, which the previous check has already tied to the source
    // colours.
    ExpectMatchesPillow(dir.File("t.tga"), back);
}

// Expected results for a file written by another program. `bpp` and `alpha` are what our image
// reports after loading, not what the file stores: a 32-bit file counts as 24 bits with alpha.
struct TgaFileCase {
    const char* name;
    const char* command; ///< shell command writing $OUT
    int bpp;
    bool alpha;
};

class TgaFromOtherWriters : public ::testing::TestWithParam<TgaFileCase> {};

TEST_P(TgaFromOtherWriters, MatchesPillow) {
    const TgaFileCase c = GetParam();
    TempDir dir;
    const std::string path = dir.File("in.tga");
    std::string command = c.command;
    // The command has to contain OUT, since the result of find() is used unchecked; only the first
    // OUT is replaced. The quoted path goes in by text substitution, not through a shell variable.
    command.replace(command.find("OUT"), 3, ShellQuote(path));
    // SRC may occur several times or not at all. Each pass searches from the start again, so the
    // loop ends only if the inserted path does not itself contain SRC in capitals; the file name
    // is lower case for that reason.
    for (size_t at; (at = command.find("SRC")) != std::string::npos;) command.replace(at, 3, ShellQuote(dir.File("src.png")));
    MustRun(command);
    Image image;
    ASSERT_TRUE(image.Load(path)) << image.LastError();
    EXPECT_EQ(image.FormatId(), imaging::kFormatTga);
    // 70 x 46 is the size of ImageMagick's built-in `rose:` picture, from which the commands in
    // the table start.
    EXPECT_EQ(image.Width(), 70);
    EXPECT_EQ(image.Height(), 46);
    EXPECT_EQ(image.Bpp(), c.bpp);
    EXPECT_EQ(image.HasAlpha(), c.alpha);
    ExpectMatchesPillow(path, image);
    std::vector<uint8_t> bytes = testsupport::ReadBytes(path);
    ExpectHeaderOnly(kTgaCodec, bytes, 70, 46, c.bpp);
    ExpectFlippedCopiesSurvive(kTgaCodec, bytes, 150);
}

// Two steps: ImageMagick writes the rose to an intermediate PNG, then Pillow stores it run-length
// coded with the top-left origin. SRC stands once as the output of the first step and once as the
// input of the second.
const char kPillowTopRle[] =
    "convert rose: SRC && /usr/bin/python3 -c \"import sys; from PIL import Image; "
    "Image.open(sys.argv[1]).save(sys.argv[2], orientation=1, compression='tga_rle')\" SRC OUT";

INSTANTIATE_TEST_SUITE_P(
    Variants, TgaFromOtherWriters,
    ::testing::Values(TgaFileCase{"truecolour_rle", "convert rose: -compress RLE OUT", 24, false},
                      TgaFileCase{"truecolour_raw", "convert rose: -compress none OUT", 24, false},
                      TgaFileCase{"mapped_rle", "convert rose: -colors 30 -compress RLE OUT", 8, false},
                      TgaFileCase{"mapped_raw", "convert rose: -colors 30 -compress none OUT", 8, false},
                      TgaFileCase{"gray_rle", "convert rose: -colorspace gray -type grayscale -compress RLE OUT", 8, false},
                      TgaFileCase{"gray_raw", "convert rose: -colorspace gray -type grayscale -compress none OUT", 8, false},
                      TgaFileCase{"alpha32",
                                  "convert rose: -alpha set -channel A -evaluate set 50% +channel -compress none OUT",
                                  24, true},
                      TgaFileCase{"pillow_top_rle", kPillowTopRle, 24, false}),
    [](const auto& info) { return std::string(info.param.name); });

/// A Targa header; the caller appends the colour map and pixels.
std::vector<uint8_t> TgaHeader(int type, int width, int height, int pixelBits, int descriptor = 0, int mapType = 0,
                               int mapFirst = 0, int mapLength = 0, int mapBits = 0) {
    // The 18 bytes start as zero, which leaves the image id length at byte 0 and the picture's
    // position at bytes 8 to 11 empty. With no id, the colour map or the pixels follow directly at
    // byte 18.
    std::vector<uint8_t> b(18, 0);
    b[1] = uint8_t(mapType);
    b[2] = uint8_t(type);
    Put16(b, 3, uint32_t(mapFirst));
    Put16(b, 5, uint32_t(mapLength));
    b[7] = uint8_t(mapBits);
    Put16(b, 12, uint32_t(width));
    Put16(b, 14, uint32_t(height));
    b[16] = uint8_t(pixelBits);
    b[17] = uint8_t(descriptor);
    return b;
}

// Works for images of one byte per pixel and returns the stored indices, which equal gray levels
// only with a plain gray palette. Copying Width() bytes of each row leaves out any padding at the
// row ends.
std::vector<uint8_t> GrayTopDown(const Image& image) {
    std::vector<uint8_t> out;
    for (int row = 0; row < image.Height(); ++row) out.insert(out.end(), image.Row(row), image.Row(row) + image.Width());
    return out;
}

TEST(Tga, RunLengthPacketsAcrossRowsAndPastTheEnd) {
    // 3 x 2 gray, top-left origin. A run packet of 4 crosses from row 0 into row 1, then a raw
    // packet of 3 runs one pixel past the image end: it is cut there, its bytes still consumed.
    std::vector<uint8_t> b = TgaHeader(11, 3, 2, 8, 0x20);
    // 0x83 has the high bit set, so it is a run of 3 + 1 = 4 pixels of 50. 0x02 announces 2 + 1 =
    // 3 raw pixels, but only two of the six places are left, so 7 and 8 are kept and 9 is dropped.
    b.insert(b.end(), {0x83, 50, 0x02, 7, 8, 9});
    Image image;
    ASSERT_TRUE(image.Decode(Span(b), imaging::kFormatTga)) << image.LastError();
    EXPECT_EQ(GrayTopDown(image), (std::vector<uint8_t>{50, 50, 50, 50, 7, 8}));
    EXPECT_TRUE(image.IsGrayScale());
    // A run packet far past the end is cut as well.
    std::vector<uint8_t> c = TgaHeader(11, 3, 2, 8, 0x20);
    // 0xFF is the longest run, 128 pixels, for a picture of six.
    c.insert(c.end(), {0xFF, 66});
    ASSERT_TRUE(image.Decode(Span(c), imaging::kFormatTga)) << image.LastError();
    EXPECT_EQ(GrayTopDown(image), (std::vector<uint8_t>(6, 66)));
    // A raw packet whose stored pixels are missing is truncated.
    std::vector<uint8_t> d = TgaHeader(11, 3, 2, 8, 0x20);
    // 0x05 promises six raw pixels and two bytes follow. Unlike a packet that is too long, this is
    // an error, because pixels inside the picture would have no value.
    d.insert(d.end(), {0x05, 1, 2});
    ExpectCleanFailure(kTgaCodec, d, "raw packet cut short");
}

TEST(Tga, OriginBitsAndSixteenBitPixels) {
    // 2 x 2, 16-bit 5-5-5: red, green / blue, white, stored in each of the four origins.
    const uint16_t red = 0x7C00, green = 0x03E0, blue = 0x001F, white = 0x7FFF;
    struct Case {
        int descriptor;
        std::vector<uint16_t> stored; // file order
    };
    // Bit 0x20 means the top row comes first, bit 0x10 that each row runs from right to left. With
    // 0x30 the file starts with the top row reversed: green, red, then white, blue.
    const std::vector<Case> cases = {
        {0x00, {blue, white, red, green}}, // bottom-left
        {0x20, {red, green, blue, white}}, // top-left
        {0x10, {white, blue, green, red}}, // bottom-right
        {0x30, {green, red, white, blue}}, // top-right
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::vector<uint8_t> b = TgaHeader(2, 2, 2, 16, c.descriptor);
        for (uint16_t v : c.stored) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
        Image image;
        ASSERT_TRUE(image.Decode(Span(b), imaging::kFormatTga)) << image.LastError();
        // GetPixelColor() counts y from the bottom, so (0, 1) is the top-left pixel. The four
        // expectations are the same for every origin.
        EXPECT_EQ(image.GetPixelColor(0, 1), (Rgba{255, 0, 0, 255})) << c.descriptor;
        EXPECT_EQ(image.GetPixelColor(1, 1), (Rgba{0, 255, 0, 255})) << c.descriptor;
        EXPECT_EQ(image.GetPixelColor(0, 0), (Rgba{0, 0, 255, 255})) << c.descriptor;
        EXPECT_EQ(image.GetPixelColor(1, 0), (Rgba{255, 255, 255, 255})) << c.descriptor;
        const std::string path = dir.File("o" + std::to_string(c.descriptor) + ".tga");
        testsupport::WriteBytes(path, b);
        ExpectMatchesPillow(path, image);
    }
}

TEST(Tga, ColourMapWithFirstEntryAndSixteenBitEntries) {
    // Map entries 2..4 only; index 3 is pure green in 5-5-5, index 0 lies outside the map.
    std::vector<uint8_t> b = TgaHeader(1, 3, 1, 8, 0x20, 1, 2, 3, 16);
    b.insert(b.end(), {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00}); // red, green, blue
    // The stored index minus the first entry, 2, gives the position in the map: 3 is the second
    // entry (green), 4 the third (blue), 2 the first (red).
    b.insert(b.end(), {3, 4, 2});
    Image image;
    ASSERT_TRUE(image.Decode(Span(b), imaging::kFormatTga)) << image.LastError();
    EXPECT_EQ(image.GetPixelColor(0, 0), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(image.GetPixelColor(1, 0), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(image.GetPixelColor(2, 0), (Rgba{255, 0, 0, 255}));
    // An index beyond the map takes entry 0.
    b.back() = 200;
    ASSERT_TRUE(image.Decode(Span(b), imaging::kFormatTga)) << image.LastError();
    EXPECT_EQ(image.Row(0)[2], 0);
}

TEST(Tga, HostileHeadersFailCleanly) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Appends `n` filler bytes of value 1. Enough of them makes sure that a bad header is refused
    // for its fields and not for missing data.
    auto withData = [](std::vector<uint8_t> h, size_t n) {
        h.resize(h.size() + n, 1);
        return h;
    };
    // The order matters: the sniffer loop below leaves out the last four cases, whose header
    // fields are valid and which fail only against the data length. A new case with a bad field
    // belongs before them. Of those four, 4 x 4 pixels of 3 bytes need 48 bytes and get 47; 8000 x
    // 8000 pixels need 500,000 packets of 128, about 2 MB, and get 40 bytes.
    const std::vector<Case> cases = {
        {"map first + length beyond 256", withData(TgaHeader(1, 2, 2, 8, 0, 1, 200, 100, 24), 400)},
        {"map entry size 8", withData(TgaHeader(1, 2, 2, 8, 0, 1, 0, 4, 8), 40)},
        {"map entry size 0", withData(TgaHeader(1, 2, 2, 8, 0, 1, 0, 4, 0), 40)},
        {"colour-mapped without a map", withData(TgaHeader(1, 2, 2, 8), 40)},
        {"colour map type 2", withData(TgaHeader(2, 2, 2, 24, 0, 2), 40)},
        {"image type 4", withData(TgaHeader(4, 2, 2, 24), 40)},
        {"image type 0", withData(TgaHeader(0, 2, 2, 24), 40)},
        {"true colour of 12 bits", withData(TgaHeader(2, 2, 2, 12), 40)},
        {"gray of 24 bits", withData(TgaHeader(3, 2, 2, 24), 40)},
        {"width 0", withData(TgaHeader(2, 0, 2, 24), 40)},
        {"height 0", withData(TgaHeader(2, 2, 0, 24), 40)},
        {"pixels missing", withData(TgaHeader(2, 4, 4, 24), 47)},
        {"colour map missing", withData(TgaHeader(1, 2, 2, 8, 0, 1, 0, 256, 24), 10)},
        {"huge size, no pixels", withData(TgaHeader(10, 65535, 65535, 32), 10)},
        {"large RLE picture in a tiny file", withData(TgaHeader(10, 8000, 8000, 24), 40)},
    };
    for (const Case& c : cases) ExpectCleanFailure(kTgaCodec, c.bytes, c.what);
    // Header checks are what the weak sniffer relies on.
    for (size_t i = 0; i + 4 < cases.size(); ++i) EXPECT_FALSE(kTgaCodec.sniff(Span(cases[i].bytes))) << cases[i].what;
}

TEST(Tga, SnifferRejectsOtherFormats) {
    // Targa has no signature at its start, so the fields have to give a foreign file away. Read as
    // Targa, byte 1 is the colour map type, here 77, 80, 73 and 5 where only 0 or 1 would do; the
    // block of zeros has image type 0.
    const std::vector<std::vector<uint8_t>> others = {
        {'B', 'M', 0x36, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0},
        {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1},
        {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x0A, 5, 1, 8, 0, 0, 0, 0, 3, 0, 3, 0, 72, 0, 72, 0, 0, 0, 0, 0},
        std::vector<uint8_t>(40, 0),
    };
    for (const auto& bytes : others) EXPECT_FALSE(kTgaCodec.sniff(Span(bytes))) << int(bytes[0]);
}

TEST(Tga, DamagedCopiesOfRleFiles) {
    TempDir dir;
    const std::string path = dir.File("rle.tga");
    MustRun("convert rose: -colors 30 -compress RLE " + ShellQuote(path));
    std::vector<uint8_t> bytes = testsupport::ReadBytes(path);
    // Colour-mapped run-length data lets the cuts and flips reach the map, the packet counts and
    // the indices. The 26 bytes are again the allowance for the footer.
    ExpectCutCopiesFail(kTgaCodec, bytes, 26);
    ExpectFlippedCopiesSurvive(kTgaCodec, bytes, 300);
}

} // namespace
