// SPDX-License-Identifier: GPL-3.0-or-later
// Deep pictures (16 bits a channel) in the kit: the readers keep 16-bit samples when asked and
// reduce them as before otherwise; the writers give them back exactly (read back by ImageMagick
// too); the operations with deep paths keep them, by the identities the 8-bit ones keep.
#include "support/testsupport.h"

#include "imaging/codec.h"
#include "imaging/image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;
using imaging::Image;

namespace {

void Must(const std::string& command) {
    const auto r = Run(command + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

/// The 16-bit samples of a deep image, and its alpha.
std::vector<uint16_t> SamplesOf(const Image& image) {
    std::vector<uint16_t> s;
    for (int y = 0; y < image.Height(); ++y) {
        const uint16_t* p = image.Row16(y);
        s.insert(s.end(), p, p + size_t(image.Width()) * 3);
        if (image.HasAlpha()) {
            const uint16_t* a = image.AlphaRow16(y);
            s.insert(s.end(), a, a + image.Width());
        }
    }
    return s;
}

/// ImageMagick's 16-bit reading of a file: R, G, B (and A with `alpha`) samples.
std::vector<uint16_t> MagickSamples(const TempDir& dir, const std::string& path, bool alpha) {
    const std::string raw = dir.File("magick.raw");
    Must("/usr/bin/convert " + ShellQuote(path) + " -endian LSB -depth 16 " + (alpha ? "rgba:" : "rgb:") + ShellQuote(raw));
    const auto bytes = ReadBytes(raw);
    std::vector<uint16_t> s;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) s.push_back(uint16_t(bytes[i] | (bytes[i + 1] << 8)));
    return s;
}

/// Our samples in ImageMagick's order: R, G, B (, A) a pixel.
std::vector<uint16_t> Interleaved(const Image& image) {
    std::vector<uint16_t> s;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            const uint16_t* p = image.Row16(y) + size_t(x) * 3;
            s.insert(s.end(), p, p + 3);
            if (image.HasAlpha()) s.push_back(image.AlphaRow16(y)[x]);
        }
    return s;
}

bool LoadDeep(const std::string& path, Image& image) {
    image.SetKeepDepth(true);
    return image.Load(path);
}

} // namespace

TEST(DeepImages, ReadersKeepSixteenBitsWhenAskedAsImageMagickReadsThem) {
    TempDir dir;
    Must("/usr/bin/convert -size 40x30 -seed 3 plasma: -depth 16 " + ShellQuote(dir.File("rgb.png")));
    Must("/usr/bin/convert -size 40x30 -seed 4 plasma: -alpha set -channel A -fx 'i/w' +channel -depth 16 PNG64:" +
         ShellQuote(dir.File("rgba.png")));
    Must("/usr/bin/convert " + ShellQuote(dir.File("rgb.png")) + " " + ShellQuote(dir.File("rgb.tif")));
    Must("/usr/bin/convert " + ShellQuote(dir.File("rgba.png")) + " " + ShellQuote(dir.File("rgba.tif")));
    Must("/usr/bin/convert " + ShellQuote(dir.File("rgb.png")) + " " + ShellQuote(dir.File("rgb.ppm")));
    Must("/usr/bin/convert " + ShellQuote(dir.File("rgb.png")) + " -colorspace gray -depth 16 " +
         ShellQuote(dir.File("gray.png")));
    Must("/usr/bin/convert " + ShellQuote(dir.File("gray.png")) + " " + ShellQuote(dir.File("gray.tif")));
    Must("/usr/bin/convert " + ShellQuote(dir.File("gray.png")) + " " + ShellQuote(dir.File("gray.pgm")));
    for (const char* name : {"rgb.png", "rgba.png", "rgb.tif", "rgba.tif", "rgb.ppm", "gray.png", "gray.tif", "gray.pgm"}) {
        SCOPED_TRACE(name);
        Image deep;
        ASSERT_TRUE(LoadDeep(dir.File(name), deep)) << deep.LastError();
        ASSERT_TRUE(deep.IsDeep());
        EXPECT_EQ(deep.SourceBits(), 16);
        const bool alpha = std::string(name).find("rgba") != std::string::npos;
        EXPECT_EQ(deep.HasAlpha(), alpha);
        EXPECT_EQ(Interleaved(deep), MagickSamples(dir, dir.File(name), alpha));
        // Not asked: 8 bits, as before: each sample's high byte (PNM's reader rounds to the
        // nearest level instead, within one of it).
        Image eight;
        ASSERT_TRUE(eight.Load(dir.File(name)));
        EXPECT_FALSE(eight.IsDeep());
        ASSERT_TRUE(deep.ReduceTo8());
        const bool pnm = std::string(name).find(".p") != std::string::npos;
        EXPECT_LE(MaxDifference(ToRgba(deep), ToRgba(eight)), pnm ? 1 : 0);
    }
}

TEST(DeepImages, WritersGiveSixteenBitSamplesBackExactly) {
    TempDir dir;
    Must("/usr/bin/convert -size 40x30 -seed 5 plasma: -alpha set -channel A -fx 'j/h' +channel -depth 16 PNG64:" +
         ShellQuote(dir.File("source.png")));
    Must("/usr/bin/convert -size 40x30 -seed 6 plasma: -colorspace gray -depth 16 " + ShellQuote(dir.File("gray.png")));
    for (const char* source : {"source.png", "gray.png"}) {
        Image image;
        ASSERT_TRUE(LoadDeep(dir.File(source), image)) << image.LastError();
        for (const int format : {imaging::kFormatPng, imaging::kFormatTiff, imaging::kFormatPnm}) {
            const bool alpha = image.HasAlpha() && format != imaging::kFormatPnm;
            if (image.HasAlpha() && !alpha) continue; // PNM holds no alpha
            SCOPED_TRACE(std::string(source) + " as " + imaging::CodecForId(format)->name);
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(image.Encode(bytes, format)) << image.LastError();
            const std::string extensions = imaging::CodecForId(format)->extensions;
            const std::string file = dir.File("out." + extensions.substr(0, extensions.find(' ')));
            WriteBytes(file, bytes);
            EXPECT_EQ(testsupport::Run("/usr/bin/identify -format '%z' " + ShellQuote(file)).output, "16");
            EXPECT_EQ(MagickSamples(dir, file, alpha), Interleaved(image));
            Image back;
            ASSERT_TRUE(LoadDeep(file, back)) << back.LastError();
            EXPECT_EQ(SamplesOf(back), SamplesOf(image));
        }
    }
}

TEST(DeepImages, OperationsKeepSixteenBitsByTheirIdentities) {
    TempDir dir;
    Must("/usr/bin/convert -size 37x23 -seed 8 plasma: -alpha set -channel A -fx 'i/w' +channel -depth 16 PNG64:" +
         ShellQuote(dir.File("source.png")));
    Image source;
    ASSERT_TRUE(LoadDeep(dir.File("source.png"), source)) << source.LastError();
    // Four quarter turns, two flips, a resample to the same size: the picture itself.
    Image turned;
    ASSERT_TRUE(turned.CopyFrom(source));
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(turned.Rotate(90, {0, 0, 0, 0}, false));
    EXPECT_EQ(SamplesOf(turned), SamplesOf(source));
    ASSERT_TRUE(turned.RemapPixels(2));
    ASSERT_TRUE(turned.RemapPixels(2));
    EXPECT_EQ(SamplesOf(turned), SamplesOf(source));
    ASSERT_TRUE(turned.Resample(37, 23, imaging::kResampleLanczos3));
    EXPECT_EQ(SamplesOf(turned), SamplesOf(source));
    EXPECT_TRUE(turned.IsDeep());
    // A turn by an angle, a padding and a blend stay deep, their pixels those of the 8-bit
    // operation on the reduced picture give or take the reduction.
    Image mark;
    ASSERT_TRUE(mark.Create(5, 4, 24));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) mark.Row(y)[3 * x] = 250, mark.Row(y)[3 * x + 1] = 10, mark.Row(y)[3 * x + 2] = 128;
    auto apply = [&](Image& image) {
        return image.Rotate(17, {255, 255, 255, 0}, false) && image.Expand(image.Width() + 6, image.Height() + 5, {10, 20, 30, 255}) &&
               (image.Blend(mark, 2, 3, 200), true) &&
               image.DrawTextBlock("Ag", 2, image.Height() - 2, imaging::FontSpec{.height = -10}, {0, 0, 255, 255},
                                   imaging::TextAlign::Left);
    };
    Image deep, eight;
    ASSERT_TRUE(deep.CopyFrom(source));
    ASSERT_TRUE(eight.CopyFrom(source));
    ASSERT_TRUE(eight.ReduceTo8());
    ASSERT_TRUE(apply(deep)) << deep.LastError();
    ASSERT_TRUE(apply(eight)) << eight.LastError();
    ASSERT_TRUE(deep.IsDeep());
    Image reduced;
    ASSERT_TRUE(reduced.CopyFrom(deep));
    ASSERT_TRUE(reduced.ReduceTo8());
    EXPECT_LE(MaxDifference(ToRgba(reduced), ToRgba(eight)), 2);
    // And its samples are not merely 8-bit levels widened.
    const auto samples = SamplesOf(deep);
    EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](uint16_t v) { return v % 257 != 0; }));
}
