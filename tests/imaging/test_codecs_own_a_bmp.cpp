// SPDX-License-Identifier: GPL-3.0-or-later
// Our BMP codec: round trips at every writable depth, files of other writers compared with
// Pillow, and damaged or hostile files.
#include "own_codecs_a.h"

#include <climits>
#include <functional>

using namespace owncodecs;
using imaging::kBmpCodec;
using testsupport::ShellQuote;
using testsupport::TempDir;

namespace {

// One picture for the round trip; bpp has to be 1, 4, 8 or 24, because MakeImage builds a photo
// for 24 and a palette picture of 1 << bpp entries for the others.
struct DepthCase {
    int bpp;
    int width;
    int height;
};

class BmpRoundTrip : public ::testing::TestWithParam<DepthCase> {};

// Our writer is checked twice: once through our own reader, and once through Pillow and a raw look
// at the header. A mistake that writer and reader share would cancel out in the first check and
// show only in the second.
TEST_P(BmpRoundTrip, KeepsDepthPixelsAndResolution) {
    const DepthCase c = GetParam();
    Image source;
    MakeImage(source, c.width, c.height, c.bpp);
    // The two axes differ so that a swap shows. BMP stores whole pixels per metre, so 300 dpi is
    // kept as 11811, which converts back to 299.9994; the exact 300 expected below needs rounding,
    // not truncation.
    source.SetXDpi(300);
    source.SetYDpi(72);
    std::vector<uint8_t> bytes = EncodeOrFail(source, imaging::kFormatBmp);

    Image back;
    ASSERT_TRUE(back.Decode(Span(bytes))) << back.LastError();
    EXPECT_EQ(back.FormatId(), imaging::kFormatBmp);
    EXPECT_EQ(back.Bpp(), c.bpp);
    EXPECT_EQ(back.Pixels(), source.Pixels());
    // Pixels are indices at these depths, so equal pixels prove equal colours only together with
    // an equal palette.
    if (c.bpp <= 8) {
        EXPECT_EQ(back.Palette(), source.Palette());
    }
    EXPECT_EQ(back.XDpi(), 300);
    EXPECT_EQ(back.YDpi(), 72);

    TempDir dir;
    const std::string path = dir.File("out.bmp");
    ASSERT_TRUE(source.Save(path, imaging::kFormatBmp)) << source.LastError();
    // The file is compared with the source picture, not with our decoded copy, so Pillow judges
    // the writer without our reader taking part. The default tolerance of 0 asks for identical
    // channels.
    ExpectMatchesPillow(path, source);
    // The stored depth, as written in the file.
    testsupport::CommandResult depth = testsupport::Run("/usr/bin/python3 -c " +
        ShellQuote("import struct,sys; d=open(sys.argv[1],'rb').read(); print(struct.unpack('<H', d[28:30])[0])") +
        " " + ShellQuote(path));
    // Bytes 28 and 29 hold the bit count: 14 bytes of file header, then 14 into the info header.
    // Pillow's colours alone would not reveal a 1-bit picture stored at 8 bits. If Python prints
    // no number, std::stoi throws and the test fails.
    EXPECT_EQ(std::stoi(depth.output), c.bpp);
}

// Each width leaves a row that does not fill a multiple of 4 bytes, so padding is always in play:
// 37 pixels at 1 bit take 5 bytes and are stored as 8, 33 at 4 bits take 17 and become 20, 45 at
// 24 bits take 135 and become 136.
INSTANTIATE_TEST_SUITE_P(Depths, BmpRoundTrip,
                         ::testing::Values(DepthCase{1, 37, 23}, DepthCase{1, 1, 1}, DepthCase{4, 33, 17},
                                           DepthCase{4, 2, 3}, DepthCase{8, 31, 19}, DepthCase{24, 45, 29},
                                           DepthCase{24, 1, 2}));

/// Files of ImageMagick's BMP writer, read by us and by Pillow.
struct MagickCase {
    const char* name;
    const char* convertArgs; ///< between "convert rose:" and the output
    const char* output;      ///< output format with the BMP flavour
    // Depth of the decoded image, not of the file: 16- and 32-bit files are expected as 24, with
    // alpha reported separately.
    int bpp;
    // Largest allowed difference of a channel from Pillow. It is 1 for the 16-bit files, where
    // widening 5 or 6 bits to 8 can round differently, and 0 elsewhere.
    int tolerance;
    bool alpha;
    size_t tailSlack = 0; ///< last bytes a reader may do without (RLE end-of-bitmap)
};

class BmpFromMagick : public ::testing::TestWithParam<MagickCase> {};

// The comparison with Pillow comes first, so the damage checks below start from a file known to
// decode correctly.
TEST_P(BmpFromMagick, MatchesPillow) {
    const MagickCase c = GetParam();
    TempDir dir;
    const std::string path = dir.File("in.bmp");
    // The output format ends in a colon and is joined directly to the path, which makes it
    // ImageMagick's format prefix; it picks the BMP flavour regardless of the .bmp extension.
    MustRun(std::string("convert rose: ") + c.convertArgs + " " + c.output + ShellQuote(path));
    Image image;
    ASSERT_TRUE(image.Load(path)) << image.LastError();
    // 70 x 46 is the size of ImageMagick's built-in rose picture.
    EXPECT_EQ(image.Width(), 70);
    EXPECT_EQ(image.Height(), 46);
    EXPECT_EQ(image.Bpp(), c.bpp);
    EXPECT_EQ(image.HasAlpha(), c.alpha);
    ExpectMatchesPillow(path, image, c.tolerance);

    std::vector<uint8_t> bytes = testsupport::ReadBytes(path);
    ExpectHeaderOnly(kBmpCodec, bytes, 70, 46, c.bpp);
    // With a slack of 2 the cuts at n - 2 and n - 1 are skipped, since an RLE picture can be
    // complete without its two end-of-bitmap bytes. With 0 even one lost byte has to fail.
    ExpectCutCopiesFail(kBmpCodec, bytes, c.tailSlack);
    ExpectFlippedCopiesSurvive(kBmpCodec, bytes, 150);
    // A 24-bit rose holds 46 rows of 212 bytes, so flips spread over the whole file seldom touch
    // the headers. This pass keeps them within the first 160 bytes.
    ExpectFlippedCopiesSurvive(kBmpCodec, bytes, 150, 160); // headers and palette
}

// The alpha32 and x32 rows pass the same convert arguments and differ only in the BMP flavour: the
// first must come back with alpha, the second without. The lambda turns each name into a test name
// suffix, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Variants, BmpFromMagick,
    ::testing::Values(MagickCase{"rle8", "-colors 200 -compress RLE", "BMP3:", 8, 0, false, 2},
                      MagickCase{"mono", "-colors 2", "BMP3:", 1, 0, false},
                      MagickCase{"pal4", "-colors 12", "BMP3:", 4, 0, false},
                      MagickCase{"pal8", "-colors 100 -compress none", "BMP3:", 8, 0, false},
                      MagickCase{"rgb24", "", "BMP3:", 24, 0, false},
                      MagickCase{"v5_24", "", "BMP:", 24, 0, false},
                      MagickCase{"rgb565", "-define bmp:subtype=RGB565", "BMP:", 24, 1, false},
                      MagickCase{"rgb555", "-define bmp:subtype=RGB555", "BMP:", 24, 1, false},
                      MagickCase{"alpha32", "-alpha set -channel A -evaluate set 50% +channel", "BMP:", 24, 0, true},
                      MagickCase{"x32", "-alpha set -channel A -evaluate set 50% +channel", "BMP3:", 24, 0, false},
                      MagickCase{"os2core", "", "BMP2:", 24, 0, false},
                      MagickCase{"os2pal", "-colors 60 -compress none", "BMP2:", 8, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

/// An 8-bit 4 x 3 bitmap of our writer, the base of the hand-made variants below.
std::vector<uint8_t> SmallBmp(int bpp = 8, int width = 4, int height = 3) {
    Image image;
    MakeImage(image, width, height, bpp);
    std::vector<uint8_t> bytes;
    image.Encode(bytes, imaging::kFormatBmp);
    return bytes;
}

TEST(Bmp, TopDownAnd108ByteHeaderMatchPillow) {
    TempDir dir;
    Image source;
    testsupport::MakePhoto(source, 21, 13);
    std::vector<uint8_t> bytes = EncodeOrFail(source, imaging::kFormatBmp);
    // 21 pixels of 3 bytes make 63, padded to 64. Pixels start at 54, after 14 bytes of file
    // header and 40 of info header, as 24-bit files carry no palette.
    const size_t stride = 64, offset = 54;
    // Top-down: reverse the stored rows and store a negative height.
    std::vector<uint8_t> topDown = bytes;
    for (size_t r = 0; r < 13; ++r)
        std::copy_n(bytes.begin() + std::ptrdiff_t(offset + r * stride), stride,
                    topDown.begin() + std::ptrdiff_t(offset + (12 - r) * stride));
    // The negative height marks the first stored row as the top one. It has to go with the
    // reversal above; either change alone would turn the picture upside down.
    Put32(topDown, 22, uint32_t(-13));
    Image image;
    ASSERT_TRUE(image.Decode(Span(topDown))) << image.LastError();
    EXPECT_EQ(image.Pixels(), source.Pixels());
    testsupport::WriteBytes(dir.File("td.bmp"), topDown);
    ExpectMatchesPillow(dir.File("td.bmp"), image);

    // A 108-byte (version 4) header: the same bitmap with 68 more header bytes.
    std::vector<uint8_t> v4(bytes.begin(), bytes.begin() + 54);
    // Grows the 54 copied bytes to 122, filling the new header fields with zeros; uncompressed
    // 24-bit pixels need none of them. Header size, pixel offset and file size are then updated to
    // agree with the longer header.
    v4.resize(14 + 108, 0);
    v4.insert(v4.end(), bytes.begin() + 54, bytes.end());
    Put32(v4, 14, 108);
    Put32(v4, 10, 14 + 108);
    Put32(v4, 2, uint32_t(v4.size()));
    ASSERT_TRUE(image.Decode(Span(v4))) << image.LastError();
    EXPECT_EQ(image.Pixels(), source.Pixels());
    testsupport::WriteBytes(dir.File("v4.bmp"), v4);
    ExpectMatchesPillow(dir.File("v4.bmp"), image);
}

/// A 4-bit bitmap with a hand-written RLE4 body, 6 x 4 pixels, read by us and by Pillow.
std::vector<uint8_t> Rle4Bitmap(const std::vector<uint8_t>& body, int width = 6, int height = 4) {
    std::vector<uint8_t> b(14 + 40 + 16 * 4, 0);
    b[0] = 'B';
    b[1] = 'M';
    // Taken before the body is appended, so the size at this point, 14 + 40 + 64 = 118, is the
    // pixel offset. The file size at offset 2 is written only after the body is in.
    Put32(b, 10, uint32_t(b.size()));
    Put32(b, 14, 40);
    Put32(b, 18, uint32_t(width));
    Put32(b, 22, uint32_t(height));
    Put16(b, 26, 1);
    Put16(b, 28, 4);
    Put32(b, 30, 2); // RLE4
    // No two entries share a colour, so a wrong index also shows up when colours are compared with
    // Pillow's. The fourth byte of each entry stays 0.
    for (size_t i = 0; i < 16; ++i) {
        b[54 + 4 * i] = uint8_t(i * 15);       // blue
        b[54 + 4 * i + 1] = uint8_t(255 - i * 9); // green
        b[54 + 4 * i + 2] = uint8_t(i * 5 + 40);  // red
    }
    b.insert(b.end(), body.begin(), body.end());
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 34, uint32_t(body.size()));
    return b;
}

// Row(0) is the top row, so counting down lists the indices in the order a bottom-up file stores
// them, and expected values can be read alongside the code stream.
std::vector<uint8_t> IndicesBottomUp(const Image& image) {
    std::vector<uint8_t> out;
    for (int row = image.Height() - 1; row >= 0; --row)
        out.insert(out.end(), image.Row(row), image.Row(row) + image.Width());
    return out;
}

TEST(Bmp, Rle4MatchesPillow) {
    // row 0: run of 6 alternating 1/2; row 1: absolute 6 pixels 3..8 (padded to a word);
    // row 2: run of 2 x 0, run of 4 x 9; row 3: run 3 x (10,11), end of bitmap. (Pillow
    // misreads deltas and odd absolute runs in RLE4, so those are checked on their own below.)
    std::vector<uint8_t> body = {6, 0x12, 0, 0,   0, 6, 0x34, 0x56, 0x78, 0, 0, 0,
                                 2, 0x00, 4, 0x99, 0, 0,          3, 0xAB, 0, 0, 0, 1};
    std::vector<uint8_t> bytes = Rle4Bitmap(body);
    Image image;
    ASSERT_TRUE(image.Decode(Span(bytes))) << image.LastError();
    EXPECT_EQ(image.Bpp(), 4);
    const std::vector<uint8_t> expected = {1, 2, 1, 2, 1, 2, 3, 4, 5, 6, 7, 8,
                                           0, 0, 9, 9, 9, 9, 10, 11, 10, 0, 0, 0};
    EXPECT_EQ(IndicesBottomUp(image), expected);
    TempDir dir;
    testsupport::WriteBytes(dir.File("rle4.bmp"), bytes);
    // Pillow shows the three pixels after the end of the bitmap in entry 0's colour, opaque;
    // they are transparent here (the palette has no black and no room for one) and alike in
    // colour.
    testsupport::RgbaPixels pillow = testsupport::DecodeWithPillow(dir.File("rle4.bmp"));
    ASSERT_TRUE(pillow.Valid());
    EXPECT_EQ(testsupport::MaxDifference(testsupport::ToRgba(image), pillow, false), 0);
    ASSERT_TRUE(image.HasAlpha());
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(image.GetPixelColor(x, 3).a, x < 3 ? 255 : 0) << x;
    EXPECT_EQ(image.GetPixelColor(5, 0).a, 255);
}

TEST(Bmp, RleCodesLeavingThePictureAreClipped) {
    struct Case {
        const char* what;
        std::vector<uint8_t> body;
        std::vector<uint8_t> expected; // bottom row first, 6 x 4
    };
    // In the second case 9 pixels take 5 bytes plus one pad byte: 1 to 6 are kept, 7 to 9 dropped,
    // yet all 6 bytes are consumed, or the following end of line would be misread. In the third, 3
    // pixels leave the position at x 3; the delta of 1, 1 moves it to x 4 of the next row, so the
    // 4s land at positions 10 and 11.
    const std::vector<Case> cases = {
        {"run past the row end is cut at the row end",
         {20, 0x77, 0, 0, 2, 0x11, 0, 1},
         {7, 7, 7, 7, 7, 7, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"absolute run past the row end is cut and its bytes skipped",
         {0, 9, 0x12, 0x34, 0x56, 0x78, 0x90, 0, 0, 0, 1, 0xFF, 0, 1},
         {1, 2, 3, 4, 5, 6, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"odd absolute run and a delta inside the picture",
         {0, 3, 0x12, 0x30, 0, 2, 1, 1, 2, 0x44, 0, 1},
         {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"delta past the right edge drops the rest of the row and goes on",
         {2, 0x33, 0, 2, 9, 0, 2, 0x44, 0, 0, 2, 0x55, 0, 1},
         {3, 3, 0, 0, 0, 0, 5, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"delta past the top stops",
         {2, 0x33, 0, 2, 0, 200, 2, 0x44, 0, 1},
         {3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"end of line past the last row stops",
         {1, 0x50, 0, 0, 1, 0x60, 0, 0, 1, 0x70, 0, 0, 1, 0x80, 0, 0, 1, 0x90, 0, 0, 1, 0xA0, 0, 1},
         {5, 0, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0}},
    };
    // Only the indices are checked here, without Pillow, because it misreads some of these codes.
    // Leaving through the top counts as a finished picture, unlike the stream after the loop that
    // simply runs out.
    for (const Case& c : cases) {
        Image image;
        ASSERT_TRUE(image.Decode(Span(Rle4Bitmap(c.body)))) << c.what << ": " << image.LastError();
        EXPECT_EQ(IndicesBottomUp(image), c.expected) << c.what;
    }
    // RLE data that ends without end-of-bitmap before the picture is complete is truncated.
    ExpectCleanFailure(kBmpCodec, Rle4Bitmap({2, 0x33, 0, 0}), "RLE ends early");
}

TEST(Bmp, HostileHeadersFailCleanly) {
    const std::vector<uint8_t> base = SmallBmp(8);
    ASSERT_GT(base.size(), 54u);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> mutate;
    };
    const std::vector<Case> cases = {
        {"height 0", [](auto& b) { Put32(b, 22, 0); }},
        {"height INT32_MIN", [](auto& b) { Put32(b, 22, 0x80000000u); }},
        {"width 0", [](auto& b) { Put32(b, 18, 0); }},
        {"negative width", [](auto& b) { Put32(b, 18, uint32_t(-4)); }},
        {"negative height with RLE8", [](auto& b) { Put32(b, 22, uint32_t(-3)); Put32(b, 30, 1); }},
        {"header size 0", [](auto& b) { Put32(b, 14, 0); }},
        {"header size 41", [](auto& b) { Put32(b, 14, 41); }},
        {"header size past the end", [](auto& b) { Put32(b, 14, 124); b.resize(60); }},
        {"pixel offset inside the headers", [](auto& b) { Put32(b, 10, 20); }},
        {"pixel offset past the end", [](auto& b) { Put32(b, 10, uint32_t(b.size() + 1)); }},
        {"3 bits per pixel", [](auto& b) { Put16(b, 28, 3); }},
        {"0 bits per pixel", [](auto& b) { Put16(b, 28, 0); }},
        {"64 bits per pixel", [](auto& b) { Put16(b, 28, 64); }},
        {"RLE8 at 4 bits", [](auto& b) { Put16(b, 28, 4); Put32(b, 30, 1); }},
        {"RLE4 at 8 bits", [](auto& b) { Put32(b, 30, 2); }},
        {"bit fields at 8 bits", [](auto& b) { Put32(b, 30, 3); }},
        {"JPEG compression", [](auto& b) { Put32(b, 30, 4); }},
        {"planes 0", [](auto& b) { Put16(b, 26, 0); }},
        {"huge size in a tiny file", [](auto& b) { Put32(b, 18, 1000000); Put32(b, 22, 1000000); }},
        {"side above the limit", [](auto& b) { Put32(b, 18, 0x7FFFFFFF); }},
        {"large picture in a tiny file", [](auto& b) { Put32(b, 18, 4000); Put32(b, 22, 4000); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = base;
        c.mutate(bytes);
        ExpectCleanFailure(kBmpCodec, bytes, c.what);
        // The header alone is bad too, except where only the pixel data is missing.
        if (std::string(c.what) == "large picture in a tiny file") continue;
        Image header;
        imaging::DecodeParams params;
        params.headerOnly = true;
        EXPECT_FALSE(kBmpCodec.decode(Span(bytes), header, params)) << c.what;
    }
    std::string tooLarge = ExpectCleanFailure(kBmpCodec, [&] {
        std::vector<uint8_t> b = base;
        Put32(b, 18, 1000000);
        Put32(b, 22, 1000000);
        return b;
    }(), "too large");
    EXPECT_NE(tooLarge.find("too large"), std::string::npos) << tooLarge;
}

/// A 16- or 32-bit bitmap with BI_BITFIELDS and a 40-byte header followed by three masks.
std::vector<uint8_t> BitfieldBmp(int bpp, uint32_t r, uint32_t g, uint32_t b) {
    // The masks sit right behind the 40-byte header at offsets 54, 58 and 62, so the pixels start
    // at 66, the value stored as pixel offset.
    std::vector<uint8_t> bytes(14 + 40 + 12, 0);
    bytes[0] = 'B';
    bytes[1] = 'M';
    Put32(bytes, 10, uint32_t(bytes.size()));
    Put32(bytes, 14, 40);
    Put32(bytes, 18, 2);
    Put32(bytes, 22, 2);
    Put16(bytes, 26, 1);
    Put16(bytes, 28, uint32_t(bpp));
    Put32(bytes, 30, 3);
    Put32(bytes, 54, r);
    Put32(bytes, 58, g);
    Put32(bytes, 62, b);
    // Sixteen filler bytes are exactly two rows of two 32-bit pixels. At 16 bits the rows need
    // only 8, and the rest is surplus.
    bytes.resize(bytes.size() + 2 * 8, 0x5A);
    Put32(bytes, 2, uint32_t(bytes.size()));
    return bytes;
}

TEST(Bmp, BitFieldMasks) {
    struct Case {
        const char* what;
        int bpp;
        uint32_t r, g, b;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"565", 16, 0xF800, 0x07E0, 0x001F, true},
        {"32-bit 10-10-10", 32, 0x3FF00000, 0x000FFC00, 0x000003FF, true},
        {"zero red mask (red reads 0)", 16, 0, 0x07E0, 0x001F, true},
        {"overlapping masks", 16, 0xF800, 0x0FE0, 0x001F, false},
        {"mask wider than 16 bits", 16, 0xF8000, 0x07E0, 0x001F, false},
        {"mask with a gap", 32, 0xFF00FF00, 0x00FF0000, 0x000000FF, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = BitfieldBmp(c.bpp, c.r, c.g, c.b);
        Image image;
        bool ok = kBmpCodec.decode(Span(bytes), image, {});
        EXPECT_EQ(ok, c.ok) << c.what << ": " << image.LastError();
        if (!ok) EXPECT_FALSE(image.LastError().empty()) << c.what;
        else EXPECT_EQ(image.Bpp(), 24) << c.what;
    }
    // 10-bit channels widen to 8 bits: all ones is 255, all zeros 0.
    std::vector<uint8_t> bytes = BitfieldBmp(32, 0x3FF00000, 0x000FFC00, 0x000003FF);
    Put32(bytes, 66, 0x3FF00000); // first stored pixel: full red, no green or blue
    Image image;
    ASSERT_TRUE(image.Decode(Span(bytes))) << image.LastError();
    EXPECT_EQ(image.GetPixelColor(0, 0), (Rgba{255, 0, 0, 255}));
}

// Indices past a palette keep their value and show the gray level of the index, as Pillow
// shows them (ImageMagick refuses such a file).
TEST(Bmp, IndexBeyondThePaletteShowsPillowsGray) {
    // 8-bit bitmap with a palette of 2 entries whose pixels point at entries 0, 1, 2 and 255.
    std::vector<uint8_t> b(14 + 40 + 8 + 4, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, 14 + 40 + 8);
    Put32(b, 14, 40);
    Put32(b, 18, 4);
    Put32(b, 22, 1);
    Put16(b, 26, 1);
    Put16(b, 28, 8);
    Put32(b, 46, 2);
    b[54] = 10, b[55] = 20, b[56] = 30;   // entry 0: r 30, g 20, b 10
    b[58] = 200, b[59] = 100, b[60] = 50; // entry 1
    b[62] = 0, b[63] = 1, b[64] = 2, b[65] = 255;
    Image image;
    ASSERT_TRUE(image.Decode(Span(b))) << image.LastError();
    EXPECT_EQ(image.GetPixelColor(0, 0), (Rgba{30, 20, 10, 255}));
    EXPECT_EQ(image.GetPixelColor(1, 0), (Rgba{50, 100, 200, 255}));
    EXPECT_EQ(image.GetPixelColor(2, 0), (Rgba{2, 2, 2, 255}));
    EXPECT_EQ(image.GetPixelColor(3, 0), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(image.Palette().size(), 256u);
    TempDir dir;
    testsupport::WriteBytes(dir.File("index.bmp"), b);
    ExpectMatchesPillow(dir.File("index.bmp"), image);
}

TEST(Bmp, SniffNeedsTheMagicAndAKnownHeaderSize) {
    std::vector<uint8_t> bytes = SmallBmp(24);
    EXPECT_TRUE(kBmpCodec.sniff(Span(bytes)));
    // Changes the low byte of the header size from 40 to 41 and leaves the magic intact, so only
    // the size check can refuse it.
    bytes[14] = 41;
    EXPECT_FALSE(kBmpCodec.sniff(Span(bytes)));
    // Two bytes carry the magic but end before the header size at offset 14, so sniff has to check
    // the length before reading it.
    EXPECT_FALSE(kBmpCodec.sniff(Span(std::vector<uint8_t>{'B', 'M'})));
}

// Every depth ends its rows in padding at width 19, so the cut that drops only the last byte loses
// no pixel. It still has to fail: the reader requires complete padded rows.
TEST(Bmp, DamagedCopiesOfOurFiles) {
    for (int bpp : {1, 4, 8, 24}) {
        std::vector<uint8_t> bytes = SmallBmp(bpp, 19, 11);
        ExpectHeaderOnly(kBmpCodec, bytes, 19, 11, bpp);
        ExpectCutCopiesFail(kBmpCodec, bytes);
        ExpectFlippedCopiesSurvive(kBmpCodec, bytes, 200);
    }
}

} // namespace
