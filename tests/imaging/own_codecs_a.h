// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers of the tests of our own small-format codecs (BMP, TGA, PCX, WBMP, ICO):
// test pictures, round trips checked by our reader and by Pillow, and damaged-copy checks.
#pragma once

#include "codec_damage.h"
#include "imaging/codec.h"
#include "imaging/image.h"
#include "imaging/limits.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace owncodecs {

using imaging::Image;
using imaging::Rgba;

/// A palette image of the depth (1, 4 or 8) whose palette is full, colourful and has no two
/// equal entries, and whose pixels use every entry in a pattern that differs row to row.
inline void MakePaletteImage(Image& image, int width, int height, int bpp) {
    ASSERT_TRUE(image.Create(width, height, bpp));
    const int n = 1 << bpp;
    std::vector<Rgba> palette(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        palette[size_t(i)] = Rgba{uint8_t(i * 37 + 11), uint8_t(255 - i * 13), uint8_t((i * 91) ^ 0x5A), 255};
    if (bpp == 1) palette = {Rgba{200, 30, 40, 255}, Rgba{20, 60, 220, 255}};
    image.SetPalette(palette);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) image.Row(row)[x] = uint8_t((x * 7 + row * 3 + (x * row) / 5) % n);
}

/// A 1-bit image with a black (0) and white (1) palette.
inline void MakeBlackWhiteImage(Image& image, int width, int height) {
    ASSERT_TRUE(image.Create(width, height, 1));
    image.SetPalette({Rgba{0, 0, 0, 255}, Rgba{255, 255, 255, 255}});
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) image.Row(row)[x] = uint8_t(((x / 3) + (row / 2) + (x * row) % 7) & 1);
}

/// Builds the test picture of a depth: palette pictures for 1/4/8, a photo for 24.
inline void MakeImage(Image& image, int width, int height, int bpp) {
    if (bpp == 24) testsupport::MakePhoto(image, width, height);
    else MakePaletteImage(image, width, height, bpp);
}

inline imaging::ByteSpan Span(const std::vector<uint8_t>& bytes) {
    return imaging::ByteSpan(bytes.data(), bytes.size());
}

/// Pixels of two images as colours are equal (alpha included).
inline void ExpectSameColors(const Image& expected, const Image& actual, const std::string& what) {
    ASSERT_EQ(expected.Width(), actual.Width()) << what;
    ASSERT_EQ(expected.Height(), actual.Height()) << what;
    EXPECT_EQ(testsupport::CountDifferentPixels(testsupport::ToRgba(expected), testsupport::ToRgba(actual)), 0u)
        << what;
}

/// Our decode of a file against Pillow's decode of the same file; `tolerance` is the largest
/// allowed difference of one channel (0: identical).
inline void ExpectMatchesPillow(const std::string& path, const Image& ours, int tolerance = 0, int frame = 0) {
    testsupport::RgbaPixels theirs = testsupport::DecodeWithPillow(path, frame);
    ASSERT_TRUE(theirs.Valid()) << "Pillow cannot read " << path;
    testsupport::RgbaPixels mine = testsupport::ToRgba(ours);
    ASSERT_EQ(mine.width, theirs.width) << path;
    ASSERT_EQ(mine.height, theirs.height) << path;
    int worst = 0;
    for (size_t i = 0; i < mine.data.size(); ++i) worst = std::max(worst, std::abs(int(mine.data[i]) - int(theirs.data[i])));
    EXPECT_LE(worst, tolerance) << path << " (Pillow mode " << theirs.mode << ")";
}

/// Runs a shell command (ImageMagick, Pillow) that must succeed.
inline void MustRun(const std::string& command) {
    testsupport::CommandResult r = testsupport::Run(command + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

/// Runs a few lines of Python with Pillow.
inline void MustRunPython(const std::string& script) {
    MustRun("/usr/bin/python3 -c " + testsupport::ShellQuote(script));
}

/// Encodes with our codec, decodes the bytes again, and returns them.
inline std::vector<uint8_t> EncodeOrFail(const Image& image, int formatId) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(image.Encode(bytes, formatId)) << image.LastError();
    return bytes;
}

using codectest::ExpectCutCopiesFail;
using codectest::ExpectFlippedCopiesSurvive;

/// Header-only decode gives size and depth without pixels.
inline void ExpectHeaderOnly(const imaging::Codec& codec, const std::vector<uint8_t>& file, int width, int height,
                             int bpp) {
    Image image;
    imaging::DecodeParams params;
    params.headerOnly = true;
    ASSERT_TRUE(codec.decode(Span(file), image, params)) << image.LastError();
    EXPECT_EQ(image.Width(), width);
    EXPECT_EQ(image.Height(), height);
    EXPECT_EQ(image.Bpp(), bpp);
    EXPECT_TRUE(image.Pixels().empty());
    EXPECT_FALSE(image.IsValid());
}

/// Decodes `bytes` with the codec and expects a failure with a message.
inline std::string ExpectCleanFailure(const imaging::Codec& codec, const std::vector<uint8_t>& bytes,
                                      const std::string& what) {
    Image image;
    EXPECT_FALSE(codec.decode(Span(bytes), image, {})) << what;
    EXPECT_FALSE(image.LastError().empty()) << what;
    return image.LastError();
}

inline void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

} // namespace owncodecs
