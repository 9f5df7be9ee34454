// SPDX-License-Identifier: GPL-3.0-or-later
// Our icon and cursor reader: bitmap entries of every depth with their AND masks, PNG entries,
// frame selection, directory validation and damaged files.
#include "own_codecs_a.h"

#include <functional>

using namespace owncodecs;
using imaging::kIcoCodec;
using testsupport::ShellQuote;
using testsupport::TempDir;

namespace {

/// An icon (type 1) or cursor (type 2) file holding the given entry bodies in order.
std::vector<uint8_t> IconFile(const std::vector<std::vector<uint8_t>>& entries, int type = 1) {
    // The directory is reserved at its full size first, 6 header bytes plus 16 per entry, so that
    // b.size() is already a valid body offset when the loop starts. With two entries the first
    // body begins at 6 + 32 = 38.
    std::vector<uint8_t> b(6 + 16 * entries.size(), 0);
    Put16(b, 2, uint32_t(type));
    Put16(b, 4, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t d = 6 + 16 * i;
        // the sizes as the embedded bitmap header says them (0 meaning 256)
        const std::vector<uint8_t>& e = entries[i];
        // Reads the body as a bitmap header: the low byte of the width at 4, and the height at 8,
        // halved because it counts the colour rows and the mask rows. A width of 256 wraps to 0 by
        // itself. A PNG body has signature and chunk bytes there, so its directory entry claims 13
        // x 0 whatever the picture's size; the reader has to cope with that.
        if (e.size() >= 12) {
            b[d] = e[4];
            b[d + 1] = uint8_t((e[8] | (e[9] << 8)) / 2);
        }
        Put16(b, d + 4, type == 2 ? 3 : 1);                        // planes, or hotspot x
        Put16(b, d + 6, type == 2 ? 5 : (e.size() >= 16 ? e[14] : 32)); // bit count, or hotspot y
        Put32(b, d + 8, uint32_t(entries[i].size()));
        // The offset is the file's size before the body is appended, so this must run before the
        // insert. The bodies end up packed in order, without gaps or overlaps.
        Put32(b, d + 12, uint32_t(b.size()));
        b.insert(b.end(), entries[i].begin(), entries[i].end());
    }
    return b;
}

/// An AND mask of the image's size, bottom row first, rows padded to 32 bits; a pixel is
/// transparent on a diagonal band.
std::vector<uint8_t> AndMask(int width, int height, bool any = true) {
    // Rounds one bit per pixel up to whole 32-bit words: a width of 20 gives 4 bytes a row, a
    // width of 33 gives 8.
    const size_t stride = (size_t(width) + 31) / 32 * 4;
    std::vector<uint8_t> mask(stride * size_t(height), 0);
    // A set bit means transparent, and the leftmost pixel is the high bit of its byte. In file row
    // 0 the band hits x 0, 5, 10 and so on, and it moves one pixel left with each row up. With any
    // false the mask stays zero, which is opaque everywhere.
    for (int fileRow = 0; any && fileRow < height; ++fileRow)
        for (int x = 0; x < width; ++x)
            if ((x + fileRow) % 5 == 0) mask[stride * size_t(fileRow) + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    return mask;
}

/// A bitmap entry made from our BMP writer's output: the file header goes, the height doubles
/// and the AND mask follows the pixels.
std::vector<uint8_t> BitmapEntry(const Image& image, bool anyMask = true) {
    std::vector<uint8_t> bmp;
    EXPECT_TRUE(image.Encode(bmp, imaging::kFormatBmp));
    // The 14 bytes dropped are the BMP file header, which an icon entry doesn't have; the entry
    // starts directly with the info header.
    std::vector<uint8_t> entry(bmp.begin() + 14, bmp.end());
    // Offset 8 of the info header is the height. It must count the mask rows too, so a 12-row
    // image is stored as 24.
    Put32(entry, 8, uint32_t(image.Height() * 2));
    std::vector<uint8_t> mask = AndMask(image.Width(), image.Height(), anyMask);
    entry.insert(entry.end(), mask.begin(), mask.end());
    return entry;
}

/// A 32-bit bitmap entry with alpha in the fourth byte of each pixel.
std::vector<uint8_t> Bitmap32Entry(int width, int height, bool withAlpha) {
    // The fields not set below stay zero, among them the compression, which then means plain
    // uncompressed pixels.
    std::vector<uint8_t> e(40, 0);
    Put32(e, 0, 40);
    Put32(e, 4, uint32_t(width));
    Put32(e, 8, uint32_t(height * 2));
    Put16(e, 12, 1);
    Put16(e, 14, 32);
    // Bytes go in as blue, green, red, alpha, bottom row first. Four bytes a pixel keep each row a
    // multiple of 32 bits, so no padding is needed.
    for (int fileRow = 0; fileRow < height; ++fileRow)
        for (int x = 0; x < width; ++x)
            e.insert(e.end(), {uint8_t(x * 20), uint8_t(fileRow * 30), uint8_t(100 + x + fileRow),
                               uint8_t(withAlpha ? (x * 40 + fileRow * 7) & 0xFF : 0)});
    // The mask is added in both variants, so a test can tell which of the two sources of
    // transparency the reader used.
    std::vector<uint8_t> mask = AndMask(width, height);
    e.insert(e.end(), mask.begin(), mask.end());
    return e;
}

TEST(Ico, BitmapEntriesOfEveryDepthMatchPillow) {
    TempDir dir;
    for (int bpp : {1, 4, 8, 24}) {
        Image source;
        MakeImage(source, 20, 12, bpp);
        std::vector<uint8_t> ico = IconFile({BitmapEntry(source)});
        const std::string path = dir.File("d" + std::to_string(bpp) + ".ico");
        testsupport::WriteBytes(path, ico);
        Image image;
        ASSERT_TRUE(image.Load(path)) << bpp << ": " << image.LastError();
        EXPECT_EQ(image.FormatId(), imaging::kFormatIco);
        EXPECT_EQ(image.Bpp(), bpp);
        EXPECT_EQ(image.FrameCount(), 1);
        EXPECT_EQ(image.Pixels(), source.Pixels()) << bpp;
        ASSERT_TRUE(image.HasAlpha()) << bpp;
        EXPECT_EQ(image.AlphaRow(11)[0], 0);   // bottom row, x 0: on the band
        EXPECT_EQ(image.AlphaRow(11)[1], 255);
        ExpectMatchesPillow(path, image);

        ExpectHeaderOnly(kIcoCodec, ico, 20, 12, bpp);
        // A cut inside the AND mask (4 bytes a row) leaves an opaque picture (test_ico_masks.cpp).
        ExpectCutCopiesFail(kIcoCodec, ico, 4 * 12);
        ExpectFlippedCopiesSurvive(kIcoCodec, ico, 150);
        ExpectFlippedCopiesSurvive(kIcoCodec, ico, 100, 70); // the directory and the header
    }
}

TEST(Ico, ThirtyTwoBitEntries) {
    TempDir dir;
    // With alpha in the pixels the AND mask is ignored.
    std::vector<uint8_t> ico = IconFile({Bitmap32Entry(9, 6, true)});
    testsupport::WriteBytes(dir.File("a.ico"), ico);
    Image image;
    ASSERT_TRUE(image.Decode(Span(ico))) << image.LastError();
    // The fourth byte is split off into the alpha channel, which leaves 24-bit colour.
    EXPECT_EQ(image.Bpp(), 24);
    ASSERT_TRUE(image.HasAlpha());
    // The alpha byte is 3 * 40 + 0 * 7 = 120. The mask is opaque at this pixel and would have
    // given 255.
    EXPECT_EQ(image.AlphaRow(5)[3], 120); // bottom row, x 3
    ExpectMatchesPillow(dir.File("a.ico"), image);
    // With a fourth byte of zero everywhere, the AND mask gives the transparency.
    std::vector<uint8_t> noAlpha = IconFile({Bitmap32Entry(9, 6, false)});
    ASSERT_TRUE(image.Decode(Span(noAlpha))) << image.LastError();
    ASSERT_TRUE(image.HasAlpha());
    EXPECT_EQ(image.AlphaRow(5)[0], 0);
    EXPECT_EQ(image.AlphaRow(5)[1], 255);
    // GetPixelColor counts y from the bottom, unlike AlphaRow, so y 0 is file row 0: red 100 + 2 +
    // 0, green 0, blue 2 * 20. The mask leaves x 2 opaque.
    EXPECT_EQ(image.GetPixelColor(2, 0), (Rgba{102, 0, 40, 255}));
}

TEST(Ico, MaskWithoutTransparentPixelsGivesNoAlpha) {
    Image source;
    MakeImage(source, 8, 8, 8);
    Image image;
    // An all-zero mask must not produce an alpha channel filled with 255; the image has to report
    // having none.
    ASSERT_TRUE(image.Decode(Span(IconFile({BitmapEntry(source, false)})))) << image.LastError();
    EXPECT_FALSE(image.HasAlpha());
}

TEST(Ico, FramesOfAMagickIconMatchMagick) {
    TempDir dir;
    const std::string path = dir.File("multi.ico");
    MustRun("convert rose: -define icon:auto-resize=48,32,16 " + ShellQuote(path));
    const int sizes[] = {48, 32, 16};
    for (int frame = 0; frame < 3; ++frame) {
        Image image;
        // The frame has to be chosen before Load, which decodes just that one.
        image.SetFrameIndex(frame);
        ASSERT_TRUE(image.Load(path)) << frame << ": " << image.LastError();
        EXPECT_EQ(image.FrameCount(), 3);
        EXPECT_EQ(image.Width(), sizes[frame]);
        EXPECT_EQ(image.Height(), sizes[frame]);
        const std::string png = dir.File("f" + std::to_string(frame) + ".png");
        // ImageMagick extracts the same frame to a PNG, so the comparison doesn't depend on which
        // icon frame Pillow would pick. The quotes keep the shell from treating the brackets as a
        // pattern.
        MustRun("convert " + ShellQuote(path + "[" + std::to_string(frame) + "]") + " " + ShellQuote(png));
        ExpectMatchesPillow(png, image);
    }
    Image image;
    // Valid indices are 0 to 2. One past the end must fail with an error, not fall back to another
    // frame.
    image.SetFrameIndex(3);
    EXPECT_FALSE(image.Load(path));
    EXPECT_FALSE(image.LastError().empty());
}

TEST(Ico, CursorsReadLikeIcons) {
    Image source;
    MakeImage(source, 16, 16, 4);
    // For type 2 the directory holds the hotspot 3, 5 where an icon has planes and bit count. A
    // reader taking the depth from there would see 5 instead of the embedded header's 4.
    std::vector<uint8_t> cur = IconFile({BitmapEntry(source)}, 2);
    TempDir dir;
    testsupport::WriteBytes(dir.File("c.cur"), cur);
    Image image;
    ASSERT_TRUE(image.Load(dir.File("c.cur"))) << image.LastError();
    EXPECT_EQ(image.FormatId(), imaging::kFormatIco);
    EXPECT_EQ(image.Pixels(), source.Pixels());
    // Pillow reads cursors without their AND mask; ImageMagick applies it.
    MustRun("convert " + ShellQuote(dir.File("c.cur")) + " " + ShellQuote(dir.File("c.png")));
    ExpectMatchesPillow(dir.File("c.png"), image);
}

TEST(Ico, PngEntriesGoThroughThePngCodec) {
    TempDir dir;
    const std::string src = dir.File("src.png"), path = dir.File("png.ico");
    MustRun("convert rose: -resize '64x64!' -alpha set -channel A -fx 'i/w' +channel " + ShellQuote(src));
    MustRunPython("import sys; from PIL import Image; Image.open('" + src + "').save('" + path +
                  "', sizes=[(64, 64), (32, 32)])");
    std::vector<uint8_t> bytes = testsupport::ReadBytes(path);
    ASSERT_GT(bytes.size(), 40u);
    const size_t first = bytes[18] | (bytes[19] << 8);
    ASSERT_EQ(bytes[first], 0x89) << "Pillow is expected to store PNG entries";
    int firstWidth = 0, firstHeight = 0, firstBpp = 0;
    for (int frame = 0; frame < 2; ++frame) {
        Image image;
        image.SetFrameIndex(frame);
        ASSERT_TRUE(image.Load(path)) << frame << ": " << image.LastError();
        EXPECT_EQ(image.FrameCount(), 2);
        EXPECT_TRUE(image.HasAlpha());
        const std::string png = dir.File("f" + std::to_string(frame) + ".png");
        MustRun("convert " + ShellQuote(path + "[" + std::to_string(frame) + "]") + " " + ShellQuote(png));
        ExpectMatchesPillow(png, image);
        if (frame == 0) firstWidth = image.Width(), firstHeight = image.Height(), firstBpp = image.Bpp();
    }
    ExpectHeaderOnly(kIcoCodec, bytes, firstWidth, firstHeight, firstBpp);
    // Frame 0 reads whole whatever becomes of the entries after it.
    const size_t firstEnd = first + (bytes[14] | (bytes[15] << 8) | (bytes[16] << 16));
    ExpectCutCopiesFail(kIcoCodec, bytes, bytes.size() - firstEnd);
    ExpectFlippedCopiesSurvive(kIcoCodec, bytes, 100);
}

TEST(Ico, HostileDirectories) {
    Image source;
    MakeImage(source, 8, 4, 8);
    const std::vector<uint8_t> entry = BitmapEntry(source);
    const std::vector<uint8_t> good = IconFile({entry, entry});
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> mutate;
    };
    const std::vector<Case> cases = {
        {"0 entries", [](auto& b) { Put16(b, 4, 0); }},
        {"type 3", [](auto& b) { Put16(b, 2, 3); }},
        {"reserved not 0", [](auto& b) { Put16(b, 0, 1); }},
        {"more entries than the directory holds", [](auto& b) { Put16(b, 4, 200); }},
        {"entry offset past the end", [](auto& b) { Put32(b, 6 + 16 + 12, 0xFFFFFFF0u); }},
        {"entry inside the directory", [](auto& b) { Put32(b, 6 + 12, 10); }},
        {"overlapping entries", [](auto& b) { Put32(b, 6 + 16 + 12, 6 + 32 + 4); }},
        {"entry of size 0", [](auto& b) { Put32(b, 6 + 8, 0); }},
        {"odd embedded height", [](auto& b) { Put32(b, 6 + 32 + 8, 7); }},
        {"embedded height 0", [](auto& b) { Put32(b, 6 + 32 + 8, 0); }},
        {"embedded width 0", [](auto& b) { Put32(b, 6 + 32 + 4, 0); }},
        {"embedded height larger than the entry", [](auto& b) { Put32(b, 6 + 32 + 8, 400); }},
        {"embedded RLE8", [](auto& b) { Put32(b, 6 + 32 + 16, 1); }},
        {"embedded core header", [](auto& b) { Put32(b, 6 + 32, 12); }},
        {"embedded 3 bits per pixel", [](auto& b) { Put16(b, 6 + 32 + 14, 3); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.mutate(bytes);
        ExpectCleanFailure(kIcoCodec, bytes, c.what);
    }
    // The AND mask cut short: the picture shows opaque, with a warning (test_ico_masks.cpp
    // has the peers' pixels).
    std::vector<uint8_t> shortMask(entry.begin(), entry.end() - 4);
    Image opaque;
    ASSERT_TRUE(kIcoCodec.decode(Span(IconFile({shortMask})), opaque, {})) << opaque.LastError();
    EXPECT_FALSE(opaque.HasAlpha());
    EXPECT_NE(opaque.Warning().find("AND mask"), std::string::npos) << opaque.Warning();
    // An entry that runs past the end of the file, as in a file cut inside its last picture, is
    // read as far as the file goes, as its embedded header says: a whole picture there decodes,
    // one whose colour bits are cut is a truncated file; the other entries are not affected.
    std::vector<uint8_t> claimsTooMuch = good;
    Put32(claimsTooMuch, 6 + 16 + 8, uint32_t(good.size()));
    std::vector<uint8_t> cutInColours(good.begin(), good.end() - long(entry.size()) + 50);
    for (int frame : {0, 1}) {
        imaging::DecodeParams at;
        at.frameIndex = frame;
        Image reference, whole, cut;
        ASSERT_TRUE(kIcoCodec.decode(Span(good), reference, at)) << reference.LastError();
        EXPECT_TRUE(kIcoCodec.decode(Span(claimsTooMuch), whole, at)) << frame << ": " << whole.LastError();
        ExpectSameColors(reference, whole, "entry claiming too much");
        EXPECT_EQ(kIcoCodec.decode(Span(cutInColours), cut, at), frame == 0) << frame;
        if (frame == 1) EXPECT_EQ(cut.LastError(), "truncated file");
    }
    // More entries than the limit.
    std::vector<std::vector<uint8_t>> many(257, entry);
    ExpectCleanFailure(kIcoCodec, IconFile(many), "257 entries");
    // The frame index outside the directory.
    Image image;
    imaging::DecodeParams params;
    params.frameIndex = 2;
    EXPECT_FALSE(kIcoCodec.decode(Span(good), image, params));
    EXPECT_FALSE(image.LastError().empty());
    params.frameIndex = 1;
    EXPECT_TRUE(kIcoCodec.decode(Span(good), image, params)) << image.LastError();
}

TEST(Ico, EmbeddedHeaderRulesOverTheDirectoryAndPngEntriesKeepThePngLimits) {
    Image source;
    MakeImage(source, 8, 4, 8);
    const std::vector<uint8_t> good = IconFile({BitmapEntry(source)});
    Image reference;
    ASSERT_TRUE(kIcoCodec.decode(Span(good), reference, {})) << reference.LastError();
    // The directory's sizes, colour count, planes and bit count are only hints: an entry that
    // disagrees with them is read as its validated embedded header says.
    struct Case {
        const char* what;
        // Offset from the start of the file; only this one byte is replaced, so for the two-byte
        // fields it is the low byte.
        size_t at;
        uint8_t value;
    };
    // IconFile wrote 8, 4, 0, 1 and 8 for width, height, colours, planes and bit count, so each
    // value here contradicts the embedded header.
    const Case cases[] = {
        {"directory width 0 (256)", 6, 0},     {"directory width 200", 6, 200},
        {"directory height 1", 7, 1},          {"directory colours 3", 8, 3},
        {"directory planes 7", 10, 7},         {"directory bit count 32", 12, 32},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        bytes[c.at] = c.value;
        Image image;
        ASSERT_TRUE(kIcoCodec.decode(Span(bytes), image, {})) << c.what << ": " << image.LastError();
        EXPECT_EQ(image.Bpp(), 8) << c.what;
        ExpectSameColors(reference, image, c.what);
    }

    // A PNG entry is decoded under the PNG codec's limits, exactly as a PNG file would be.
    std::vector<uint8_t> png;
    ASSERT_TRUE(source.Encode(png, imaging::kFormatPng)) << source.LastError();
    const std::vector<uint8_t> pngIcon = IconFile({png});
    Image fits;
    ASSERT_TRUE(kIcoCodec.decode(Span(pngIcon), fits, {})) << fits.LastError();
    ExpectSameColors(source, fits, "PNG entry");
    // CurrentLimits gives access to shared state, so a copy is kept to put back after each
    // attempt.
    const imaging::Limits saved = imaging::CurrentLimits();
    for (int limit = 0; limit < 2; ++limit) {
        imaging::CurrentLimits() = saved;
        // Both values are one short for the 8 x 4 picture: a side of 8 against 7, and 32 pixels
        // against 31.
        if (limit == 0) imaging::CurrentLimits().maxSide = 7;
        else imaging::CurrentLimits().maxPixels = 31;
        Image refused, alone;
        const bool iconOk = kIcoCodec.decode(Span(pngIcon), refused, {});
        const bool pngOk = imaging::kPngCodec.decode(Span(png), alone, {});
        // The limits are restored before anything is checked, and the results wait in plain bools,
        // so a failing check can't leave the tight limits to later tests.
        imaging::CurrentLimits() = saved;
        EXPECT_FALSE(iconOk) << "limit " << limit;
        EXPECT_FALSE(pngOk) << "limit " << limit;
        EXPECT_FALSE(refused.LastError().empty()) << "limit " << limit;
        // An empty buffer shows that the size was refused before pixels were allocated.
        EXPECT_TRUE(refused.Pixels().empty()) << "limit " << limit;
    }
}

TEST(Ico, SnifferChecksTheDirectory) {
    Image source;
    MakeImage(source, 8, 4, 8);
    std::vector<uint8_t> good = IconFile({BitmapEntry(source)});
    EXPECT_TRUE(kIcoCodec.sniff(Span(good)));
    std::vector<uint8_t> b = good;
    Put16(b, 4, 0);
    EXPECT_FALSE(kIcoCodec.sniff(Span(b)));
    b = good;
    // 300 entries would need a directory of 4806 bytes.
    Put16(b, 4, 300);
    EXPECT_FALSE(kIcoCodec.sniff(Span(b)));
    b = good;
    // The offset equals the file's size, so the entry starts just where the data ends and none of
    // its bytes exist.
    Put32(b, 6 + 12, uint32_t(good.size()));
    EXPECT_FALSE(kIcoCodec.sniff(Span(b)));
    b = good;
    // Type 0 is neither icon (1) nor cursor (2).
    Put16(b, 2, 0);
    EXPECT_FALSE(kIcoCodec.sniff(Span(b)));
}

} // namespace
