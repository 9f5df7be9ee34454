// SPDX-License-Identifier: GPL-3.0-or-later
// GIF: the three writer modes read back identically through giflib (our reader), Pillow and
// ImageMagick; animation frames, clipping and hostile files.
#include "imaging/bytereader.h"
#include "imaging/codec.h"
#include "imaging/image.h"
#include "imaging/limits.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace testsupport;
using imaging::Image;
using imaging::Rgba;

namespace {

/// A palette image of the given depth; pixel (x, y) from the generator, palette entries
/// distinct colours.
template <typename F> void MakeIndexed(Image& image, int w, int h, int bpp, int colors, F indexAt) {
    ASSERT_TRUE(image.Create(w, h, bpp));
    std::vector<Rgba> palette(static_cast<size_t>(colors));
    for (int i = 0; i < colors; ++i)
        palette[size_t(i)] =
            Rgba{uint8_t(i * 37 + 11), uint8_t(255 - i * 13), uint8_t(i * 101 + 7), 255};
    image.SetPalette(palette);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.Row(y)[x] = uint8_t(indexAt(x, y));
}

std::vector<uint8_t> EncodeGif(const Image& image, int mode) {
    Image copy;
    copy.CopyFrom(image);
    {
        imaging::CodecOptions options;
        options.gifCompression = mode;
        copy.SetEncodeOptions(options);
    }
    std::vector<uint8_t> out;
    EXPECT_TRUE(copy.Encode(out, imaging::kFormatGif)) << copy.LastError();
    return out;
}

struct RoundTripCase {
    const char* name;
    int width, height, bpp, colors;
    int transparent; ///< palette index made transparent, or -1
    int (*indexAt)(int x, int y);
};

int Noise(int x, int y) {
    // A fixed pseudo-random pattern: nothing repeats, so LZW fills its table many times.
    uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 2246822519u;
    v ^= v >> 13;
    v *= 3266489917u;
    v ^= v >> 16;
    return int(v & 0xFF);
}

const RoundTripCase kRoundTrips[] = {
    {"one_pixel", 1, 1, 1, 2, -1, [](int, int) { return 1; }},
    {"one_pixel_8bit", 1, 1, 8, 256, -1, [](int, int) { return 200; }},
    {"two_colours", 37, 23, 1, 2, -1, [](int x, int y) { return (x / 3 + y / 2) & 1; }},
    {"single_colour_wide", 700, 3, 1, 2, -1, [](int, int) { return 0; }},
    {"sixteen", 64, 48, 4, 16, -1, [](int x, int y) { return (x / 4 + y / 6) % 16; }},
    {"gradient_256", 100, 80, 8, 256, -1, [](int x, int y) { return (x * 2 + y) % 256; }},
    {"long_runs_256", 300, 40, 8, 256, -1, [](int x, int y) { return x < 290 ? y * 5 : x; }},
    {"noise_512", 512, 512, 8, 256, -1, Noise},
    {"transparent", 40, 40, 8, 256, 3,
     [](int x, int y) { return (x - 20) * (x - 20) + (y - 20) * (y - 20) < 200 ? 3 : x % 7; }},
    {"five_colours", 33, 17, 8, 5, -1, [](int x, int y) { return (x * y) % 5; }},
};

class GifRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(GifRoundTrip, EveryModeReadsBackIdenticallyEverywhere) {
    const RoundTripCase& c = GetParam();
    Image source;
    MakeIndexed(source, c.width, c.height, c.bpp, c.colors, c.indexAt);
    if (c.transparent >= 0) source.Palette()[size_t(c.transparent)].a = 0;
    const RgbaPixels expected = ToRgba(source);
    TempDir dir;

    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        std::vector<uint8_t> bytes = EncodeGif(source, mode);
        ASSERT_FALSE(bytes.empty());
        std::string path = dir.File(std::string(c.name) + "_" + std::to_string(mode) + ".gif");
        WriteBytes(path, bytes);

        Image ours;
        ASSERT_TRUE(ours.Load(path)) << ours.LastError();
        EXPECT_EQ(ours.FormatId(), imaging::kFormatGif);
        EXPECT_EQ(ours.FrameCount(), 1);
        // The depth survives: the colour table is sized by the palette.
        EXPECT_EQ(ours.Bpp(), c.bpp);
        EXPECT_EQ(ours.TransparentIndex(), c.transparent);
        EXPECT_EQ(CountDifferentPixels(ToRgba(ours), expected), 0u);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(ours.Row(y)[x], source.Row(y)[x]) << x << "," << y;

        RgbaPixels pillow = DecodeWithPillow(path);
        ASSERT_TRUE(pillow.Valid()) << "Pillow could not read " << path;
        EXPECT_EQ(CountDifferentPixels(pillow, expected), 0u);

        RgbaPixels magick = testsupport::DecodeWithImageMagick(path);
        ASSERT_TRUE(magick.Valid()) << "ImageMagick could not read " << path;
        EXPECT_EQ(CountDifferentPixels(magick, expected), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, GifRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

/// An 8-bit gray picture with the smooth content of a photograph.
void MakeGrayPhoto(Image& gray, int w, int h) {
    Image photo;
    MakePhoto(photo, w, h);
    ASSERT_TRUE(gray.Create(w, h, 8));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = photo.Row(y) + x * 3;
            gray.Row(y)[x] = uint8_t((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
        }
}

TEST(GifWriter, LzwIsSmallerThanUncompressedAndRunsShrinkFlatAreas) {
    Image photo;
    MakeGrayPhoto(photo, 256, 192);
    const size_t lzw = EncodeGif(photo, 0).size();
    const size_t none = EncodeGif(photo, 1).size();
    // Uncompressed output costs about nine bits a pixel; LZW must beat that clearly.
    EXPECT_GT(none, size_t(256 * 192));
    EXPECT_LT(lzw * 10, none * 8);

    Image flat;
    MakeIndexed(flat, 400, 300, 8, 256, [](int x, int) { return x < 200 ? 10 : 20; });
    const size_t runs = EncodeGif(flat, 2).size();
    const size_t flatNone = EncodeGif(flat, 1).size();
    EXPECT_LT(runs * 5, flatNone);
}

TEST(GifWriter, UncompressedModeKeepsTheMinimumCodeWidth) {
    // Every pixel is one code of (minimum code size + 1) bits, with a clear code at the start
    // and before the decoder's code width would grow (every 2^size - 2 codes), then the end
    // code: the data size follows exactly from the pixel count.
    for (int bpp : {1, 4, 8}) {
        SCOPED_TRACE("bpp " + std::to_string(bpp));
        Image image;
        MakeIndexed(image, 123, 45, bpp, 1 << bpp, [](int x, int y) { return (x * 7 + y) % 2; });
        const int minCode = std::max(2, bpp);
        const size_t pixels = 123 * 45, perClear = (size_t(1) << minCode) - 2;
        const size_t codes = pixels + (pixels + perClear - 1) / perClear + 1;
        const size_t dataBytes = (codes * size_t(minCode + 1) + 7) / 8;
        const size_t blocks = (dataBytes + 254) / 255;
        const size_t header =
            13 + 3 * (size_t(1) << bpp) + 10 + 1; // screen, table, image, code size
        EXPECT_EQ(EncodeGif(image, 1).size(), header + dataBytes + blocks + 1 + 1);
    }
}

TEST(GifWriter, AlphaPlaneBecomesTheTransparentIndex) {
    // Four colours used of an 8-bit palette, a see-through hole in the alpha plane: the hole
    // takes an unused index that the file marks transparent.
    Image image;
    MakeIndexed(image, 40, 30, 8, 4, [](int x, int y) { return (x / 10 + y) % 4; });
    image.AlphaCreate();
    for (int y = 10; y < 20; ++y)
        for (int x = 5; x < 25; ++x)
            image.AlphaRow(y)[x] = 0;
    RgbaPixels expected = ToRgba(image);
    TempDir dir;
    for (int mode : {0, 2}) {
        std::string path = dir.File("alpha" + std::to_string(mode) + ".gif");
        WriteBytes(path, EncodeGif(image, mode));
        RgbaPixels pillow = DecodeWithPillow(path);
        ASSERT_TRUE(pillow.Valid());
        size_t mismatches = 0;
        for (size_t i = 0; i < expected.data.size(); i += 4) {
            if (expected.data[i + 3] == 0)
                mismatches += pillow.data[i + 3] != 0;
            else
                mismatches +=
                    !std::equal(pillow.data.begin() + long(i), pillow.data.begin() + long(i) + 4,
                                expected.data.begin() + long(i));
        }
        EXPECT_EQ(mismatches, 0u) << "mode " << mode;
        Image ours;
        ASSERT_TRUE(ours.Load(path)) << ours.LastError();
        ASSERT_GE(ours.TransparentIndex(), 4);
        EXPECT_EQ(ours.Row(15)[10], ours.TransparentIndex());
        EXPECT_EQ(ours.Row(5)[10], image.Row(5)[10]);
    }
}

TEST(GifWriter, RefusesTrueColourAndUnknownModes) {
    Image photo;
    MakePhoto(photo, 8, 8);
    std::vector<uint8_t> out;
    EXPECT_FALSE(photo.Encode(out, imaging::kFormatGif));
    EXPECT_NE(photo.LastError().find("256"), std::string::npos) << photo.LastError();

    Image small;
    MakeIndexed(small, 4, 4, 8, 4, [](int x, int) { return x; });
    {
        imaging::CodecOptions options;
        options.gifCompression = 7;
        small.SetEncodeOptions(options);
    }
    EXPECT_FALSE(small.Encode(out, imaging::kFormatGif));
}

// ---- animation ----

class GifAnimation : public ::testing::Test {
  protected:
    void SetUp() override {
        // Five frames of one size with different content; ImageMagick writes whole frames.
        const char* colours[] = {"red", "blue", "green", "yellow", "purple"};
        std::string list;
        for (int i = 0; i < 5; ++i) {
            std::string f = dir_.File("f" + std::to_string(i) + ".png");
            std::string cmd = "convert -size 48x32 xc:" + std::string(colours[i]) +
                              " -fill white -draw 'rectangle " + std::to_string(i * 8) + ",4 " +
                              std::to_string(i * 8 + 10) + ",20' " + ShellQuote(f);
            ASSERT_EQ(testsupport::Run(cmd).exitCode, 0);
            list += " " + ShellQuote(f);
        }
        anim_ = dir_.File("anim.gif");
        ASSERT_EQ(testsupport::Run("convert -delay 10" + list + " " + ShellQuote(anim_)).exitCode,
                  0);
    }
    TempDir dir_;
    std::string anim_;
};

TEST_F(GifAnimation, EachFrameMatchesPillowWithCountAndDelay) {
    for (int n = 0; n < 5; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        Image image;
        image.SetFrameIndex(n);
        ASSERT_TRUE(image.Load(anim_)) << image.LastError();
        EXPECT_EQ(image.FrameCount(), 5);
        EXPECT_EQ(image.FrameDelay(), 10);
        EXPECT_EQ(image.Width(), 48);
        EXPECT_EQ(image.Height(), 32);
        RgbaPixels pillow = DecodeWithPillow(anim_, n);
        ASSERT_TRUE(pillow.Valid());
        EXPECT_EQ(pillow.frames, 5);
        EXPECT_EQ(CountDifferentPixels(ToRgba(image), pillow), 0u);
    }
    Image past;
    past.SetFrameIndex(5);
    EXPECT_FALSE(past.Load(anim_));
}

TEST_F(GifAnimation, HeaderOnlyAndFrameLimit) {
    Image header;
    header.SetHeaderOnly(true);
    ASSERT_TRUE(header.Load(anim_)) << header.LastError();
    EXPECT_EQ(header.Width(), 48);
    EXPECT_EQ(header.Height(), 32);
    EXPECT_TRUE(header.Pixels().empty());

    imaging::Limits saved = imaging::CurrentLimits();
    imaging::CurrentLimits().maxFrames = 3;
    Image capped;
    capped.SetFrameIndex(2);
    bool ok = capped.Load(anim_);
    int count = capped.FrameCount();
    Image beyond;
    beyond.SetFrameIndex(4);
    bool beyondOk = beyond.Load(anim_);
    imaging::CurrentLimits() = saved;
    EXPECT_TRUE(ok);
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(beyondOk);
}

TEST(GifReader, InterlacedFileMatchesPillow) {
    TempDir dir;
    std::string png = dir.File("src.png"), gif = dir.File("inter.gif");
    ASSERT_EQ(
        testsupport::Run("convert -size 61x43 gradient:navy-orange -colors 64 " + ShellQuote(png))
            .exitCode,
        0);
    ASSERT_EQ(testsupport::Run("convert " + ShellQuote(png) + " -interlace GIF " + ShellQuote(gif))
                  .exitCode,
              0);
    std::vector<uint8_t> bytes = ReadBytes(gif);
    ASSERT_GT(bytes.size(), 20u);
    Image image;
    ASSERT_TRUE(image.Load(gif)) << image.LastError();
    RgbaPixels pillow = DecodeWithPillow(gif);
    ASSERT_TRUE(pillow.Valid());
    EXPECT_EQ(CountDifferentPixels(ToRgba(image), pillow), 0u);
}

// ---- hand-made files ----

/// The LZW data (code size byte up to the block terminator) of an image written by our
/// writer, whose code size follows the depth that holds 2^bits colours.
std::vector<uint8_t> LzwData(int w, int h, int bits, const std::vector<uint8_t>& indices) {
    Image image;
    image.Create(w, h, bits <= 1 ? 1 : bits <= 4 ? 4 : 8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.Row(y)[x] = indices[size_t(y * w + x)];
    std::vector<uint8_t> gif = EncodeGif(image, 0);
    size_t start = 13 + 3 * (size_t(2) << (gif[10] & 7)) + 10; // header, table, image descriptor
    return std::vector<uint8_t>(gif.begin() + long(start), gif.end() - 1);
}

struct Builder {
    std::vector<uint8_t> bytes;
    explicit Builder(int sw, int sh, int tableBits, int background = 0) {
        for (char ch : std::string("GIF89a"))
            bytes.push_back(uint8_t(ch));
        imaging::PutU16LE(bytes, uint32_t(sw));
        imaging::PutU16LE(bytes, uint32_t(sh));
        bytes.push_back(tableBits > 0 ? uint8_t(0x80 | (tableBits - 1)) : 0);
        bytes.push_back(uint8_t(background));
        bytes.push_back(0);
        for (int i = 0; tableBits > 0 && i < (1 << tableBits); ++i) {
            bytes.push_back(uint8_t(i * 40));
            bytes.push_back(uint8_t(100));
            bytes.push_back(uint8_t(255 - i * 40));
        }
    }
    void Frame(int left, int top, int w, int h, const std::vector<uint8_t>& lzw,
               bool interlace = false) {
        bytes.push_back(0x2C);
        imaging::PutU16LE(bytes, uint32_t(left));
        imaging::PutU16LE(bytes, uint32_t(top));
        imaging::PutU16LE(bytes, uint32_t(w));
        imaging::PutU16LE(bytes, uint32_t(h));
        bytes.push_back(interlace ? 0x40 : 0);
        bytes.insert(bytes.end(), lzw.begin(), lzw.end());
    }
    /// A graphic control extension for the next block: its delay and transparent index.
    void Control(int delay = 0, int transparent = -1) {
        bytes.insert(bytes.end(), {0x21, 0xF9, 4, uint8_t(transparent >= 0 ? 1 : 0), uint8_t(delay),
                                   uint8_t(delay >> 8), uint8_t(transparent >= 0 ? transparent : 0), 0});
    }
    std::vector<uint8_t>& Done() {
        bytes.push_back(0x3B);
        return bytes;
    }
};

TEST(GifReader, FramePartlyOffScreenIsClippedOverTheBackground) {
    // A 6x4 frame at (3, 2) on an 5x5 screen: only its top-left 2x3 part is visible.
    std::vector<uint8_t> idx(24);
    for (int i = 0; i < 24; ++i)
        idx[size_t(i)] = uint8_t(1 + i % 3);
    Builder b(5, 5, 2, /*background*/ 3);
    b.Frame(3, 2, 6, 4, LzwData(6, 4, 2, idx));
    Image image;
    ASSERT_TRUE(image.Decode(b.Done())) << image.LastError();
    ASSERT_EQ(image.Width(), 5);
    ASSERT_EQ(image.Height(), 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) {
            int expected = (x >= 3 && y >= 2) ? idx[size_t((y - 2) * 6 + (x - 3))] : 3;
            EXPECT_EQ(image.Row(y)[x], expected) << x << "," << y;
        }
}

TEST(GifReader, HandMadeOddities) {
    std::vector<uint8_t> idx(16);
    for (int i = 0; i < 16; ++i)
        idx[size_t(i)] = uint8_t(i % 4);

    { // Background index far past a 4-entry table: the canvas falls back to entry 0.
        Builder b(6, 6, 2, 200);
        b.Frame(1, 1, 4, 4, LzwData(4, 4, 2, idx));
        Image image;
        ASSERT_TRUE(image.Decode(b.Done())) << image.LastError();
        EXPECT_EQ(image.Row(0)[0], 0);
        EXPECT_EQ(image.Row(5)[5], 0);
        EXPECT_EQ(image.Row(1)[2], idx[1]);
    }
    { // Pixel indices past the colour table map to entry 0.
        std::vector<uint8_t> big(16, 200);
        big[0] = 1;
        Builder b(4, 4, 1);
        b.Frame(0, 0, 4, 4, LzwData(4, 4, 8, big));
        Image image;
        ASSERT_TRUE(image.Decode(b.Done())) << image.LastError();
        EXPECT_EQ(image.Bpp(), 1);
        EXPECT_EQ(image.Row(0)[0], 1);
        EXPECT_EQ(image.Row(3)[3], 0);
    }
    { // No colour table at all: a gray ramp so indices stay visible.
        Builder b(4, 4, 0);
        b.Frame(0, 0, 4, 4, LzwData(4, 4, 2, idx));
        Image image;
        ASSERT_TRUE(image.Decode(b.Done())) << image.LastError();
        EXPECT_EQ(image.GetPixelColor(3, 3), (Rgba{3, 3, 3, 255})); // top row, x = 3
    }
    for (bool controls : {false, true}) {
        // A block of height 0 followed by a real one. Each with its graphic control, they are
        // two frames, and the empty one is refused as such; without, the real block completes
        // the picture the empty one began (test_gif_frames.cpp).
        SCOPED_TRACE(controls ? "with controls" : "without");
        Builder b(4, 4, 2);
        if (controls) b.Control(10);
        b.Frame(0, 0, 4, 0, LzwData(1, 1, 2, {0}));
        if (controls) b.Control(10);
        b.Frame(0, 0, 4, 4, LzwData(4, 4, 2, idx));
        std::vector<uint8_t> bytes = b.Done();
        Image first, second;
        second.SetFrameIndex(controls ? 1 : 0);
        ASSERT_TRUE(second.Decode(bytes)) << second.LastError();
        EXPECT_EQ(second.Row(3)[3], idx[15]);
        EXPECT_EQ(second.FrameCount(), controls ? 2 : 1);
        EXPECT_EQ(first.Decode(bytes), !controls);
        if (controls) {
            EXPECT_EQ(first.LastError(), "GIF: the GIF picture is empty: its image is 4 x 0 pixels");
        }
    }
    { // Hand-interlaced frame: rows stored in the four-pass order come out in place.
        const int w = 3, h = 11;
        std::vector<uint8_t> rows(size_t(w * h)), stored;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                rows[size_t(y * w + x)] = uint8_t((y + x) % 4);
        for (int pass = 0; pass < 4; ++pass) {
            const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int y = start[pass]; y < h; y += step[pass])
                stored.insert(stored.end(), rows.begin() + y * w, rows.begin() + (y + 1) * w);
        }
        Builder b(w, h, 2);
        b.Frame(0, 0, w, h, LzwData(w, h, 2, stored), true);
        Image image;
        ASSERT_TRUE(image.Decode(b.Done())) << image.LastError();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(image.Row(y)[x], rows[size_t(y * w + x)]) << x << "," << y;
    }
}

/// LZW codes packed as GIF image data: the minimum code size byte, then the codes LSB first in
/// sub-blocks. The code width follows the decoder's table: it grows when the next free slot
/// reaches the width's range, stays at 12 bits once the table is full, and resets at a clear.
std::vector<uint8_t> PackCodes(int minCodeSize, const std::vector<int>& codes) {
    std::vector<uint8_t> data;
    uint32_t acc = 0;
    int bits = 0;
    const int clear = 1 << minCodeSize;
    int width = minCodeSize + 1, next = clear + 2;
    bool first = true;
    for (int code : codes) {
        acc |= uint32_t(code) << bits;
        bits += width;
        for (; bits >= 8; bits -= 8, acc >>= 8)
            data.push_back(uint8_t(acc));
        if (code == clear) {
            width = minCodeSize + 1, next = clear + 2, first = true;
            continue;
        }
        if (!first && next < 4096 && ++next == (1 << width) && width < 12) ++width;
        first = false;
    }
    if (bits > 0) data.push_back(uint8_t(acc));
    std::vector<uint8_t> out = {uint8_t(minCodeSize)};
    for (size_t i = 0; i < data.size(); i += 255) {
        const size_t n = std::min<size_t>(255, data.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    out.push_back(0);
    return out;
}

TEST(GifReader, LzwStreamsBreakingTheCodeRules) {
    { // A full table without a clear code: entries stop at 4096 and 12-bit codes go on. Only
      // literal codes are sent, so the pixels are the literals, as Pillow reads them too.
        const int w = 100, h = 100;
        std::vector<int> codes = {4};
        std::vector<uint8_t> literals;
        for (int i = 0; i < w * h; ++i) {
            literals.push_back(uint8_t((i * 7 + i / 13) % 4));
            codes.push_back(literals.back());
        }
        codes.push_back(5);
        Builder b(w, h, 2);
        b.Frame(0, 0, w, h, PackCodes(2, codes));
        std::vector<uint8_t> bytes = b.Done();
        Image image;
        ASSERT_TRUE(image.Decode(bytes)) << image.LastError();
        size_t wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                wrong += image.Row(y)[x] != literals[size_t(y * w + x)];
        EXPECT_EQ(wrong, 0u);
        TempDir dir;
        WriteBytes(dir.File("full.gif"), bytes);
        RgbaPixels pillow = DecodeWithPillow(dir.File("full.gif"));
        ASSERT_TRUE(pillow.Valid());
        EXPECT_EQ(CountDifferentPixels(ToRgba(image), pillow), 0u);
    }
    { // The code equal to the next free slot is legal (the string just being built).
        Builder b(3, 1, 2);
        b.Frame(0, 0, 3, 1, PackCodes(2, {4, 1, 6, 5}));
        Image image;
        ASSERT_TRUE(image.Decode(b.Done())) << image.LastError();
        EXPECT_EQ(std::vector<uint8_t>(image.Row(0), image.Row(0) + 3), (std::vector<uint8_t>{1, 1, 1}));
    }
    // A code above the next free slot refers to nothing: the frame is defective.
    {
        Builder b(4, 4, 2);
        b.Frame(0, 0, 4, 4, PackCodes(2, {4, 0, 7, 1, 2, 3, 5}));
        Image image;
        EXPECT_FALSE(image.Decode(b.Done()));
        EXPECT_FALSE(image.LastError().empty());
    }
    // Minimum code sizes outside 2..8 and streams that end or clear without end: each ends
    // in a failure with a message or a picture of the screen's size, never past a buffer.
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
    };
    std::vector<int> many(40, 0);
    many.insert(many.begin(), 2);
    std::vector<int> clears(3000, 4);
    clears.push_back(5);
    std::vector<uint8_t> size12 = {12, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::vector<uint8_t> size255 = {255, 4, 0x12, 0x34, 0x56, 0x78, 0};
    const Case cases[] = {
        {"minimum code size 0", PackCodes(0, {1, 0, 0, 0, 0, 2})},
        {"minimum code size 1", PackCodes(1, many)},
        {"minimum code size 9", PackCodes(9, {512, 1, 2, 3, 513})},
        {"minimum code size 11", PackCodes(11, {2048, 1, 2, 3, 2049})},
        {"minimum code size 12", size12},
        {"minimum code size 255", size255},
        {"end code before the pixels", PackCodes(2, {4, 0, 5})},
        {"nothing but clear codes", PackCodes(2, clears)},
        {"no end code, no terminator", {2, 2, 0x44}},
        {"empty data", {2, 0}},
    };
    for (const Case& c : cases) {
        Builder b(4, 4, 2);
        b.Frame(0, 0, 4, 4, c.data);
        Image image;
        if (image.Decode(b.Done())) {
            EXPECT_TRUE(image.IsValid()) << c.what;
            EXPECT_EQ(image.Width(), 4) << c.what;
            EXPECT_EQ(image.Height(), 4) << c.what;
        } else {
            EXPECT_FALSE(image.LastError().empty()) << c.what;
        }
    }
}

TEST(GifReader, HugeScreenFailsBeforeAllocating) {
    std::vector<uint8_t> idx(4, 1);
    Builder b(65535, 65535, 1);
    b.Frame(0, 0, 2, 2, LzwData(2, 2, 1, idx));
    std::vector<uint8_t> bytes = b.Done();
    Image image;
    EXPECT_FALSE(image.Decode(bytes));
    EXPECT_NE(image.LastError().find("too large"), std::string::npos) << image.LastError();

    Image header; // the header alone is still readable
    header.SetHeaderOnly(true);
    EXPECT_TRUE(header.Decode(bytes));
    EXPECT_EQ(header.Width(), 65535);
}

TEST(GifReader, TruncatedAndCorruptedFilesFailCleanlyOrDecode) {
    Image source;
    MakeIndexed(source, 50, 40, 8, 256, [](int x, int y) { return (x * 3 + y * 7) % 256; });
    source.Palette()[5].a = 0;
    std::vector<uint8_t> good = EncodeGif(source, 0);
    Image image;
    // Cut before the picture's data, or inside its first sub-block of data (giflib reads whole
    // sub-blocks), there is nothing to show; cut later, the lines decoded show with a warning
    // (test_gif_truncated.cpp compares them with Pillow's).
    const size_t data = 13 + 3 * 256 + 8 + 10 + 1; // header, table, control, descriptor, code size
    ASSERT_EQ(good[data - 11], 0x2C);
    ASSERT_EQ(good[data], 255);
    ASSERT_GT(good.size(), data + 3 * 256);
    for (size_t cut : {size_t(0), size_t(1), size_t(6), size_t(12), size_t(13), size_t(400),
                       size_t(790), data, data + 200, data + 2 * 256 + 10, good.size() - 2}) {
        std::vector<uint8_t> part(good.begin(), good.begin() + long(std::min(cut, good.size())));
        bool ok = image.Decode(part);
        if (cut < data + 256) {
            EXPECT_FALSE(ok) << "cut at " << cut;
            EXPECT_FALSE(image.LastError().empty());
        } else {
            EXPECT_TRUE(ok) << "cut at " << cut << ": " << image.LastError();
            EXPECT_NE(image.Warning().find("cut short"), std::string::npos) << cut;
        }
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bad = good;
        for (int k = 0; k < 4; ++k)
            bad[rng() % bad.size()] ^= uint8_t(1u << (rng() % 8));
        if (image.Decode(bad)) {
            EXPECT_TRUE(image.IsValid());
        } else {
            EXPECT_FALSE(image.LastError().empty());
        }
    }
}

} // namespace
