// SPDX-License-Identifier: GPL-3.0-or-later
// TIFF pages our reader once refused or read differently from the peers: deep and odd sample
// depths, signed and float samples, premultiplied alpha in 16-bit planes, CIE L*a*b* pages and
// BitsPerSample fields that list too few values. Fixtures come from ImageMagick and from
// libtiff itself; expected pixels from ImageMagick, or from the values themselves where the
// peers disagree or refuse (said case by case).
#include "codec_damage.h"
#include "support/testsupport.h"

#include "imaging/codec.h"
#include "imaging/image.h"

#include <gtest/gtest.h>

// libtiff writes the fixtures whose sample values the test chooses.
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace testsupport;
using imaging::Image;

namespace {

using Bytes = std::vector<uint8_t>;

// One strip, written by libtiff from rows of samples in the machine's byte order (as libtiff
// takes them); `planes` rows per image row when the page is stored plane after plane.
struct Page {
    uint32_t width = 1, height = 1;
    uint16_t bps = 8, spp = 1, photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    bool separate = false;
    uint16_t extra = 0; ///< an EXTRASAMPLE_ kind for the last sample, or 0
    std::vector<float> whitePoint;
    bool bigEndian = false;
    uint16_t compression = COMPRESSION_NONE;
    int faxMode = -1; ///< libtiff's FAXMODE_ flags for a fax page's coder, or -1
    std::vector<Bytes> rows; ///< top to bottom; for separate planes, plane 0's rows first
};

bool WriteWithLibtiff(const std::string& path, const Page& p) {
    TIFF* tif = TIFFOpen(path.c_str(), p.bigEndian ? "wb" : "wl");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.spp);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sampleFormat);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                 p.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    if (p.faxMode >= 0) TIFFSetField(tif, TIFFTAG_FAXMODE, p.faxMode);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.height);
    if (p.extra) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &p.extra);
    if (!p.whitePoint.empty()) TIFFSetField(tif, TIFFTAG_WHITEPOINT, p.whitePoint.data());
    bool ok = true;
    const int planes = p.separate ? p.spp : 1;
    for (int s = 0; s < planes; ++s)
        for (uint32_t y = 0; y < p.height; ++y) {
            Bytes row = p.rows[size_t(s) * p.height + y];
            ok = ok && TIFFWriteScanline(tif, row.data(), y, uint16_t(s)) >= 0;
        }
    TIFFClose(tif);
    return ok;
}

template <typename T> Bytes Samples(std::initializer_list<T> values) {
    Bytes out(values.size() * sizeof(T));
    size_t i = 0;
    for (T v : values)
        std::memcpy(out.data() + sizeof(T) * i++, &v, sizeof(T));
    return out;
}

// 24-bit integers in the machine's byte order, as libtiff takes them (and swaps them for a
// big-endian file).
Bytes Pack24(std::initializer_list<int32_t> values) {
    Bytes out;
    for (int32_t v : values) {
        const uint32_t u = uint32_t(v) & 0xFFFFFF;
        out.insert(out.end(), {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16)});
    }
    return out;
}

// IEEE half-precision values of floats that have one exactly (and infinity, not a number).
Bytes Halves(std::initializer_list<float> values) {
    Bytes out;
    for (float f : values) {
        uint16_t h = 0;
        if (std::isnan(f)) h = 0x7E00;
        else if (std::isinf(f)) h = f > 0 ? 0x7C00 : 0xFC00;
        else if (f != 0) {
            int exponent = 0;
            const double m = std::frexp(std::fabs(double(f)), &exponent); // 0.5 <= m < 1
            h = uint16_t((f < 0 ? 0x8000 : 0) | ((exponent + 14) << 10) | (int(std::lround(m * 2048)) & 0x3FF));
        }
        out.insert(out.end(), {uint8_t(h), uint8_t(h >> 8)});
    }
    return out;
}

// 12-bit samples packed from the most significant bit, as TIFF stores them.
Bytes Pack12(std::initializer_list<uint16_t> values) {
    Bytes out;
    uint32_t bits = 0;
    int count = 0;
    for (uint16_t v : values) {
        bits = (bits << 12) | v;
        count += 12;
        while (count >= 8)
            out.push_back(uint8_t(bits >> (count -= 8)));
    }
    if (count) out.push_back(uint8_t(bits << (8 - count)));
    return out;
}

// A field's properties as exiftool names them, to show a fixture is the kind it claims.
std::string Tags(const std::string& path) {
    return Run("exiftool -s -s -s -BitsPerSample -SampleFormat -PlanarConfiguration "
               "-ExtraSamples " +
               ShellQuote(path))
        .output;
}

std::vector<int> GrayLevels(const Image& image) {
    std::vector<int> levels;
    for (int x = 0; x < image.Width(); ++x)
        levels.push_back(image.GetPixelColor(x, image.Height() - 1).r);
    return levels;
}

} // namespace

// ImageMagick writes these; it reads 16-bit samples by flooring v / 257 where we take the high
// byte of the nearest 16-bit level (as our PNG reader does), so the two may differ by one.
// Pillow is no judge here: it clips 12- and 16-bit gray to 255 instead of scaling, reads
// unsigned 32-bit samples as signed, clips 0-1 floats to black and refuses premultiplied planes.
TEST(TiffSamples, DeepSamplesMatchImageMagick) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* args;
        const char* tags; ///< what exiftool must say of the fixture (a part of it)
        int bpp;
        bool alpha;
    };
    const std::string gray = "-size 61x23 gradient:gray10-gray90 ";
    const std::string colour = "-size 61x23 gradient:red-blue ";
    const std::string fading = colour + "-alpha set -channel A -fx i/w +channel ";
    const Case cases[] = {
        {"16-bit gray", "-depth 16", "16\n", 8, false},
        {"12-bit gray", "-depth 12", "12\n", 8, false},
        {"32-bit unsigned gray", "-depth 32", "32\n", 8, false},
        {"32-bit float gray", "-define quantum:format=floating-point -depth 32 -compress lzw",
         "32\nFloat", 8, false},
        {"12-bit RGB", "-depth 12", "12 12 12\n", 24, false},
        {"32-bit float RGB", "-define quantum:format=floating-point -depth 32 -compress lzw",
         "32 32 32\nFloat", 24, false},
        {"16-bit RGB in planes", "-interlace plane -depth 16", "16 16 16\nPlanar", 24, false},
        {"16-bit RGBA premultiplied, in planes",
         "-define tiff:alpha=associated -interlace plane -depth 16",
         "16 16 16 16\nPlanar\nAssociated Alpha", 24, true},
        {"16-bit RGBA premultiplied", "-define tiff:alpha=associated -depth 16",
         "16 16 16 16\nChunky\nAssociated Alpha", 24, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("deep.tif");
        const std::string source = c.bpp == 8 ? gray : c.alpha ? fading : colour;
        CommandResult made =
            testsupport::Run("convert " + source + c.args + " " + ShellQuote(path) + " 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        ASSERT_NE(Tags(path).find(c.tags), std::string::npos) << Tags(path);
        Image image;
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        EXPECT_EQ(image.Bpp(), c.bpp);
        EXPECT_EQ(image.HasAlpha(), c.alpha);
        RgbaPixels magick = DecodeWithImageMagick(path);
        ASSERT_TRUE(magick.Valid());
        EXPECT_LE(MaxDifference(ToRgba(image), magick), 1);
    }
}

// Sample values chosen by the test, written by libtiff, with the 8-bit levels they must give.
// The rule for signed samples: their whole range maps linearly onto the levels, the most
// negative value black, zero the middle gray, the largest white, at every depth. ImageMagick
// reads signed 16-bit samples so; it reads 8- and 32-bit ones as unsigned (so -1 is white) and
// Pillow clips them as levels (so 1000 is white) or refuses them: there the values are the
// judge. Floats of 16, 32 and 64 bits run 0-1 and are clamped, as ImageMagick reads them
// (Pillow clips 32-bit ones as 0-255 levels and refuses the others). ImageMagick misreads
// 24-bit integers; Pillow refuses them.
TEST(TiffSamples, SignedUnsignedAndFloatSamplesByValue) {
    TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        uint16_t bps, format;
        Bytes samples;
        std::vector<int> levels;
        bool magickAgrees;
    };
    const Case cases[] = {
        {"12-bit unsigned",
         12,
         SAMPLEFORMAT_UINT,
         Pack12({0, 4095, 2048, 1, 1000, 3000}),
         {0, 255, 128, 0, 62, 187},
         true},
        {"16-bit signed",
         16,
         SAMPLEFORMAT_INT,
         Samples<int16_t>({-32768, -1000, 0, 1000, 32767, -1}),
         {0, 124, 128, 131, 255, 127},
         true},
        {"32-bit unsigned",
         32,
         SAMPLEFORMAT_UINT,
         Samples<uint32_t>({0, 4294967295u, 2147483648u, 16777216u, 1000, 3000000000u}),
         {0, 255, 128, 1, 0, 178},
         true},
        {"32-bit signed",
         32,
         SAMPLEFORMAT_INT,
         Samples<int32_t>({-2147483647 - 1, -1000, 0, 1000, 2147483647, 65535}),
         {0, 127, 128, 128, 255, 128},
         false},
        {"32-bit float",
         32,
         SAMPLEFORMAT_IEEEFP,
         Samples<float>({-0.5f, 0.0f, 0.25f, 0.5f, 1.0f, 2.0f}),
         {0, 0, 64, 128, 255, 255},
         true},
        {"32-bit float, not a number",
         32,
         SAMPLEFORMAT_IEEEFP,
         Samples<float>({nan, 0.75f}),
         {0, 191},
         false},
        {"8-bit signed",
         8,
         SAMPLEFORMAT_INT,
         Samples<int8_t>({-128, -64, 0, 1, 64, 127}),
         {0, 64, 128, 129, 192, 255},
         false},
        {"24-bit unsigned",
         24,
         SAMPLEFORMAT_UINT,
         Pack24({0, 16777215, 8388608, 65536, 1000000, 12000000}),
         {0, 255, 128, 1, 15, 183},
         false},
        {"24-bit signed",
         24,
         SAMPLEFORMAT_INT,
         Pack24({-8388608, -1000, 0, 1000, 8388607, -1}),
         {0, 127, 128, 128, 255, 127},
         false},
        {"16-bit float",
         16,
         SAMPLEFORMAT_IEEEFP,
         Halves({-0.5f, 0.0f, 0.25f, 0.5f, 1.0f, 2.0f}),
         {0, 0, 64, 128, 255, 255},
         true},
        {"16-bit float, not a number and infinities",
         16,
         SAMPLEFORMAT_IEEEFP,
         Halves({nan, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 0.75f}),
         {0, 255, 0, 191},
         false},
        {"64-bit float",
         64,
         SAMPLEFORMAT_IEEEFP,
         Samples<double>({-0.5, 0.0, 0.25, 0.5, 1.0, 2.0}),
         {0, 0, 64, 128, 255, 255},
         true},
    };
    for (const Case& c : cases) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bigEndian ? ", big-endian" : ""));
            Page page;
            page.width = uint32_t(c.levels.size());
            page.bps = c.bps;
            page.sampleFormat = c.format;
            page.bigEndian = bigEndian;
            page.rows = {c.samples};
            const std::string path = dir.File("values.tif");
            ASSERT_TRUE(WriteWithLibtiff(path, page));
            Image image;
            ASSERT_TRUE(image.Load(path)) << image.LastError();
            EXPECT_EQ(image.Bpp(), 8);
            EXPECT_EQ(GrayLevels(image), c.levels);
            if (c.magickAgrees && !bigEndian) {
                RgbaPixels magick = DecodeWithImageMagick(path);
                ASSERT_TRUE(magick.Valid());
                EXPECT_LE(MaxDifference(ToRgba(image), magick), 1);
            }
        }
    }
}

// Premultiplied colour divided out at 16 bits: a faint pixel keeps its colour. Through 8 bits
// (libtiff's RGBA interface, as before) colour 200 at alpha 3 came back as 170.
TEST(TiffSamples, PremultipliedSixteenBitAlphaKeepsFaintColours) {
    TempDir dir;
    const int colour[3] = {200, 100, 50};
    const int alphas[] = {3, 40, 128, 255};
    for (bool separate : {true, false}) {
        SCOPED_TRACE(separate ? "planes" : "contiguous");
        Page page;
        page.width = 4;
        page.bps = 16;
        page.spp = 4;
        page.photometric = PHOTOMETRIC_RGB;
        page.extra = EXTRASAMPLE_ASSOCALPHA;
        page.separate = separate;
        std::vector<std::vector<uint16_t>> planes(4);
        for (int a : alphas) {
            const double alpha = a * 257.0;
            for (int c = 0; c < 3; ++c)
                planes[size_t(c)].push_back(
                    uint16_t(std::lround(colour[c] * 257.0 * alpha / 65535)));
            planes[3].push_back(uint16_t(alpha));
        }
        if (separate) {
            for (const auto& plane : planes) {
                Bytes row(plane.size() * 2);
                std::memcpy(row.data(), plane.data(), row.size());
                page.rows.push_back(row);
            }
        } else {
            std::vector<uint16_t> mixed;
            for (size_t x = 0; x < 4; ++x)
                for (const auto& plane : planes)
                    mixed.push_back(plane[x]);
            Bytes row(mixed.size() * 2);
            std::memcpy(row.data(), mixed.data(), row.size());
            page.rows.push_back(row);
        }
        const std::string path = dir.File("premultiplied.tif");
        ASSERT_TRUE(WriteWithLibtiff(path, page));
        Image image;
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        ASSERT_TRUE(image.HasAlpha());
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(image.GetPixelColor(x, 0), (imaging::Rgba{200, 100, 50, uint8_t(alphas[x])}))
                << x;
        RgbaPixels magick = DecodeWithImageMagick(path);
        ASSERT_TRUE(magick.Valid());
        EXPECT_LE(MaxDifference(ToRgba(image), magick), 1);
    }
}

// CIE L*a*b* pages become sRGB. The independent truth is colorimetric: the L*a*b* values of
// sRGB's white, black, primaries and middle gray, relative to D65 and (Bradford-adapted) to
// D50, must come back as those colours; 8-bit a* and b* are whole units, which moves a
// saturated colour by several levels. ImageMagick takes L*a*b* as D65 whatever the WhitePoint
// field says, and its 8-bit reading is half a unit off; Pillow converts only 8-bit pages, and
// only through a colour profile it builds for D50.
TEST(TiffSamples, LabPagesBecomeSrgb) {
    TempDir dir;
    struct Lab {
        double l, a, b;
    };
    const imaging::Rgba expected[] = {{255, 255, 255, 255}, {0, 0, 0, 255},   {255, 0, 0, 255},
                                      {0, 255, 0, 255},     {0, 0, 255, 255}, {128, 128, 128, 255}};
    const std::vector<Lab> d65 = {{100, 0, 0},
                                  {0, 0, 0},
                                  {53.24, 80.09, 67.20},
                                  {87.73, -86.18, 83.18},
                                  {32.30, 79.19, -107.86},
                                  {53.59, 0, 0}};
    const std::vector<Lab> d50 = {{100, 0, 0},
                                  {0, 0, 0},
                                  {54.29, 80.80, 69.89},
                                  {87.82, -79.29, 80.99},
                                  {29.57, 68.30, -112.03},
                                  {53.59, 0, 0}};
    struct Case {
        const char* name;
        const std::vector<Lab>& colours;
        std::vector<float> whitePoint;
        uint16_t bps;
        int tolerance;
    };
    const Case cases[] = {
        {"16-bit, no white point (D65)", d65, {}, 16, 1},
        {"16-bit, D65", d65, {0.3127f, 0.3290f}, 16, 1},
        {"16-bit, D50", d50, {0.3457f, 0.3585f}, 16, 1},
        {"8-bit, D65", d65, {0.3127f, 0.3290f}, 8, 10},
        {"8-bit, D50", d50, {0.3457f, 0.3585f}, 8, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        page.width = uint32_t(c.colours.size());
        page.bps = c.bps;
        page.spp = 3;
        page.photometric = PHOTOMETRIC_CIELAB;
        page.whitePoint = c.whitePoint;
        Bytes row;
        for (const Lab& lab : c.colours) {
            if (c.bps == 8) {
                row.push_back(uint8_t(std::lround(lab.l * 255 / 100)));
                row.push_back(uint8_t(int8_t(std::lround(lab.a))));
                row.push_back(uint8_t(int8_t(std::lround(lab.b))));
            } else {
                Bytes more = Samples<int16_t>({int16_t(uint16_t(std::lround(lab.l * 65535 / 100))),
                                               int16_t(std::lround(lab.a * 256)),
                                               int16_t(std::lround(lab.b * 256))});
                row.insert(row.end(), more.begin(), more.end());
            }
        }
        page.rows = {row};
        const std::string path = dir.File("lab.tif");
        ASSERT_TRUE(WriteWithLibtiff(path, page));
        Image image;
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        EXPECT_EQ(image.Bpp(), 24);
        for (int x = 0; x < image.Width(); ++x) {
            imaging::Rgba got = image.GetPixelColor(x, 0), want = expected[x];
            EXPECT_LE(std::abs(got.r - want.r), c.tolerance) << x;
            EXPECT_LE(std::abs(got.g - want.g), c.tolerance) << x;
            EXPECT_LE(std::abs(got.b - want.b), c.tolerance) << x;
        }
    }

    // ImageMagick's own L*a*b* files (D65, and the field says so) read close to ImageMagick's
    // reading of them: its a* and b* sit up to a unit from the values as the field defines
    // them (a signed byte, or a signed 16-bit value over 256, as libtiff reads them too).
    for (int depth : {8, 16}) {
        SCOPED_TRACE("ImageMagick's " + std::to_string(depth) + "-bit L*a*b*");
        const std::string path = dir.File("magick-lab.tif");
        ASSERT_EQ(testsupport::Run("convert -size 61x23 gradient:red-blue -colorspace Lab -depth " +
                                   std::to_string(depth) + " " + ShellQuote(path))
                      .exitCode,
                  0);
        ASSERT_NE(Tags(path).find(depth == 8 ? "8 8 8\n" : "16 16 16\n"), std::string::npos);
        Image image;
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        RgbaPixels magick = DecodeWithImageMagick(path, "-colorspace sRGB");
        ASSERT_TRUE(magick.Valid());
        EXPECT_LE(MaxDifference(ToRgba(image), magick), depth == 8 ? 8 : 4);
    }
}

namespace {

// Offset of the directory entry of `tag` in the first page of a classic TIFF file, or 0.
size_t EntryOffset(const Bytes& f, uint16_t tag) {
    const bool big = f[0] == 'M';
    auto get = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | f[at + size_t(big ? i : n - 1 - i)];
        return v;
    };
    const size_t ifd = get(4, 4);
    for (size_t i = 0, n = get(ifd, 2); i < n; ++i)
        if (get(ifd + 2 + 12 * i, 2) == tag) return ifd + 2 + 12 * i;
    return 0;
}

void PutCount(Bytes& f, size_t entry, uint32_t count) {
    const bool big = f[0] == 'M';
    for (int i = 0; i < 4; ++i)
        f[entry + 4 + size_t(i)] = uint8_t(count >> (8 * (big ? 3 - i : i)));
}

} // namespace

// A BitsPerSample field with fewer values than samples, all equal (a writer that listed the
// colour samples and forgot the alpha): libtiff, ImageMagick and Pillow all refuse the page.
// Its meaning is plain, so we read it with a warning, to the pixels the peers show for the
// file with the count put right. Values that disagree (samples of different sizes) stay
// refused, as everywhere.
TEST(TiffSamples, BitsPerSampleListingTooFewValues) {
    TempDir dir;
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        Page page;
        page.width = 5;
        page.height = 2;
        page.spp = 4;
        page.photometric = PHOTOMETRIC_RGB;
        page.extra = EXTRASAMPLE_UNASSALPHA;
        page.bigEndian = bigEndian;
        for (uint32_t y = 0; y < page.height; ++y) {
            Bytes row;
            for (uint32_t x = 0; x < page.width; ++x)
                row.insert(row.end(), {uint8_t(x * 50), uint8_t(y * 90 + 20), uint8_t(200 - x * 30),
                                       uint8_t(60 + x * 40)});
            page.rows.push_back(row);
        }
        const std::string sound = dir.File("sound.tif");
        ASSERT_TRUE(WriteWithLibtiff(sound, page));
        Bytes file = ReadBytes(sound);
        const size_t entry = EntryOffset(file, TIFFTAG_BITSPERSAMPLE);
        ASSERT_GT(entry, 0u);
        PutCount(file, entry, 3); // 8, 8, 8 for four samples

        Image image;
        ASSERT_TRUE(image.Decode(file)) << image.LastError();
        EXPECT_EQ(image.Warning(),
                  "the BitsPerSample field lists 3 values for 4 samples; all taken as 8 bits");
        ASSERT_TRUE(image.HasAlpha());
        RgbaPixels pillow = DecodeWithPillow(sound), magick = DecodeWithImageMagick(sound);
        ASSERT_TRUE(pillow.Valid());
        ASSERT_TRUE(magick.Valid());
        EXPECT_EQ(CountDifferentPixels(ToRgba(image), pillow), 0u);
        EXPECT_EQ(CountDifferentPixels(ToRgba(image), magick), 0u);
        Image header;
        header.SetHeaderOnly(true);
        ASSERT_TRUE(header.Decode(file)) << header.LastError();
        EXPECT_EQ(header.Width(), 5);

        // Values that disagree: the third sample said to be 16 bits.
        page.spp = 3;
        page.extra = 0;
        for (Bytes& row : page.rows) {
            Bytes rgb;
            for (size_t i = 0; i < row.size(); ++i)
                if (i % 4 != 3) rgb.push_back(row[i]);
            row = rgb;
        }
        ASSERT_TRUE(WriteWithLibtiff(sound, page));
        file = ReadBytes(sound);
        const size_t rgbEntry = EntryOffset(file, TIFFTAG_BITSPERSAMPLE);
        const uint32_t values = uint32_t(file[rgbEntry + 8]) << (bigEndian ? 24 : 0) |
                                uint32_t(file[rgbEntry + 9]) << (bigEndian ? 16 : 8) |
                                uint32_t(file[rgbEntry + 10]) << (bigEndian ? 8 : 16) |
                                uint32_t(file[rgbEntry + 11]) << (bigEndian ? 0 : 24);
        file[values + 4 + (bigEndian ? 1 : 0)] = 16;
        Image mixed;
        EXPECT_FALSE(mixed.Decode(file));
        EXPECT_NE(mixed.LastError().find("different values per sample"), std::string::npos)
            << mixed.LastError();
    }
}

// A gray page with samples beyond its gray (the bands of a multi-channel scan, 32 bits each;
// libtiff counts them as unspecified extra samples): the first sample is the gray, as
// ImageMagick's first channel holds it (its RGBA output mixes the bands into the colours).
// With an alpha named by ExtraSamples, the second is the alpha and the rest are left out.
TEST(TiffSamples, GrayPagesWithMoreSamples) {
    TempDir dir;
    const std::vector<uint32_t> gray = {0, 4294967295u, 2147483648u, 1073741824u};
    for (bool withAlpha : {false, true}) {
        SCOPED_TRACE(withAlpha ? "gray, alpha and bands" : "ten bands");
        Page page;
        page.width = 2;
        page.height = 2;
        page.bps = 32;
        page.spp = 10;
        if (withAlpha) page.extra = EXTRASAMPLE_UNASSALPHA;
        for (uint32_t y = 0; y < 2; ++y) {
            std::vector<uint32_t> row;
            for (uint32_t x = 0; x < 2; ++x) {
                row.push_back(gray[y * 2 + x]);
                row.push_back(withAlpha ? 2147483648u : 7); // the alpha, or a band
                for (uint32_t band = 2; band < 10; ++band)
                    row.push_back(band * 1000 + x);
            }
            Bytes bytes(row.size() * 4);
            std::memcpy(bytes.data(), row.data(), bytes.size());
            page.rows.push_back(bytes);
        }
        const std::string path = dir.File("bands.tif");
        ASSERT_TRUE(WriteWithLibtiff(path, page));
        Image image;
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        EXPECT_EQ(image.Bpp(), 8);
        EXPECT_EQ(image.HasAlpha(), withAlpha);
        EXPECT_EQ(GrayLevels(image), (std::vector<int>{0, 255})); // the top row
        if (withAlpha) {
            EXPECT_EQ(image.GetPixelColor(0, 0).a, 128);
        }
        RgbaPixels magick = DecodeWithImageMagick(path, "-channel R -separate +channel");
        ASSERT_TRUE(magick.Valid());
        EXPECT_LE(MaxDifference(ToRgba(image), magick, false), 1);
    }
}

// Gray with premultiplied (associated) alpha: the stored sample is divided by the alpha before
// a white-is-zero sample is turned round, as for black-is-zero pages (where ImageMagick agrees;
// for white-is-zero it leaves the sample unturned, so the values are the judge there).
TEST(TiffSamples, PremultipliedGrayDividesBeforeTurning) {
    TempDir dir;
    struct Case {
        const char* name;
        uint16_t photometric;
        int bps;
        std::vector<int> levels; ///< of the stored pairs below, unpremultiplied
        bool magickAgrees;
    };
    // Gray 200 of 255 at alphas 255, 128, 64 and 16, premultiplied: 200, 100, 50, 13.
    const std::vector<std::pair<int, int>> stored = {{200, 255}, {100, 128}, {50, 64}, {13, 16}};
    const Case cases[] = {
        {"8-bit, black is zero", PHOTOMETRIC_MINISBLACK, 8, {200, 199, 199, 207}, true},
        {"16-bit, black is zero", PHOTOMETRIC_MINISBLACK, 16, {200, 199, 199, 207}, true},
        {"8-bit, white is zero", PHOTOMETRIC_MINISWHITE, 8, {55, 56, 56, 48}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        page.width = 4;
        page.bps = uint16_t(c.bps);
        page.spp = 2;
        page.photometric = c.photometric;
        page.extra = EXTRASAMPLE_ASSOCALPHA;
        Bytes row;
        for (const auto& [g, a] : stored) {
            if (c.bps == 8) {
                row.insert(row.end(), {uint8_t(g), uint8_t(a)});
            } else {
                Bytes deep = Samples<uint16_t>({uint16_t(g * 257), uint16_t(a * 257)});
                row.insert(row.end(), deep.begin(), deep.end());
            }
        }
        page.rows = {row};
        const std::string path = dir.File("premultiplied-gray.tif");
        ASSERT_TRUE(WriteWithLibtiff(path, page));
        Image image;
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        ASSERT_TRUE(image.HasAlpha());
        EXPECT_EQ(GrayLevels(image), c.levels);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(image.GetPixelColor(x, 0).a, stored[size_t(x)].second) << x;
        if (c.magickAgrees) {
            RgbaPixels magick = DecodeWithImageMagick(path);
            ASSERT_TRUE(magick.Valid());
            EXPECT_LE(MaxDifference(ToRgba(image), magick), 1);
        }
    }
}

// One-dimensional Group 3 fax pages written without end-of-line codes (the rows one after the
// other, or each starting on a byte): libtiff's Group 3 decoder looks for the codes and fails,
// and Pillow and ImageMagick with it. They read as the same page with its codes, which every
// reader reads, with a warning. A two-dimensional page cannot be read without its codes.
TEST(TiffSamples, GroupThreeFaxWithoutEndOfLineCodes) {
    TempDir dir;
    Page page;
    page.width = 40;
    page.height = 12;
    page.bps = 1;
    page.photometric = PHOTOMETRIC_MINISWHITE;
    page.compression = COMPRESSION_CCITTFAX3;
    for (uint32_t y = 0; y < page.height; ++y) {
        Bytes row(5);
        for (size_t i = 0; i < 5; ++i)
            row[i] = uint8_t((y * 37 + i * 91) ^ (i * y));
        page.rows.push_back(row);
    }
    const std::string withCodes = dir.File("g3.tif");
    ASSERT_TRUE(WriteWithLibtiff(withCodes, page));
    RgbaPixels truth = DecodeWithPillow(withCodes);
    ASSERT_TRUE(truth.Valid());
    struct Case {
        const char* name;
        int mode;
    };
    const Case cases[] = {
        {"rows one after the other", FAXMODE_NOEOL},
        {"rows on byte boundaries", FAXMODE_NOEOL | FAXMODE_BYTEALIGN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.faxMode = c.mode;
        const std::string path = dir.File("g3-without.tif");
        ASSERT_TRUE(WriteWithLibtiff(path, page));
        EXPECT_FALSE(DecodeWithPillow(path).Valid()) << "Pillow reads it: not the kind";
        Image image;
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        EXPECT_EQ(image.Bpp(), 1);
        EXPECT_EQ(image.Warning(), "the Group 3 fax page has no end-of-line codes; read without them");
        EXPECT_EQ(CountDifferentPixels(ToRgba(image), truth), 0u);
    }
    // Two-dimensional coding without its codes stays refused.
    page.faxMode = FAXMODE_NOEOL;
    const std::string twoD = dir.File("g3-2d.tif");
    TIFF* tif = TIFFOpen(twoD.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
    TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_NOEOL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
    for (uint32_t y = 0; y < page.height; ++y)
        TIFFWriteScanline(tif, page.rows[y].data(), y, 0);
    TIFFClose(tif);
    Image refused;
    EXPECT_FALSE(refused.Load(twoD));
    EXPECT_EQ(refused.LastError(), "TIFF: cannot read image data");
}
