// SPDX-License-Identifier: GPL-3.0-or-later
// TIFF codec: every compression option written and read back by us and by Pillow, pages of a
// multi-page file, tiles and the layouts read through libtiff's RGBA interface, density,
// limits and damaged files.
#include "codec_damage.h"
#include "support/testsupport.h"

#include "imaging/bytereader.h"
#include "imaging/codec.h"
#include "imaging/image.h"
#include "imaging/limits.h"

#include <gtest/gtest.h>

// libtiff itself writes the planar fixtures; neither our writer nor ImageMagick makes them.
#include <tiffio.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace testsupport;
using codectest::LimitsGuard;
using imaging::Image;
using imaging::Rgba;

namespace {

// Uses EXPECT because gtest's ASSERT macros need a void function. When encoding fails the test is
// marked as failed, yet the caller still gets whatever `out` holds and carries on with it.
std::vector<uint8_t> EncodeTiff(const Image& image, int option, int quality = 90) {
    imaging::EncodeParams params;
    params.codec.tiffCompression = option;
    params.codec.jpegQuality = quality;
    std::vector<uint8_t> out;
    EXPECT_TRUE(imaging::kTiffCodec.encode(image, out, params)) << image.LastError();
    return out;
}

// The defaults matter: looking up a path that Pillow never reported through `operator[]` yields
// compression -1, which matches no expected tag, so a missing file shows up as a failed
// comparison.
struct PillowView {
    int compression = -1;
    std::string mode;
    bool tiled = false;
    RgbaPixels pixels;
};

// Pillow's reading of the first page of many files in one run: the Compression tag, the mode,
// whether the file is tiled, and the pixels as RGBA.
std::map<std::string, PillowView> PillowBatch(const std::vector<std::string>& paths) {
    // Each file gives one line of six fields, and its pixels go to a sibling file with `.raw`
    // added to the name. Tag 259 is Compression and 322 is TileWidth, which only tiled files
    // carry.
    std::string script =
        "import sys\nfrom PIL import Image\nfor p in sys.argv[1:]:\n"
        "    im = Image.open(p)\n"
        "    print(p, im.tag_v2.get(259), im.mode, int(322 in im.tag_v2), im.width, im.height)\n"
        "    open(p + '.raw', 'wb').write(im.convert('RGBA').tobytes())\n";
    std::string cmd = "/usr/bin/python3 -c " + ShellQuote(script);
    for (const auto& p : paths)
        cmd += " " + ShellQuote(p);
    // Fields are split on white space, so the paths must not contain any. The loop ends with the
    // output: if the script stops at a file it cannot open, that path and those after it are
    // absent from the map.
    std::istringstream lines(testsupport::Run(cmd).output);
    std::map<std::string, PillowView> result;
    std::string path;
    while (lines >> path) {
        PillowView v;
        int tiled = 0;
        lines >> v.compression >> v.mode >> tiled >> v.pixels.width >> v.pixels.height;
        v.tiled = tiled != 0;
        v.pixels.data = ReadBytes(path + ".raw");
        // The raw dump must hold exactly four bytes a pixel, for example 67 * 41 * 4 = 10988. On
        // any other size the width is set to 0, so that a partial dump is not taken for a whole
        // picture.
        if (v.pixels.data.size() != size_t(v.pixels.width) * v.pixels.height * 4)
            v.pixels.width = 0;
        result[path] = std::move(v);
    }
    return result;
}

// RGB or CMYK (ink = 255 - colour, no black) stored one plane after another.
bool WriteSeparatePlanes(const std::string& path, const Image& photo, bool cmyk) {
    // `photo` must have three bytes a pixel, since the samples are picked with `3 * x + s`.
    // Returns false if the file cannot be opened or any scanline fails.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    int spp = cmyk ? 4 : 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(photo.Width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(photo.Height()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    // With separate planes a scanline holds one sample a pixel, so the buffer is as wide as the
    // picture and not `spp` times that.
    std::vector<uint8_t> row(size_t(photo.Width()));
    bool ok = true;
    // The plane is the outer loop because libtiff needs the rows of a compressed strip in
    // sequence, and here each strip belongs to a single plane.
    for (int s = 0; s < spp; ++s)
        for (int y = 0; y < photo.Height(); ++y) {
            // Plane 3 is black and stays 0. The other CMYK planes hold the complement, so a red of
            // 200 is stored as a cyan of 55 and converts back to exactly 200.
            for (int x = 0; x < photo.Width(); ++x)
                row[size_t(x)] = s == 3 ? 0
                                 : cmyk ? uint8_t(255 - photo.Row(y)[3 * x + s])
                                        : photo.Row(y)[3 * x + s];
            // After the first failure `ok` short-circuits the remaining writes, but the loops
            // still run out and the handle is still closed below.
            ok = ok && TIFFWriteScanline(tif, row.data(), uint32_t(y), uint16_t(s)) >= 0;
        }
    TIFFClose(tif);
    return ok;
}

// The kinds differ in depth, palette and alpha. BlackWhite and WhiteBlack are both 1-bit and
// differ in which index is white; Palette1 is 1-bit with two other colours, so it is not a bilevel
// picture for the encoder.
enum class Kind {
    BlackWhite,
    WhiteBlack,
    Palette1,
    Palette4,
    Palette8,
    Gray4,
    Gray8,
    Rgb,
    Rgba,
    GrayAlpha
};

// Depends on its arguments alone, as the tests rely on: they build the source a second time to
// compare it with Pillow's reading instead of keeping every picture. Gray kinds and BlackWhite
// keep the palette that `Create` gives them.
void MakeImage(Image& image, Kind kind, int w, int h) {
    if (kind == Kind::Rgb || kind == Kind::Rgba) {
        MakePhoto(image, w, h);
    } else {
        // Everything not named here gets 8 bits: Palette8, Gray8 and GrayAlpha. `n` is then the
        // number of indices, 2, 16 or 256.
        int bpp = (kind == Kind::BlackWhite || kind == Kind::WhiteBlack || kind == Kind::Palette1)
                      ? 1
                  : (kind == Kind::Palette4 || kind == Kind::Gray4) ? 4
                                                                    : 8;
        image.Create(w, h, bpp);
        int n = 1 << bpp;
        if (kind == Kind::WhiteBlack)
            image.SetPalette({Rgba{255, 255, 255, 255}, Rgba{0, 0, 0, 255}});
        if (kind == Kind::Palette1 || kind == Kind::Palette4 || kind == Kind::Palette8) {
            std::vector<Rgba> pal;
            // The casts wrap modulo 256. As 53 is odd, no two of up to 256 entries share a red
            // value, so a wrong index always shows as a wrong colour. Entry 5 is red 272 - 256 =
            // 16, green 455 - 256 = 199, blue 170.
            for (int i = 0; i < n; ++i)
                pal.push_back({uint8_t(i * 53 + 7), uint8_t(i * 91), uint8_t(255 - i * 17), 255});
            image.SetPalette(pal);
        }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // blocks and a diagonal so fax coding sees runs and changes
                int v = ((x / 6) + (y / 5)) % n;
                // The diagonal takes the highest index. In a 67 x 41 picture the blocks reach only
                // 11 + 8 = 19, so without it an 8-bit picture would leave the upper indices
                // untested. A 1 x 1 picture consists of this pixel alone.
                if (x == y) v = n - 1;
                // A row holds one index per byte at 1 and 4 bits too; packing is left to the
                // codec.
                image.Row(y)[x] = uint8_t(v);
            }
    }
    if (kind == Kind::Rgba || kind == Kind::GrayAlpha) {
        image.AlphaCreate();
        // Alpha starts at 0 in the top-left corner and wraps past 255: at (66, 40) it is 304 - 256
        // = 48. Fully transparent pixels are therefore part of the comparison.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.AlphaRow(y)[x] = uint8_t(x * 4 + y);
    }
}

// A little-endian TIFF of one 8-bit gray strip with the given fields; extra unknown tags
// can be appended in ascending order.
std::vector<uint8_t> HandMadeTiff(uint32_t width, uint32_t height, uint32_t stripOffset,
                                  uint32_t stripBytes, int unknownTags = 0) {
    // Little-endian mark, the number 42, then the offset of the first directory, which follows
    // directly at byte 8. No strip data is written; a caller that wants a readable picture appends
    // it and points StripOffsets at it.
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // TIFF wants entries in ascending tag order. Type 3 is a 16-bit SHORT and type 4 a 32-bit
    // LONG. StripOffsets (273) must stay the sixth entry, because a test below patches its value
    // by position.
    std::vector<Entry> entries = {
        {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8},
        {259, 3, 1, 1},     {262, 3, 1, 1},      {273, 4, 1, stripOffset},
        {277, 3, 1, 1},     {278, 4, 1, height}, {279, 4, 1, stripBytes},
    };
    // Numbers from 40000 up come after 279 and so keep the order. The tag is 16 bits wide, which
    // leaves room for 25536 of them before it would wrap.
    for (int i = 0; i < unknownTags; ++i)
        entries.push_back({uint16_t(40000 + i), 3, 1, uint32_t(i)});
    imaging::PutU16LE(f, uint32_t(entries.size()));
    for (const Entry& e : entries) {
        imaging::PutU16LE(f, e.tag);
        imaging::PutU16LE(f, e.type);
        imaging::PutU32LE(f, e.count);
        // The value field is always four bytes. A SHORT sits in the first two, followed by two
        // bytes of padding, so that each entry stays 12 bytes long.
        if (e.type == 3) {
            imaging::PutU16LE(f, e.value);
            imaging::PutU16LE(f, 0);
        } else {
            imaging::PutU32LE(f, e.value);
        }
    }
    // A next-directory offset of zero ends the chain: the file has one page.
    imaging::PutU32LE(f, 0);
    return f;
}

} // namespace

TEST(TiffCodec, EveryCompressionOptionRoundTripsThroughUsAndPillow) {
    TempDir dir;
    struct KindCase {
        const char* name;
        Kind kind;
        int bpp;
        bool bilevel;
        bool jpegable;
        const char* pillowMode;
    };
    // `bilevel` marks the kinds that fax coding may store, and `jpegable` those that JPEG may.
    // Pal1 is neither, despite its single bit, because its two colours are not black and white.
    const KindCase kinds[] = {
        {"bw", Kind::BlackWhite, 1, true, false, "1"},
        {"wb", Kind::WhiteBlack, 1, true, false, "1"},
        {"pal1", Kind::Palette1, 1, false, false, "P"},
        {"pal4", Kind::Palette4, 4, false, false, "P"},
        {"pal8", Kind::Palette8, 8, false, false, "P"},
        {"gray4", Kind::Gray4, 4, false, false, "L"},
        {"gray8", Kind::Gray8, 8, false, true, "L"},
        {"rgb", Kind::Rgb, 24, false, true, "RGB"},
        {"rgba", Kind::Rgba, 24, false, false, "RGBA"},
        {"graya", Kind::GrayAlpha, 8, false, false, "LA"},
    };
    // The TIFF Compression values for none (1), CCITT RLE (2), Group 4 (4), LZW (5), JPEG (7) and
    // PackBits (32773), with 0 leaving the choice to the encoder.
    const int options[] = {0, 1, 2, 4, 5, 7, 32773};
    // `kind` points into `kinds`, which must outlive this list.
    struct Written {
        std::string path;
        const KindCase* kind;
        int option;
        int expectedCompression;
    };
    std::vector<Written> written;
    std::vector<std::string> paths;
    for (const KindCase& k : kinds) {
        Image src;
        MakeImage(src, k.kind, 67, 41);
        for (int option : options) {
            SCOPED_TRACE(std::string(k.name) + " option " + std::to_string(option));
            // LZW is the fallback whenever the requested coding cannot hold the picture. Option 4
            // gives Group 4 for "bw" but LZW for "pal1"; option 7 gives JPEG for "gray8" but LZW
            // for "rgba". Option 0 picks Group 4 for bilevel pictures and LZW for the rest.
            int expected = 5;
            if (option == 1 || option == 32773)
                expected = option;
            else if (option == 0)
                expected = k.bilevel ? 4 : 5;
            else if (option == 2 || option == 4)
                expected = k.bilevel ? option : 5;
            else if (option == 7)
                expected = k.jpegable ? 7 : 5;
            std::vector<uint8_t> bytes = EncodeTiff(src, option);
            std::string path =
                dir.File(std::string(k.name) + "-" + std::to_string(option) + ".tif");
            WriteBytes(path, bytes);
            written.push_back({path, &k, option, expected});
            paths.push_back(path);

            Image back;
            ASSERT_TRUE(back.Decode(bytes)) << back.LastError();
            EXPECT_EQ(back.FormatId(), imaging::kFormatTiff);
            EXPECT_EQ(back.Bpp(), k.bpp);
            EXPECT_EQ(back.HasAlpha(), src.HasAlpha());
            // JPEG is lossy, so closeness is enough; every other coding must return the exact
            // pixels.
            if (expected == 7) {
                EXPECT_GT(Psnr(ToRgba(src), ToRgba(back)), 30.0);
            } else {
                EXPECT_EQ(CountDifferentPixels(ToRgba(src), ToRgba(back)), 0u);
            }
        }
    }
    // All 70 files (10 kinds by 7 options) go through one Python process, which is why Pillow's
    // checks wait until everything has been written.
    std::map<std::string, PillowView> pillow = PillowBatch(paths);
    for (const Written& w : written) {
        SCOPED_TRACE(w.path);
        const PillowView& view = pillow[w.path];
        EXPECT_EQ(view.compression, w.expectedCompression);
        EXPECT_EQ(view.mode, w.expectedCompression == 7 && w.kind->kind == Kind::Rgb
                                 ? "RGB"
                                 : w.kind->pillowMode);
        ASSERT_TRUE(view.pixels.Valid());
        Image src;
        MakeImage(src, w.kind->kind, 67, 41);
        if (w.expectedCompression == 7) {
            EXPECT_GT(Psnr(ToRgba(src), view.pixels), 30.0);
        } else {
            EXPECT_EQ(CountDifferentPixels(ToRgba(src), view.pixels), 0u);
        }
    }
}

TEST(TiffCodec, MultiPageFileExposesEveryPage) {
    TempDir dir;
    std::string multi = dir.File("multi.tif");
    // Three pages of different sizes, so that a reader returning the wrong page is caught by its
    // dimensions as well as its pixels.
    ASSERT_EQ(testsupport::Run("convert -size 30x20 gradient:red-blue -size 41x25 xc:green -size "
                               "50x10 gradient: -depth 8 " +
                               ShellQuote(multi))
                  .exitCode,
              0);
    const int widths[] = {30, 41, 50}, heights[] = {20, 25, 10};
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        Image image;
        image.SetFrameIndex(page);
        ASSERT_TRUE(image.Load(multi)) << image.LastError();
        EXPECT_EQ(image.FrameCount(), 3);
        EXPECT_EQ(image.Width(), widths[page]);
        EXPECT_EQ(image.Height(), heights[page]);
        RgbaPixels pillow = DecodeWithPillow(multi, page);
        EXPECT_EQ(pillow.frames, 3);
        EXPECT_EQ(CountDifferentPixels(ToRgba(image), pillow), 0u);

        // A header-only load must still honour the frame index, giving that page's size without
        // any pixels.
        Image header;
        header.SetHeaderOnly(true);
        header.SetFrameIndex(page);
        ASSERT_TRUE(header.Load(multi));
        EXPECT_EQ(header.Width(), widths[page]);
        EXPECT_TRUE(header.Pixels().empty());
    }
    Image beyond;
    std::vector<uint8_t> bytes = ReadBytes(multi);
    imaging::DecodeParams params;
    // Indices start at 0, so 3 is the first one past the end of a three-page file.
    params.frameIndex = 3;
    EXPECT_FALSE(codectest::DecodeWith(imaging::kTiffCodec, bytes, beyond, params));
    EXPECT_FALSE(beyond.LastError().empty());

    // The page count is capped by the frame limit.
    LimitsGuard guard;
    // With a limit of 2 the three-page file still loads, but reports only two frames.
    imaging::CurrentLimits().maxFrames = 2;
    Image capped;
    ASSERT_TRUE(codectest::DecodeWith(imaging::kTiffCodec, bytes, capped));
    EXPECT_EQ(capped.FrameCount(), 2);
}

TEST(TiffCodec, FilesFromImageMagickMatchPillow) {
    TempDir dir;
    Image photo;
    MakePhoto(photo, 150, 100);
    // PNG is lossless, so ImageMagick starts from exactly the pixels of `photo`.
    std::vector<uint8_t> png;
    imaging::EncodeParams params;
    ASSERT_TRUE(imaging::kPngCodec.encode(photo, png, params));
    std::string src = dir.File("src.png");
    WriteBytes(src, png);
    struct Case {
        const char* name;
        const char* args;
        int bpp;
        int tolerance; // largest channel difference allowed against the independent decoder
        bool tiled;
        bool magickTruth = false; // Pillow clips 16-bit gray instead of scaling it
    };
    // None of the tile sizes divides 150 x 100, so tiles at the right and bottom edges are only
    // partly used: 64-pixel tiles leave 22 columns in the third. The `bpp` column is the depth
    // after loading: 2-bit gray widens to 4, 16-bit samples come down to 8 each, and CMYK becomes
    // 24-bit RGB.
    const Case cases[] = {
        {"tiled-rgb.tif", "-define tiff:tile-geometry=64x64 -compress LZW", 24, 0, true},
        {"tiled-gray.tif", "-colorspace Gray -depth 8 -define tiff:tile-geometry=32x32", 8, 0,
         true},
        {"tiled-pal.tif", "-colors 12 -type Palette -define tiff:tile-geometry=48x16", 4, 0, true},
        {"tiled-bw.tif", "-threshold 50% -type Bilevel -depth 1 -define tiff:tile-geometry=16x16",
         1, 0, true},
        {"gray2.tif", "-colorspace Gray -depth 2", 4, 0, false},
        {"gray16.tif", "-colorspace Gray -depth 16", 8, 1, false, true},
        {"rgb16.tif", "-depth 16", 24, 1, false},
        {"rgba.tif", "-alpha set -channel A -fx 'i/w' +channel", 24, 1, false},
        {"minwhite.tif", "-colorspace Gray -depth 8 -define tiff:photometric=min-is-white", 8, 0,
         false},
        {"jpeg.tif", "-compress JPEG -quality 92", 24, 3, false},
        {"cmyk.tif", "-colorspace CMYK", 24, 3, false},
        {"cmyk16.tif", "-colorspace CMYK -depth 16", 24, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File(c.name);
        ASSERT_EQ(
            testsupport::Run("convert " + ShellQuote(src) + " " + c.args + " " + ShellQuote(path))
                .exitCode,
            0);
        // The fixtures are checked first: if ImageMagick had dropped the alpha or ignored the tile
        // setting, the comparison below could pass without exercising that path.
        if (std::string(c.name) == "rgba.tif") {
            ASSERT_EQ(PillowBatch({path})[path].mode, "RGBA") << "fixture has no alpha";
        }
        if (c.tiled) {
            ASSERT_TRUE(PillowBatch({path})[path].tiled) << "fixture is not tiled";
        }
        Image image;
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        EXPECT_EQ(image.Bpp(), c.bpp);
        RgbaPixels truth = c.magickTruth ? testsupport::DecodeWithImageMagick(path) : DecodeWithPillow(path);
        ASSERT_TRUE(truth.Valid());
        EXPECT_LE(testsupport::MaxDifference(ToRgba(image), truth), c.tolerance);
    }
    // Planes stored one after another go through libtiff's RGBA interface.
    for (bool cmyk : {false, true}) {
        SCOPED_TRACE(cmyk ? "planar CMYK" : "planar RGB");
        std::string path = dir.File(cmyk ? "planar-cmyk.tif" : "planar-rgb.tif");
        ASSERT_TRUE(WriteSeparatePlanes(path, photo, cmyk));
        Image image;
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        EXPECT_EQ(image.Bpp(), 24);
        // Exact even for CMYK, because the black plane is zero and each ink is a plain complement.
        // Pillow's own conversion is allowed one level below.
        EXPECT_EQ(CountDifferentPixels(ToRgba(image), ToRgba(photo)), 0u);
        RgbaPixels pillow = DecodeWithPillow(path);
        ASSERT_TRUE(pillow.Valid());
        EXPECT_LE(testsupport::MaxDifference(ToRgba(image), pillow), cmyk ? 1 : 0);
    }
}

TEST(TiffCodec, ResolutionIsWrittenAndReadInDotsPerInch) {
    TempDir dir;
    Image image;
    MakeImage(image, Kind::Gray8, 20, 10);
    // Different values on the two axes, so that swapping them would show.
    image.SetXDpi(300);
    image.SetYDpi(150);
    std::string path = dir.File("dpi.tif");
    WriteBytes(path, EncodeTiff(image, 0));
    std::string dpi =
        testsupport::Run(
            "/usr/bin/python3 -c " +
            ShellQuote("import sys\nfrom PIL import Image\nprint('%d %d' % tuple(round(v) for v in "
                       "Image.open(sys.argv[1]).info['dpi']))") +
            " " + ShellQuote(path))
            .output;
    // The script rounds because the resolution is stored as a fraction; the line break comes from
    // `print`.
    EXPECT_EQ(dpi, "300 150\n");
    Image back;
    ASSERT_TRUE(back.Load(path));
    EXPECT_EQ(back.XDpi(), 300);
    EXPECT_EQ(back.YDpi(), 150);

    // 40 pixels per centimetre is 40 * 2.54 = 101.6 dots per inch, which must round to 102 and not
    // be cut to 101.
    std::string cm = dir.File("cm.tif");
    ASSERT_EQ(testsupport::Run("convert " + ShellQuote(path) +
                               " -units PixelsPerCentimeter -density 40 " + ShellQuote(cm))
                  .exitCode,
              0);
    Image metric;
    ASSERT_TRUE(metric.Load(cm));
    EXPECT_EQ(metric.XDpi(), 102);
}

TEST(TiffCodec, HandMadeHeadersAreCheckedBeforeAllocating) {
    // Huge sides in a tiny file.
    std::vector<uint8_t> huge = HandMadeTiff(100000, 100000, 8, 1);
    Image image;
    EXPECT_FALSE(codectest::DecodeWith(imaging::kTiffCodec, huge, image));
    EXPECT_NE(image.LastError().find("too large"), std::string::npos) << image.LastError();
    EXPECT_TRUE(image.Pixels().empty());
    Image header;
    imaging::DecodeParams headerOnly;
    headerOnly.headerOnly = true;
    ASSERT_TRUE(codectest::DecodeWith(imaging::kTiffCodec, huge, header, headerOnly));
    EXPECT_EQ(header.Width(), 100000);

    // Strip data past the end of the file.
    std::vector<uint8_t> pastEnd = HandMadeTiff(16, 16, 1u << 30, 256);
    EXPECT_FALSE(codectest::DecodeWith(imaging::kTiffCodec, pastEnd, image));
    EXPECT_FALSE(image.LastError().empty());

    // Thousands of unknown tags around a sound strip: the picture still reads.
    std::vector<uint8_t> tags = HandMadeTiff(16, 16, 0, 256, 3000);
    uint32_t offset = uint32_t(tags.size());
    tags.resize(tags.size() + 256, 200);
    // Skips the 8-byte header, the 2-byte count, five 12-byte entries and the 8 bytes of tag, type
    // and count, which lands on byte 78. The offset goes in low byte first: 36122 is stored as 1A
    // 8D 00 00 in hexadecimal.
    for (int i = 0; i < 4; ++i)
        tags[8 + 2 + 5 * 12 + 8 + i] = uint8_t(offset >> (8 * i)); // StripOffsets value
    Image bogus;
    ASSERT_TRUE(codectest::DecodeWith(imaging::kTiffCodec, tags, bogus)) << bogus.LastError();
    EXPECT_EQ(bogus.Width(), 16);
    // The last pixel comes from the last byte of the strip, so the patched offset and the full
    // length are both proved.
    EXPECT_EQ(bogus.Row(15)[15], 200);
}

TEST(TiffCodec, AllocationCapAppliesToStripBuffers) {
    LimitsGuard guard;
    TempDir dir;
    Image photo;
    MakePhoto(photo, 1200, 800);
    std::vector<uint8_t> png;
    ASSERT_TRUE(imaging::kPngCodec.encode(photo, png, imaging::EncodeParams{}));
    WriteBytes(dir.File("photo.png"), png);
    // One LZW strip for the whole picture: libtiff must buffer it whole.
    std::string path = dir.File("onestrip.tif");
    ASSERT_EQ(testsupport::Run("convert " + ShellQuote(dir.File("photo.png")) +
                               " -compress LZW -define tiff:rows-per-strip=800 " + ShellQuote(path))
                  .exitCode,
              0);
    std::vector<uint8_t> bytes = ReadBytes(path);
    // Guards the fixture: the compressed strip alone must exceed the 64 KiB cap set below, or the
    // cap would not be put to the test.
    ASSERT_GT(bytes.size(), 200000u);
    Image image;
    // Decoded first under the ordinary limits, so that the later failure can only come from the
    // lowered cap.
    ASSERT_TRUE(codectest::DecodeWith(imaging::kTiffCodec, bytes, image)) << image.LastError();
    // A scanline takes 1200 * 3 = 3600 bytes and the whole strip 2880000, with the cap of 65536
    // between them.
    imaging::CurrentLimits().maxAllocation = 64 << 10; // above a scanline, below the strip
    EXPECT_FALSE(codectest::DecodeWith(imaging::kTiffCodec, bytes, image));
    EXPECT_FALSE(image.LastError().empty());
}

TEST(TiffCodec, DamagedFilesFailCleanly) {
    for (Kind kind : {Kind::Rgb, Kind::BlackWhite, Kind::Palette4}) {
        Image src;
        MakeImage(src, kind, 70, 50);
        // Across these kinds, options 0, 1 and 32773 cover LZW, Group 4, uncompressed and PackBits
        // data: option 0 becomes Group 4 for the black and white picture and LZW for the other
        // two.
        for (int option : {0, 1, 32773}) {
            std::vector<uint8_t> bytes = EncodeTiff(src, option);
            codectest::ExpectCutCopiesFail(imaging::kTiffCodec, bytes);
            codectest::ExpectFlippedCopiesSurvive(imaging::kTiffCodec, bytes, 100);
        }
    }
}

TEST(TiffCodec, OnePixelImagesRoundTripUnderEveryOption) {
    for (Kind kind : {Kind::BlackWhite, Kind::Palette4, Kind::Gray8, Kind::Rgb, Kind::Rgba}) {
        Image src;
        // The single pixel lies on the diagonal, so indexed kinds hold their highest index, and
        // the Rgba one has alpha 0.
        MakeImage(src, kind, 1, 1);
        for (int option : {0, 1, 2, 4, 5, 7, 32773}) {
            SCOPED_TRACE("kind " + std::to_string(int(kind)) + " option " + std::to_string(option));
            Image back;
            ASSERT_TRUE(back.Decode(EncodeTiff(src, option))) << back.LastError();
            EXPECT_EQ(back.Bpp(), src.Bpp());
            // Only Gray8 and Rgb are really stored as JPEG under option 7, so only they are
            // excused from an exact match. The other kinds fall back to LZW and must come back
            // unchanged.
            if (!(option == 7 && (kind == Kind::Gray8 || kind == Kind::Rgb))) {
                EXPECT_EQ(CountDifferentPixels(ToRgba(src), ToRgba(back)), 0u);
            }
        }
    }
}
