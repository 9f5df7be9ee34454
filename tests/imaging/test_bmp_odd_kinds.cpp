// SPDX-License-Identifier: GPL-3.0-or-later
// Bitmaps of kinds real files carry and ImageMagick 6.9 or Pillow 9.4 refuse: 2-bit palettes,
// OS/2's 24-bit run-length coding, bit fields with a zero mask, run-length codes that leave
// pixels unreached, and palette pictures without a palette. Each fixture is an ImageMagick
// file rewritten by the test into the kind (its pixels stay the same), judged by ImageMagick's
// and Pillow's reading of the file it came from, or by ImageMagick itself where it reads the
// kind.
#include "own_codecs_a.h"

#include <gtest/gtest.h>

using namespace owncodecs;
using testsupport::RgbaPixels;
using testsupport::ShellQuote;
using testsupport::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Get32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
           (uint32_t(b[at + 3]) << 24);
}

/// A bitmap ImageMagick writes with a 40-byte header (BMP3), from a picture of its own.
Bytes MagickBitmap(const TempDir& dir, const std::string& args) {
    const std::string path = dir.File("magick.bmp");
    MustRun("/usr/bin/convert " + args + " bmp3:" + ShellQuote(path));
    Bytes b = testsupport::ReadBytes(path);
    EXPECT_EQ(Get32(b, 14), 40u) << "ImageMagick wrote another header";
    return b;
}

struct Parts {
    int width = 0, height = 0, bits = 0;
    Bytes palette; ///< 4 bytes an entry
    std::vector<Bytes> rows; ///< stored rows, bottom first, without padding
};

Parts Split(const Bytes& b) {
    Parts p;
    p.width = int(Get32(b, 18));
    p.height = int(Get32(b, 22));
    p.bits = b[28];
    const size_t offset = Get32(b, 10);
    p.palette.assign(b.begin() + 54, b.begin() + long(offset));
    const size_t stride = (size_t(p.width) * size_t(p.bits) + 31) / 32 * 4;
    const size_t used = (size_t(p.width) * size_t(p.bits) + 7) / 8;
    for (int r = 0; r < p.height; ++r)
        p.rows.emplace_back(b.begin() + long(offset + r * stride),
                            b.begin() + long(offset + r * stride + used));
    return p;
}

/// A bitmap from its parts; `pixels` is the stored data (padded rows or a run-length stream).
Bytes Join(const Parts& p, uint32_t headerSize, uint32_t compression, const Bytes& pixels,
           uint32_t colours) {
    Bytes b(14 + headerSize, 0);
    b[0] = 'B', b[1] = 'M';
    Put32(b, 14, headerSize);
    Put32(b, 18, uint32_t(p.width));
    Put32(b, 22, uint32_t(p.height));
    Put16(b, 26, 1);
    Put16(b, 28, uint32_t(p.bits));
    Put32(b, 30, compression);
    Put32(b, 34, uint32_t(pixels.size()));
    Put32(b, 46, colours);
    b.insert(b.end(), p.palette.begin(), p.palette.end());
    Put32(b, 10, uint32_t(b.size()));
    b.insert(b.end(), pixels.begin(), pixels.end());
    Put32(b, 2, uint32_t(b.size()));
    return b;
}

Bytes Padded(const std::vector<Bytes>& rows) {
    Bytes out;
    for (const Bytes& r : rows) {
        out.insert(out.end(), r.begin(), r.end());
        out.resize((out.size() + 3) / 4 * 4, 0);
    }
    return out;
}

RgbaPixels Read(const Image& image) {
    return testsupport::ToRgba(image);
}

// Both other readers agree on the source file: its pixels are the truth for its rewrites.
RgbaPixels Truth(const TempDir& dir, const Bytes& source) {
    const std::string path = dir.File("source.bmp");
    testsupport::WriteBytes(path, source);
    RgbaPixels magick = testsupport::DecodeWithImageMagick(path);
    RgbaPixels pillow = testsupport::DecodeWithPillow(path);
    EXPECT_TRUE(magick.Valid() && pillow.Valid());
    EXPECT_EQ(testsupport::CountDifferentPixels(magick, pillow), 0u) << "the judges disagree";
    return magick;
}

} // namespace

// Two bits a pixel (four palette entries), as Windows CE writes them: the same picture as the
// 4-bit file it was packed from, at every width's padding. Neither ImageMagick nor Pillow reads
// the kind; the 4-bit original, which both read alike, is the truth.
TEST(BmpOddKinds, TwoBitPalettesReadAsTheirFourBitTwin) {
    TempDir dir;
    for (int width : {13, 16, 17}) {
        SCOPED_TRACE(width);
        const Bytes source = MagickBitmap(
            dir, "-size " + std::to_string(width) + "x5 gradient:red-blue -colors 4 -type palette");
        Parts p = Split(source);
        ASSERT_EQ(p.bits, 4);
        std::vector<Bytes> packed;
        for (const Bytes& row : p.rows) {
            Bytes two((size_t(width) + 3) / 4, 0);
            for (int x = 0; x < width; ++x) {
                const int index = (x & 1) ? row[size_t(x) / 2] & 0x0F : row[size_t(x) / 2] >> 4;
                ASSERT_LT(index, 4);
                two[size_t(x) / 4] |= uint8_t(index << (6 - 2 * (x % 4)));
            }
            packed.push_back(two);
        }
        p.bits = 2;
        p.palette.resize(16);
        const Bytes file = Join(p, 40, 0, Padded(packed), 4);
        Image image;
        ASSERT_TRUE(image.Decode(Span(file))) << image.LastError();
        EXPECT_EQ(image.Bpp(), 4);
        EXPECT_EQ(image.Palette().size(), 4u);
        EXPECT_EQ(testsupport::CountDifferentPixels(Read(image), Truth(dir, source)), 0u);
        ExpectHeaderOnly(imaging::kBmpCodec, file, width, 5, 4);
        ExpectCutCopiesFail(imaging::kBmpCodec, file);
    }
}

namespace {

// OS/2's RLE24: runs of one B, G, R colour and absolute runs of colours padded to two bytes.
Bytes EncodeRle24(const std::vector<Bytes>& rows, int width) {
    Bytes out;
    for (const Bytes& row : rows) {
        int x = 0;
        while (x < width) {
            int run = 1;
            while (x + run < width && run < 255 &&
                   std::equal(&row[3 * size_t(x)], &row[3 * size_t(x) + 3], &row[3 * size_t(x + run)]))
                ++run;
            if (run >= 2) {
                out.insert(out.end(), {uint8_t(run), row[3 * size_t(x)], row[3 * size_t(x) + 1],
                                       row[3 * size_t(x) + 2]});
                x += run;
                continue;
            }
            int n = 1; // absolute: at least 3 pixels, or a single pixel as a run of one
            while (x + n < width && n < 255 &&
                   !std::equal(&row[3 * size_t(x + n)], &row[3 * size_t(x + n) + 3],
                               &row[3 * size_t(x + n - 1)]))
                ++n;
            if (n < 3) {
                out.insert(out.end(), {1, row[3 * size_t(x)], row[3 * size_t(x) + 1], row[3 * size_t(x) + 2]});
                ++x;
                continue;
            }
            out.insert(out.end(), {0, uint8_t(n)});
            out.insert(out.end(), row.begin() + 3 * x, row.begin() + 3 * (x + n));
            if (out.size() % 2) out.push_back(0);
            x += n;
        }
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

} // namespace

// OS/2 2.x bitmaps number 24-bit run-length coding 4 (Windows' JPEG); its 64-byte header and
// the 40 bytes it shares with Windows both carry it. Neither judge reads it: the uncompressed
// original is the truth. A JPEG stream under the same number is refused by name.
TEST(BmpOddKinds, Os2Rle24ReadsAsItsUncompressedTwin) {
    TempDir dir;
    const Bytes source =
        MagickBitmap(dir, "-size 23x7 gradient:red-blue -fill '#10e020' -draw 'rectangle 3,1 12,4' -type truecolor");
    Parts p = Split(source);
    ASSERT_EQ(p.bits, 24);
    const Bytes stream = EncodeRle24(p.rows, p.width);
    ASSERT_LT(stream.size(), Padded(p.rows).size()) << "runs were written";
    ASSERT_NE(std::find(stream.begin(), stream.end(), uint8_t(0)), stream.end());
    for (uint32_t headerSize : {64u, 40u}) {
        SCOPED_TRACE(headerSize);
        const Bytes file = Join(p, headerSize, 4, stream, 0);
        Image image;
        ASSERT_TRUE(image.Decode(Span(file))) << image.LastError();
        EXPECT_EQ(image.Bpp(), 24);
        EXPECT_FALSE(image.HasAlpha());
        EXPECT_EQ(testsupport::CountDifferentPixels(Read(image), Truth(dir, source)), 0u);
        // The picture is whole without its end-of-bitmap code: the last two bytes may go.
        ExpectCutCopiesFail(imaging::kBmpCodec, file, 2);
        ExpectFlippedCopiesSurvive(imaging::kBmpCodec, file, 100);
    }
    // Codes that end after the first stored row leave the rest transparent black.
    const Bytes first = EncodeRle24({p.rows[0]}, p.width);
    const Bytes cut = Join(p, 64, 4, first, 0);
    Image image;
    ASSERT_TRUE(image.Decode(Span(cut))) << image.LastError();
    ASSERT_TRUE(image.HasAlpha());
    const RgbaPixels truth = Truth(dir, source), ours = Read(image);
    for (size_t i = 0; i < ours.data.size(); i += 4) {
        const bool bottom = i / 4 >= size_t(p.width) * size_t(p.height - 1);
        if (bottom) EXPECT_TRUE(std::equal(&ours.data[i], &ours.data[i] + 4, &truth.data[i])) << i / 4;
        else EXPECT_EQ((Rgba{ours.data[i], ours.data[i + 1], ours.data[i + 2], ours.data[i + 3]}), (Rgba{0, 0, 0, 0}))
            << i / 4;
    }
    const Bytes jpeg = Join(p, 40, 4, {0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, 0);
    const std::string why = ExpectCleanFailure(imaging::kBmpCodec, jpeg, "JPEG inside");
    EXPECT_NE(why.find("JPEG"), std::string::npos) << why;
}

// Bit fields with a zero mask: the channel is not stored and reads 0, as ImageMagick reads it
// (Pillow 9.4 refuses the layout), for 16 and 32 bits, one mask or all three.
TEST(BmpOddKinds, ZeroColourMasksReadAsImageMagickReadsThem) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* subtype;
        int zeroMask; ///< 0 red, 1 green, 2 blue, 3 all three
    };
    const Case cases[] = {
        {"565 without blue", "RGB565", 2},
        {"565 without red", "RGB565", 0},
        {"555 without any", "RGB555", 3},
        {"32-bit without green", "ARGB8888 -alpha set", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("masks.bmp");
        MustRun(std::string("/usr/bin/convert -size 11x4 gradient:yellow-blue -define bmp:subtype=") +
                c.subtype + " bmp:" + ShellQuote(path));
        Bytes file = testsupport::ReadBytes(path);
        const uint32_t headerSize = Get32(file, 14);
        ASSERT_GE(headerSize, 108u);
        ASSERT_EQ(Get32(file, 30), 3u) << "ImageMagick wrote no bit fields";
        for (int m = 0; m < 3; ++m)
            if (c.zeroMask == m || c.zeroMask == 3) Put32(file, 14 + 40 + 4 * size_t(m), 0);
        testsupport::WriteBytes(path, file);
        Image image;
        ASSERT_TRUE(image.Decode(Span(file))) << image.LastError();
        RgbaPixels magick = testsupport::DecodeWithImageMagick(path);
        ASSERT_TRUE(magick.Valid());
        EXPECT_EQ(testsupport::CountDifferentPixels(Read(image), magick), 0u);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 11; ++x) {
                const Rgba px = image.GetPixelColor(x, y);
                const uint8_t channel[3] = {px.r, px.g, px.b};
                for (int m = 0; m < 3; ++m)
                    if (c.zeroMask == m || c.zeroMask == 3) ASSERT_EQ(channel[m], 0) << x << "," << y;
            }
    }
}

// Pixels that no run-length code reaches (the codes end early, or a delta skips them) are
// transparent, and black where the picture can show black: a black palette entry, one added
// where the palette has room, or black itself at 24 bits (below). A full palette without black
// keeps index 0 under the transparency. The reached pixels read as ImageMagick and Pillow read
// the whole file; ImageMagick 6.9 and Pillow 9.4 refuse the cut streams themselves.
TEST(BmpOddKinds, PixelsNoRunReachesAreTransparent) {
    TempDir dir;
    enum class Palette { AsWritten, UsedOnly, FullWithoutBlack };
    struct Case {
        const char* name;
        Palette palette;
        bool delta; ///< skip by a delta in the third row instead of ending early
        int index;  ///< the index the unreached pixels take
        size_t entries; ///< palette entries afterwards
    };
    // ImageMagick's six grays, then black entries up to 256.
    const Case cases[] = {
        {"a black entry", Palette::AsWritten, false, 6, 256},
        {"room for black", Palette::UsedOnly, false, 6, 7},
        {"room for black, a delta", Palette::UsedOnly, true, 6, 7},
        {"a full palette without black", Palette::FullWithoutBlack, false, 0, 256},
    };
    const Bytes source = MagickBitmap(dir, "-size 9x6 gradient:gray20-gray80 -colors 6 -type palette -compress rle");
    ASSERT_EQ(Get32(source, 30), 1u) << "ImageMagick wrote no RLE8";
    ASSERT_EQ(Get32(source, 46), 256u);
    const RgbaPixels truth = Truth(dir, source);
    // The codes of the first two stored rows, each ending with an end-of-line.
    const size_t offset = Get32(source, 10);
    const Bytes whole(source.begin() + long(offset), source.end());
    size_t at = 0;
    for (int eol = 0; eol < 2 && at + 1 < whole.size(); at += 2) {
        if (whole[at] == 0 && whole[at + 1] == 0) ++eol;
        else if (whole[at] == 0 && whole[at + 1] > 2) at += (whole[at + 1] + 1u) & ~size_t(1);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parts p = Split(source);
        uint32_t colours = 256;
        if (c.palette == Palette::UsedOnly) p.palette.resize(6 * 4), colours = 6;
        if (c.palette == Palette::FullWithoutBlack)
            for (size_t i = 6 * 4; i < p.palette.size(); i += 4)
                p.palette[i] = 9; // blue 9: no entry is black
        Bytes stream(whole.begin(), whole.begin() + long(at));
        if (c.delta) stream.insert(stream.end(), {2, 0, 0, 2, 3, 9}); // 2 pixels, then past the top
        stream.insert(stream.end(), {0, 1});
        const Bytes file = Join(p, 40, 1, stream, colours);

        Image image;
        ASSERT_TRUE(image.Decode(Span(file))) << image.LastError();
        ASSERT_TRUE(image.HasAlpha());
        EXPECT_EQ(image.Palette().size(), c.entries);
        const RgbaPixels ours = Read(image);
        for (int row = 0; row < 6; ++row) // from the top: the first two stored rows are the last
            for (int x = 0; x < 9; ++x) {
                const size_t i = (size_t(row) * 9 + size_t(x)) * 4;
                const bool reached = row >= 4 || (c.delta && row == 3 && x < 2);
                if (reached) {
                    if (row >= 4)
                        EXPECT_TRUE(std::equal(&ours.data[i], &ours.data[i] + 4, &truth.data[i])) << x << "," << row;
                    EXPECT_EQ(ours.data[i + 3], 255) << x << "," << row;
                } else {
                    EXPECT_EQ(ours.data[i + 3], 0) << x << "," << row;
                    EXPECT_EQ(image.Row(row)[x], c.index) << x << "," << row;
                }
            }
        if (c.index != 0) EXPECT_EQ(image.Palette()[size_t(c.index)], (Rgba{0, 0, 0, 255}));
    }
    // The whole stream reaches every pixel and leaves no alpha.
    Image full;
    ASSERT_TRUE(full.Decode(Span(source))) << full.LastError();
    EXPECT_FALSE(full.HasAlpha());
    EXPECT_EQ(full.Palette().size(), 256u);
    EXPECT_EQ(testsupport::CountDifferentPixels(Read(full), truth), 0u);
}

// A palette bitmap without any palette entry (its pixels follow its header) reads as gray
// over its depth's levels, as Pillow shows such files; ImageMagick refuses them.
TEST(BmpOddKinds, MissingPaletteReadsAsGray) {
    struct Case {
        int bits;
        std::vector<uint8_t> levels; ///< of indices 0, 1, 2, 3
    };
    const Case cases[] = {
        {1, {0, 255, 0, 255}},
        {2, {0, 85, 170, 255}},
        {4, {0, 17, 34, 51}},
        {8, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Parts p;
        p.width = 4, p.height = 1, p.bits = c.bits;
        Bytes row((4 * size_t(c.bits) + 7) / 8, 0);
        for (int x = 0; x < 4; ++x) {
            const int index = c.bits == 1 ? x & 1 : x;
            row[size_t(x * c.bits) / 8] |= uint8_t(index << (8 - c.bits - (x * c.bits) % 8));
        }
        p.rows = {row};
        const Bytes file = Join(p, 40, 0, Padded(p.rows), 0);
        Image image;
        ASSERT_TRUE(image.Decode(Span(file))) << image.LastError();
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(image.GetPixelColor(x, 0), (Rgba{c.levels[size_t(x)], c.levels[size_t(x)], c.levels[size_t(x)], 255}))
                << x;
    }
}
