// SPDX-License-Identifier: GPL-3.0-or-later
// Photoshop composites our reader once read otherwise than the other readers and the expected
// images of other projects: which extra channel is transparency, the white Photoshop blends a
// transparent composite over, 32-bit floating-point and L*a*b* documents, multichannel mode and
// files of more channels than Photoshop makes. Fixtures are ImageMagick's files and files made
// here channel by channel (ImageMagick writes neither floats, L*a*b*, multichannel nor a
// blended composite); the judges are ImageMagick, Pillow and the values written.
#include "codec_damage.h"
#include "support/testsupport.h"

#include "imaging/codec.h"
#include "imaging/image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;
using imaging::Image;
using imaging::Rgba;

namespace {

using Bytes = std::vector<uint8_t>;

void Be16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
}
void Be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

/// What the layer section of a hand-made file says of the composite's transparency.
enum class Layers {
    None,      ///< no layer section (a flattened file)
    Positive,  ///< a layer count of 1: the composite is opaque
    Negative,  ///< a count of -1 in the layer info: the first extra channel is transparency
    Lr16,      ///< the count of -1 in an Lr16 block, as 16-bit files keep their layers
};

/// A PSD of raw channel planes (each the stored bytes of all its rows) and a layer section
/// holding only the layer count (its records are not needed to say what the composite is).
Bytes MakePsd(int w, int h, int depth, int mode, const std::vector<Bytes>& planes, Layers layers) {
    Bytes b = {'8', 'B', 'P', 'S'};
    Be16(b, 1);
    b.resize(b.size() + 6, 0);
    Be16(b, uint32_t(planes.size())), Be32(b, uint32_t(h)), Be32(b, uint32_t(w)), Be16(b, uint32_t(depth));
    Be16(b, uint32_t(mode));
    Be32(b, 0); // colour data
    Be32(b, 0); // resources
    Bytes section;
    if (layers == Layers::Positive || layers == Layers::Negative) {
        Be32(section, 2);
        Be16(section, layers == Layers::Negative ? 0xFFFF : 1);
        Be32(section, 0); // global mask
    } else if (layers == Layers::Lr16) {
        Be32(section, 0);
        Be32(section, 0);
        section.insert(section.end(), {'8', 'B', 'I', 'M', 'L', 'r', '1', '6'});
        Be32(section, 4);
        Be16(section, 0xFFFF), Be16(section, 0);
    }
    Be32(b, uint32_t(section.size()));
    b.insert(b.end(), section.begin(), section.end());
    Be16(b, 0); // raw
    for (const Bytes& p : planes)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

/// Planes of 8- or 16-bit samples from levels 0-255.
Bytes Plane(const std::vector<int>& levels, int depth) {
    Bytes p;
    for (int v : levels) {
        if (depth == 16) Be16(p, uint32_t(v * 257));
        else p.push_back(uint8_t(v));
    }
    return p;
}

Bytes FloatPlane(const std::vector<float>& values) {
    Bytes p;
    for (float f : values) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Be32(p, bits);
    }
    return p;
}

std::vector<int> Ramp(int n, int from, int step) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i)
        v.push_back((from + i * step) % 256);
    return v;
}

/// The largest difference of alpha anywhere, and of colour where a pixel is not wholly clear
/// (a clear pixel's colour is anyone's).
int MaxVisibleDifference(const RgbaPixels& a, const RgbaPixels& b) {
    if (a.data.size() != b.data.size() || a.data.empty()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.data.size(); i += 4) {
        worst = std::max(worst, std::abs(int(a.data[i + 3]) - int(b.data[i + 3])));
        if (a.data[i + 3] == 0 && b.data[i + 3] == 0) continue;
        for (size_t c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int(a.data[i + c]) - int(b.data[i + c])));
    }
    return worst;
}

bool DecodePsd(const Bytes& file, Image& image) {
    image.Clear();
    return imaging::kPsdCodec.decode({file.data(), file.size()}, image, {});
}

/// ImageMagick's reading, taking the white out of a transparent composite or not.
RgbaPixels Magick(const TempDir& dir, const Bytes& file, bool unblend) {
    const std::string path = dir.File("judged.psd");
    WriteBytes(path, file);
    return DecodeWithImageMagick(path, "", unblend ? "" : "-define psd:alpha-unblend=off");
}

} // namespace

// The first extra channel is the composite's transparency where the layer section's count is
// negative (in the layer info, or in the Lr16 block of a 16-bit file), and every other extra
// channel is a saved selection or a spot colour, not shown. ImageMagick keeps this rule; Pillow
// takes the fourth channel of any RGB file for alpha and ignores the rest, so a file without
// layers and with one extra channel is the case where the two disagree. ImageMagick's own RGBA,
// gray-alpha and CMYK-alpha files (8 and 16 bits) are read as it reads them, without taking out
// a white they were never blended with.
TEST(PsdComposite, TransparencyWhereTheLayerSectionSaysSo) {
    TempDir dir;
    struct MagickCase {
        const char* name;
        const char* picture;
        int depth;
        int mode;
    };
    const std::string alpha = " \\( -size 29x13 gradient:white-black \\) -alpha off -compose copy-opacity -composite ";
    const MagickCase magickFiles[] = {
        {"RGBA, 8 bits", "gradient:red-navy", 8, 3},
        {"RGBA, 16 bits", "gradient:red-navy", 16, 3},
        {"gray and alpha, 8 bits", "gradient:gray10-gray50", 8, 1},
        {"gray and alpha, 16 bits", "gradient:gray10-gray50", 16, 1},
        {"CMYK and alpha, 8 bits", "gradient:red-navy -colorspace cmyk", 8, 4},
        {"CMYK and alpha, 16 bits", "gradient:red-navy -colorspace cmyk", 16, 4},
    };
    for (const MagickCase& c : magickFiles) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("magick.psd");
        ASSERT_EQ(testsupport::Run(std::string("/usr/bin/convert -size 29x13 ") + c.picture + alpha + "-depth " +
                      std::to_string(c.depth) + " " + ShellQuote(path))
                      .exitCode,
                  0);
        const Bytes file = ReadBytes(path);
        ASSERT_EQ(file[23], c.depth);
        ASSERT_EQ(file[25], c.mode);
        Image image;
        ASSERT_TRUE(DecodePsd(file, image)) << image.LastError();
        ASSERT_TRUE(image.HasAlpha());
        EXPECT_LE(MaxDifference(ToRgba(image), Magick(dir, file, false)), c.depth == 16 ? 1 : 0);
    }

    // Hand-made: an RGB picture, an alpha ramp and two spot channels of other values.
    const int w = 8, h = 3, n = w * h;
    const std::vector<Bytes> rgb = {Plane(Ramp(n, 10, 9), 8), Plane(Ramp(n, 40, 5), 8), Plane(Ramp(n, 90, 3), 8)};
    const Bytes ramp = Plane(Ramp(n, 0, 11), 8), spot = Plane(std::vector<int>(size_t(n), 7), 8);
    struct Case {
        const char* name;
        int extra;
        Layers layers;
        bool alpha;
        bool pillowAgrees;
    };
    const Case cases[] = {
        {"an alpha channel, no layers", 1, Layers::None, false, false},
        {"an alpha channel, an opaque composite", 1, Layers::Positive, false, false},
        {"an alpha channel, a transparent composite", 1, Layers::Negative, true, false},
        {"alpha and two spot channels, no layers", 3, Layers::None, false, true},
        {"alpha and two spot channels, a transparent composite", 3, Layers::Negative, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> planes = rgb;
        planes.push_back(ramp);
        for (int i = 1; i < c.extra; ++i)
            planes.push_back(spot);
        const Bytes file = MakePsd(w, h, 8, 3, planes, c.layers);
        Image image;
        ASSERT_TRUE(DecodePsd(file, image)) << image.LastError();
        EXPECT_EQ(image.HasAlpha(), c.alpha);
        const RgbaPixels ours = ToRgba(image);
        EXPECT_EQ(CountDifferentPixels(ours, Magick(dir, file, false)), 0u);
        if (c.layers == Layers::None) {
            const std::string path = dir.File("pillow.psd");
            WriteBytes(path, file);
            EXPECT_EQ(CountDifferentPixels(ours, DecodeWithPillow(path)) == 0, c.pillowAgrees);
        }
    }

    // A 16-bit file keeps its layer count in an Lr16 block.
    std::vector<Bytes> deep;
    for (const Bytes& p : rgb)
        deep.push_back(Plane(std::vector<int>(p.begin(), p.end()), 16));
    deep.push_back(Plane(Ramp(n, 0, 11), 16));
    for (Layers layers : {Layers::Lr16, Layers::None}) {
        const Bytes file = MakePsd(w, h, 16, 3, deep, layers);
        Image image;
        ASSERT_TRUE(DecodePsd(file, image)) << image.LastError();
        EXPECT_EQ(image.HasAlpha(), layers == Layers::Lr16);
        EXPECT_EQ(CountDifferentPixels(ToRgba(image), Magick(dir, file, false)), 0u);
    }
}

// Photoshop stores a transparent composite blended over white, so semi-transparent pixels are
// too light and clear ones white; the white is taken out (c = (c' - (1 - a)) / a), as the
// expected images of other readers show it and ImageMagick reads it. A composite that was
// never blended (some colour darker than the white let through) is left as it is: ImageMagick
// takes the white out of every file, darkening such pictures, and Pillow of none.
TEST(PsdComposite, WhiteMatteIsTakenOut) {
    TempDir dir;
    const int w = 16, h = 4, n = w * h;
    std::vector<int> r, g, b, a;
    for (int i = 0; i < n; ++i) {
        r.push_back(200 - i * 3), g.push_back(30 + i * 2), b.push_back((i * 37) % 256);
        a.push_back(i % 16 == 0 ? 0 : std::min(255, 40 + (i % 16) * 15));
    }
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        std::vector<int> mr, mg, mb;
        for (int i = 0; i < n; ++i) {
            auto over = [&](int c) { return int(std::lround(c * a[size_t(i)] / 255.0 + 255 - a[size_t(i)])); };
            mr.push_back(over(r[size_t(i)])), mg.push_back(over(g[size_t(i)])), mb.push_back(over(b[size_t(i)]));
        }
        const Bytes matted =
            MakePsd(w, h, depth, 3, {Plane(mr, depth), Plane(mg, depth), Plane(mb, depth), Plane(a, depth)}, Layers::Negative);
        Image image;
        ASSERT_TRUE(DecodePsd(matted, image)) << image.LastError();
        ASSERT_TRUE(image.HasAlpha());
        for (int i = 0; i < n; ++i) {
            const Rgba px = image.GetPixelColor(i % w, h - 1 - i / w);
            EXPECT_EQ(px.a, a[size_t(i)]) << i;
            if (a[size_t(i)] == 0) continue;
            // The blend kept 8 bits: the colours come back within what that rounding lost.
            const int slack = int(std::ceil(255.0 / a[size_t(i)]));
            EXPECT_LE(std::abs(px.r - r[size_t(i)]), slack) << i;
            EXPECT_LE(std::abs(px.g - g[size_t(i)]), slack) << i;
            EXPECT_LE(std::abs(px.b - b[size_t(i)]), slack) << i;
        }
        EXPECT_LE(MaxDifference(ToRgba(image), Magick(dir, matted, true)), 1);

        // The same colours not blended: left as they are.
        const Bytes plain =
            MakePsd(w, h, depth, 3, {Plane(r, depth), Plane(g, depth), Plane(b, depth), Plane(a, depth)}, Layers::Negative);
        ASSERT_TRUE(DecodePsd(plain, image)) << image.LastError();
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(image.GetPixelColor(i % w, h - 1 - i / w),
                      (Rgba{uint8_t(r[size_t(i)]), uint8_t(g[size_t(i)]), uint8_t(b[size_t(i)]), uint8_t(a[size_t(i)])}))
                << i;
    }
}

// 32-bit documents hold floats, read over 0-1 and clamped as ImageMagick reads them (Pillow
// refuses them); L*a*b* documents are relative to D50, Photoshop's white, and become sRGB
// (ImageMagick takes them as D65 and Pillow leaves them L*a*b*, so the values of sRGB's
// colours are the judge); multichannel documents show their first three inks as red, green
// and blue, as ImageMagick shows them (Pillow shows the first as gray); and an RGB file of 60
// channels, more than Photoshop makes, reads as Pillow reads it (ImageMagick refuses it).
TEST(PsdComposite, FloatsLabMultichannelAndManyChannels) {
    TempDir dir;
    { // Floats: RGB and gray.
        const std::vector<float> f1 = {0, 0.25f, 0.5f, 1, 2, -1, 0.75f, 0.1f};
        const std::vector<float> f2 = {1, 0.5f, 0.25f, 0, 0.5f, 0.5f, 0.2f, 0.9f};
        for (int mode : {3, 1}) {
            SCOPED_TRACE(mode == 3 ? "RGB floats" : "gray floats");
            std::vector<Bytes> planes = {FloatPlane(f1)};
            if (mode == 3) planes.push_back(FloatPlane(f2)), planes.push_back(FloatPlane(f1));
            const Bytes file = MakePsd(4, 2, 32, mode, planes, Layers::None);
            Image image;
            ASSERT_TRUE(DecodePsd(file, image)) << image.LastError();
            EXPECT_EQ(image.Bpp(), mode == 3 ? 24 : 8);
            for (int i = 0; i < 8; ++i) {
                const Rgba px = image.GetPixelColor(i % 4, 1 - i / 4);
                EXPECT_EQ(px.r, int(std::lround(std::clamp(double(f1[size_t(i)]), 0.0, 1.0) * 255))) << i;
                if (mode == 3) EXPECT_EQ(px.g, int(std::lround(std::clamp(double(f2[size_t(i)]), 0.0, 1.0) * 255))) << i;
            }
            EXPECT_LE(MaxDifference(ToRgba(image), Magick(dir, file, false)), 1);
        }
    }
    { // L*a*b*: white, black, sRGB's primaries and middle gray, relative to D50, at 8 and 16 bits.
        struct Lab {
            double l, a, b;
        };
        const std::vector<Lab> colours = {{100, 0, 0},          {0, 0, 0},   {54.29, 80.80, 69.89}, {87.82, -79.29, 80.99},
                                          {29.57, 68.30, -112.03}, {53.59, 0, 0}};
        const Rgba expected[] = {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 0, 0, 255},
                                 {0, 255, 0, 255},     {0, 0, 255, 255}, {128, 128, 128, 255}};
        for (int depth : {8, 16}) {
            SCOPED_TRACE(depth);
            Bytes pl, pa, pb;
            for (const Lab& c : colours) {
                if (depth == 8) {
                    pl.push_back(uint8_t(std::lround(c.l * 255 / 100)));
                    pa.push_back(uint8_t(std::lround(c.a + 128)));
                    pb.push_back(uint8_t(std::lround(c.b + 128)));
                } else {
                    Be16(pl, uint32_t(std::lround(c.l * 65535 / 100)));
                    Be16(pa, uint32_t(std::lround(c.a * 256 + 32768)));
                    Be16(pb, uint32_t(std::lround(c.b * 256 + 32768)));
                }
            }
            Image image;
            ASSERT_TRUE(DecodePsd(MakePsd(6, 1, depth, 9, {pl, pa, pb}, Layers::None), image)) << image.LastError();
            EXPECT_EQ(image.Bpp(), 24);
            for (int x = 0; x < 6; ++x) {
                const Rgba got = image.GetPixelColor(x, 0), want = expected[x];
                const int tolerance = depth == 8 ? 10 : 1; // 8-bit a* and b* are whole units
                EXPECT_LE(std::abs(got.r - want.r), tolerance) << x;
                EXPECT_LE(std::abs(got.g - want.g), tolerance) << x;
                EXPECT_LE(std::abs(got.b - want.b), tolerance) << x;
            }
        }
    }
    { // Multichannel: three and four inks (ImageMagick refuses two).
        const int n = 12;
        const std::vector<Bytes> inks = {Plane(Ramp(n, 200, 3), 8), Plane(Ramp(n, 100, 7), 8), Plane(Ramp(n, 50, 11), 8),
                                         Plane(std::vector<int>(n, 128), 8)};
        for (size_t count : {size_t(3), size_t(4)}) {
            SCOPED_TRACE(count);
            const Bytes file = MakePsd(4, 3, 8, 7, std::vector<Bytes>(inks.begin(), inks.begin() + long(count)), Layers::None);
            Image image;
            ASSERT_TRUE(DecodePsd(file, image)) << image.LastError();
            EXPECT_EQ(image.Bpp(), 24);
            EXPECT_EQ(CountDifferentPixels(ToRgba(image), Magick(dir, file, false)), 0u);
        }
    }
    { // 60 channels.
        const int n = 12;
        std::vector<Bytes> planes = {Plane(Ramp(n, 10, 9), 8), Plane(Ramp(n, 40, 5), 8), Plane(Ramp(n, 90, 3), 8)};
        planes.resize(60, Plane(std::vector<int>(n, 33), 8));
        const Bytes file = MakePsd(4, 3, 8, 3, planes, Layers::None);
        Image image;
        ASSERT_TRUE(DecodePsd(file, image)) << image.LastError();
        EXPECT_FALSE(image.HasAlpha());
        const std::string path = dir.File("channels.psd");
        WriteBytes(path, file);
        EXPECT_EQ(CountDifferentPixels(ToRgba(image), DecodeWithPillow(path)), 0u);
        EXPECT_FALSE(DecodeWithImageMagick(path).Valid()) << "ImageMagick reads it: the case is gone";
        // The channels shown must be in the file whole.
        const Bytes cut(file.begin(), file.end() - 57 * n - 1);
        EXPECT_FALSE(DecodePsd(cut, image));
        EXPECT_NE(image.LastError().find("truncated"), std::string::npos) << image.LastError();
    }
}

namespace {

struct Sections {
    size_t resourcesAt = 0, layersAt = 0, imageAt = 0; ///< offsets of each section's length
};

Sections Find(const Bytes& f) {
    auto get = [&](size_t at) {
        return (uint32_t(f[at]) << 24) | (uint32_t(f[at + 1]) << 16) | (uint32_t(f[at + 2]) << 8) | f[at + 3];
    };
    Sections s;
    s.resourcesAt = 26 + 4 + get(26);
    s.layersAt = s.resourcesAt + 4 + get(s.resourcesAt);
    s.imageAt = s.layersAt + 4 + get(s.layersAt);
    return s;
}

/// The file as Photoshop saves it without "maximize compatibility": its version resource says
/// the composite is no real picture (with `sayIt`), which is then blank (white, and clear where
/// it has alpha). With `lr16` the layers move from the layer info into an Lr16 block, as 16-bit
/// files hold them.
Bytes WithoutComposite(Bytes f, bool lr16, bool sayIt = true) {
    Sections s = Find(f);
    // The composite: its planes made white, the last (alpha) clear.
    const int channels = (f[12] << 8) | f[13];
    const size_t rows = (size_t(f[14]) << 24 | size_t(f[15]) << 16 | size_t(f[16]) << 8 | f[17]);
    const size_t width = (size_t(f[18]) << 24 | size_t(f[19]) << 16 | size_t(f[20]) << 8 | f[21]);
    const size_t plane = rows * width * (f[23] / 8);
    Bytes blank = {0, 0}; // raw
    for (int c = 0; c < channels; ++c)
        blank.insert(blank.end(), plane, uint8_t(c == channels - 1 ? 0 : 255));
    f.resize(s.imageAt);
    f.insert(f.end(), blank.begin(), blank.end());
    if (lr16) {
        const uint32_t infoLength = (uint32_t(f[s.layersAt + 4]) << 24) | (uint32_t(f[s.layersAt + 5]) << 16) |
                                    (uint32_t(f[s.layersAt + 6]) << 8) | f[s.layersAt + 7];
        Bytes info(f.begin() + long(s.layersAt + 8), f.begin() + long(s.layersAt + 8 + infoLength));
        while (info.size() % 4) info.push_back(0);
        Bytes section;
        Be32(section, 0), Be32(section, 0);
        section.insert(section.end(), {'8', 'B', 'I', 'M', 'L', 'r', '1', '6'});
        Be32(section, uint32_t(info.size()));
        section.insert(section.end(), info.begin(), info.end());
        Bytes whole;
        Be32(whole, uint32_t(section.size()));
        whole.insert(whole.end(), section.begin(), section.end());
        const size_t oldEnd = s.imageAt;
        f.erase(f.begin() + long(s.layersAt), f.begin() + long(oldEnd));
        f.insert(f.begin() + long(s.layersAt), whole.begin(), whole.end());
    }
    if (!sayIt) return f;
    // The version resource (0x0421): version 1, "has real merged data" 0, writer and reader names.
    Bytes resource = {'8', 'B', 'I', 'M', 0x04, 0x21, 0, 0};
    const Bytes data = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    Be32(resource, uint32_t(data.size()));
    resource.insert(resource.end(), data.begin(), data.end());
    if (resource.size() % 2) resource.push_back(0);
    const uint32_t resources = (uint32_t(f[s.resourcesAt]) << 24) | (uint32_t(f[s.resourcesAt + 1]) << 16) |
                               (uint32_t(f[s.resourcesAt + 2]) << 8) | f[s.resourcesAt + 3];
    f.insert(f.begin() + long(s.resourcesAt + 4 + resources), resource.begin(), resource.end());
    const uint32_t grown = resources + uint32_t(resource.size());
    for (int i = 0; i < 4; ++i)
        f[s.resourcesAt + size_t(i)] = uint8_t(grown >> (24 - 8 * i));
    return f;
}

} // namespace

// A file whose composite is no real picture (saved without "maximize compatibility"; so were
// the 16-bit layered files that read fully transparent) shows its layers composed: their
// places, transparency and opacity, normal blending, at 8 and 16 bits and from an Lr16 block.
// ImageMagick composes such files too; the picture ImageMagick flattened from the same layers
// is the truth.
TEST(PsdComposite, LayersComposedWhereTheCompositeIsBlank) {
    TempDir dir;
    const std::string l1 = dir.File("l1.png"), l2 = dir.File("l2.png"), flat = dir.File("flat.png"),
                      layered = dir.File("layered.psd");
    ASSERT_EQ(testsupport::Run("/usr/bin/convert -size 40x30 xc:none -fill '#c03010' -draw 'rectangle 2,2 25,20' " +
                               ShellQuote(l1) + " && /usr/bin/convert -size 20x14 gradient:'#2080ffa0'-'#10ff4040' " +
                               ShellQuote(l2) + " && /usr/bin/convert -background none " + ShellQuote(l1) + " \\( " +
                               ShellQuote(l2) + " -set page +15+10 \\) -flatten " + ShellQuote(flat))
                  .exitCode,
              0);
    Image truth;
    ASSERT_TRUE(truth.Load(flat)) << truth.LastError();
    for (int depth : {8, 16}) {
        for (bool lr16 : {false, true}) {
            if (lr16 && depth == 8) continue;
            SCOPED_TRACE(std::to_string(depth) + (lr16 ? " bits, layers in Lr16" : " bits"));
            ASSERT_EQ(testsupport::Run("/usr/bin/convert " + ShellQuote(flat) + " " + ShellQuote(l1) + " \\( " +
                                       ShellQuote(l2) + " -set page +15+10 \\) -depth " + std::to_string(depth) + " " +
                                       ShellQuote(layered))
                          .exitCode,
                      0);
            const Bytes file = WithoutComposite(ReadBytes(layered), lr16);
            Image image;
            ASSERT_TRUE(DecodePsd(file, image)) << image.LastError();
            EXPECT_EQ(image.Warning(), "the file holds no composite picture: its layers are composed here");
            ASSERT_TRUE(image.HasAlpha());
            EXPECT_LE(MaxVisibleDifference(ToRgba(image), ToRgba(truth)), 1);
            if (!lr16) EXPECT_LE(MaxVisibleDifference(ToRgba(image), Magick(dir, file, false)), 1);
            // A wholly clear composite over layers that are not is no picture either, whatever
            // the resources say.
            Image clear;
            ASSERT_TRUE(DecodePsd(WithoutComposite(ReadBytes(layered), lr16, false), clear)) << clear.LastError();
            EXPECT_EQ(clear.Warning(), "the file holds no composite picture: its layers are composed here");
            EXPECT_LE(MaxVisibleDifference(ToRgba(clear), ToRgba(truth)), 1);
            if (!lr16) {
                // The second layer hidden (its flags' bit 1): the first alone.
                Bytes hidden = ReadBytes(layered);
                size_t at = Find(hidden).layersAt + 4 + 4 + 2; // section, info lengths, count
                for (int layer = 0; layer < 2; ++layer) {
                    const int channels = (hidden[at + 16] << 8) | hidden[at + 17];
                    const size_t flags = at + 18 + 6 * size_t(channels) + 10;
                    if (layer == 1) hidden[flags] |= 0x02;
                    const size_t extra = flags + 2;
                    at = extra + 4 + ((size_t(hidden[extra]) << 24) | (size_t(hidden[extra + 1]) << 16) |
                                      (size_t(hidden[extra + 2]) << 8) | hidden[extra + 3]);
                }
                Image only, first;
                ASSERT_TRUE(first.Load(l1)) << first.LastError();
                ASSERT_TRUE(DecodePsd(WithoutComposite(hidden, false), only)) << only.LastError();
                EXPECT_LE(MaxVisibleDifference(ToRgba(only), ToRgba(first)), 1);
            }
            // The same file with its composite is read from the composite.
            Image whole;
            ASSERT_TRUE(DecodePsd(ReadBytes(layered), whole)) << whole.LastError();
            EXPECT_EQ(whole.Warning(), "");
        }
    }
}
