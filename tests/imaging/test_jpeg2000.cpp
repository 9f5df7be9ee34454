// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG-2000: lossless JP2 files and J2K code streams made by opj_compress decode to exactly
// the source picture; mismatched components, huge sizes and damaged files fail cleanly.
#include "codec_damage.h"
#include "imaging/image.h"
#include "imaging/limits.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace testsupport;
using imaging::Image;

namespace {

// Pictures are made on the spot by the external tools convert and opj_compress, so both must be on
// the path, and are then read back through imaging::Image. The fixture's helper leaves a PNG and
// its compressed twin in a temporary folder that belongs to the running test. From there a test
// compares decoded pixels with the PNG, or overwrites bytes of the code stream header in memory
// and expects a refusal whose message names the reason. Header-only loading is checked beside full
// decoding, because some limits hold in both modes and the pixel size limit does not.
class Jpeg2000 : public ::testing::Test {
  protected:
    /// A PNG made by ImageMagick from `magickArgs`, then compressed losslessly to `name` with
    /// `levels` wavelet resolutions (small pictures allow only a few). The PNG is stripped of
    /// its gamma chunk, which opj_compress would otherwise apply to the samples.
    std::string Make(const std::string& magickArgs, const std::string& name,
                     std::string* pngOut = nullptr, int levels = 6) {
        // The suffix is appended, not swapped, so rgb.jp2 and rgb.j2k keep separate PNGs. The
        // 16-bit test builds the name g16.j2k.png by hand and depends on this.
        std::string png = dir_.File(name + ".png");
        std::string out = dir_.File(name);
        // The arguments go to the shell unquoted so that one string can carry several options.
        // ASSERT macros cannot be used in a function that returns a value, so after a failure the
        // path is still returned and callers must check what they read.
        EXPECT_EQ(testsupport::Run("convert " + magickArgs + " -strip " + ShellQuote(png)).exitCode,
                  0);
        // The extension of the output name decides between a JP2 container and a bare code stream.
        EXPECT_EQ(testsupport::Run("opj_compress -i " + ShellQuote(png) + " -o " + ShellQuote(out) +
                                   " -n " + std::to_string(levels) + " >/dev/null 2>&1")
                      .exitCode,
                  0)
            << "opj_compress failed for " << name;
        if (pngOut) *pngOut = png;
        return out;
    }
    TempDir dir_;
};

TEST_F(Jpeg2000, LosslessFilesDecodeToTheSourcePixels) {
    const struct {
        const char* name;
        const char* magick;
        int bpp;
        bool alpha;
        int format;
        // Six resolutions halve the picture five times, a factor of 32. The 30 rows of rgba.jp2
        // are too few for that, and a single pixel cannot be halved at all, hence 4 and 1.
        int levels = 6;
    } cases[] = {
        {"rgb.jp2", "-size 97x61 -seed 3 plasma:fractal -depth 8", 24, false, imaging::kFormatJp2},
        {"rgb.j2k", "-size 97x61 -seed 3 plasma:fractal -depth 8", 24, false, imaging::kFormatJpc},
        {"gray.jp2", "-size 50x70 -seed 4 plasma:fractal -colorspace gray -depth 8", 8, false,
         imaging::kFormatJp2},
        {"gray.j2k", "-size 50x70 -seed 4 plasma:fractal -colorspace gray -depth 8", 8, false,
         imaging::kFormatJpc},
        {"rgba.jp2",
         "-size 40x30 -seed 5 plasma:fractal -alpha set -channel A -fx i/w +channel -depth 8", 24,
         true, imaging::kFormatJp2, 4},
        {"one.j2k", "-size 1x1 xc:orange -depth 8", 24, false, imaging::kFormatJpc, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string png;
        std::string file = Make(c.magick, c.name, &png, c.levels);
        // The reference comes from the PNG, so no JPEG 2000 decoder has a part in the expected
        // pixels.
        RgbaPixels expected = DecodeWithPillow(png);
        ASSERT_TRUE(expected.Valid());

        Image image;
        ASSERT_TRUE(image.Load(file)) << image.LastError();
        EXPECT_EQ(image.FormatId(), c.format);
        // Alpha is not counted in the depth: the RGBA case expects 24 here and reports its alpha
        // through HasAlpha.
        EXPECT_EQ(image.Bpp(), c.bpp);
        EXPECT_EQ(image.HasAlpha(), c.alpha);
        if (c.bpp == 8) {
            EXPECT_TRUE(image.IsGrayScale());
        }
        EXPECT_EQ(CountDifferentPixels(ToRgba(image), expected), 0u);

        Image header;
        header.SetHeaderOnly(true);
        ASSERT_TRUE(header.Load(file)) << header.LastError();
        EXPECT_EQ(header.Width(), expected.width);
        EXPECT_EQ(header.Height(), expected.height);
        EXPECT_EQ(header.Bpp(), c.bpp);
        EXPECT_TRUE(header.Pixels().empty());
    }
}

TEST_F(Jpeg2000, SixteenBitSamplesScaleToEightBits) {
    // Rotation turns the 16x64 gradient into 64 columns by 16 rows, so the grey level changes
    // along x. The define keeps the PNG at 16 bits per sample.
    std::string file =
        Make("-size 16x64 gradient:black-white -rotate 90 -colorspace gray -depth 16 "
             "-define png:bit-depth=16",
             "g16.j2k", nullptr, 3);
    std::string raw = dir_.File("g16.raw");
    ASSERT_EQ(testsupport::Run("convert " + ShellQuote(dir_.File("g16.j2k.png")) +
                               " -depth 16 -endian MSB gray:" + ShellQuote(raw))
                  .exitCode,
              0);
    std::vector<uint8_t> samples = ReadBytes(raw);
    // Two bytes per sample give 2048 bytes; the indexing below relies on it.
    ASSERT_EQ(samples.size(), size_t(64 * 16 * 2));
    Image image;
    ASSERT_TRUE(image.Load(file)) << image.LastError();
    ASSERT_EQ(image.Bpp(), 8);
    int worst = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) {
            size_t i = size_t(y * 64 + x) * 2;
            int v16 = (samples[i] << 8) | samples[i + 1]; // asked for big-endian above
            // Adding half the divisor rounds to nearest: 32768 * 255 + 32767 = 8388607, and
            // dividing by 65535 gives 128.
            int expected = (v16 * 255 + 32767) / 65535;
            worst = std::max(worst, std::abs(int(image.Row(y)[x]) - expected));
        }
    // One step of slack admits a decoder that just drops the low byte: sample 250 becomes 0 that
    // way, while the formula above gives 1.
    EXPECT_LE(worst, 1);
}

TEST_F(Jpeg2000, ComponentsOfDifferentSizesAreRefused) {
    // A 4:2:0 code stream from raw planes: the chroma planes are a quarter of the luma.
    std::vector<uint8_t> raw(16 * 16 + 2 * 8 * 8);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = uint8_t(i * 7);
    std::string in = dir_.File("planes.raw"), out = dir_.File("sub.j2k");
    WriteBytes(in, raw);
    // Raw input has no header, so -F supplies width, height, component count, bit depth, unsigned
    // samples and the subsampling of the three planes.
    ASSERT_EQ(testsupport::Run("opj_compress -i " + ShellQuote(in) + " -o " + ShellQuote(out) +
                               " -n 3 -F 16,16,3,8,u@1x1:2x2:2x2 >/dev/null 2>&1")
                  .exitCode,
              0);
    Image image;
    EXPECT_FALSE(image.Load(out));
    EXPECT_NE(image.LastError().find("components"), std::string::npos) << image.LastError();
}

TEST_F(Jpeg2000, ComponentsOfDifferentPrecisionSignOrSamplingAreRefused) {
    // The .j2k name matters: a bare code stream starts with its markers, so the fixed offsets
    // hold, whereas a JP2 file puts boxes in front.
    std::vector<uint8_t> bytes =
        ReadBytes(Make("-size 16x16 gradient:red-blue -depth 8", "rgb.j2k", nullptr, 3));
    // SIZ: Csiz at 40, then per component Ssiz (precision - 1, top bit the sign), XRsiz, YRsiz.
    ASSERT_GT(bytes.size(), 51u);
    ASSERT_EQ(bytes[3], 0x51);
    // Three components put their three-byte records at 42, 45 and 48. Writing 11 at 45 therefore
    // declares 12 bits, and 0x87 at 48 declares 8 bits signed.
    ASSERT_EQ(bytes[41], 3);
    // The unpatched stream has to decode, otherwise the refusals below would prove nothing about
    // the patches.
    Image sound;
    ASSERT_TRUE(sound.Decode(bytes)) << sound.LastError();
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, uint8_t>> patches;
        const char* reason;
    };
    // In the last case the components agree with one another, so comparing them finds no mismatch;
    // it expects a different message from the two sampling cases.
    const Case cases[] = {
        {"second component of 12 bits", {{45, 11}}, "precision"},
        {"third component of 4 bits", {{48, 3}}, "precision"},
        {"third component signed", {{48, 0x87}}, "precision"},
        {"second component subsampled across", {{46, 2}}, "sampling"},
        {"third component subsampled down", {{50, 2}}, "sampling"},
        {"every component subsampled alike", {{43, 2}, {46, 2}, {49, 2}}, "subsampled"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> patched = bytes;
        for (auto [at, value] : c.patches)
            patched[at] = value;
        for (int headerOnly : {0, 1}) {
            Image image;
            image.SetHeaderOnly(headerOnly);
            EXPECT_FALSE(image.Decode(patched)) << c.what;
            EXPECT_NE(image.LastError().find(c.reason), std::string::npos)
                << c.what << ": " << image.LastError();
            EXPECT_TRUE(image.Pixels().empty()) << c.what;
        }
    }
}

TEST_F(Jpeg2000, HugeSizeInATinyFileFailsBeforeDecoding) {
    std::vector<uint8_t> bytes =
        ReadBytes(Make("-size 16x16 xc:gray -depth 8", "small.j2k", nullptr, 3));
    ASSERT_GT(bytes.size(), 40u);
    // SIZ: FF4F FF51 Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz, sizes big-endian.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            bytes[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
    };
    put32(8, 60000);
    put32(12, 60000);
    // The tile grows with the picture to keep the grid at one tile. With 16x16 tiles there would
    // be 3750 * 3750 of them, and the refusal could come from the tile count instead of the size.
    put32(24, 60000);
    put32(28, 60000);
    Image image;
    EXPECT_FALSE(image.Decode(bytes));
    EXPECT_NE(image.LastError().find("too large"), std::string::npos) << image.LastError();

    // Reading the header alone allocates no such picture, so the same bytes succeed here and
    // report the patched width.
    Image header;
    header.SetHeaderOnly(true);
    ASSERT_TRUE(header.Decode(bytes)) << header.LastError();
    EXPECT_EQ(header.Width(), 60000);
}

TEST_F(Jpeg2000, TinyTilesOnAHugeGridFailBeforeTheHeaderIsRead) {
    // 4000 x 4000 in 16 x 16 tiles: 62500 tiles, whose coding parameters alone would take
    // hundreds of megabytes inside the library. Refused from the SIZ marker, also header-only.
    std::vector<uint8_t> bytes =
        ReadBytes(Make("-size 16x16 xc:gray -depth 8", "tiles.j2k", nullptr, 3));
    ASSERT_GT(bytes.size(), 40u);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            bytes[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
    };
    put32(8, 4000);
    put32(12, 4000);
    put32(24, 16);
    put32(28, 16);
    // Unlike the oversized picture above, this one must be refused in header-only mode too.
    for (int headerOnly : {0, 1}) {
        Image image;
        image.SetHeaderOnly(headerOnly);
        EXPECT_FALSE(image.Decode(bytes));
        EXPECT_NE(image.LastError().find("tiles"), std::string::npos) << image.LastError();
    }
}

TEST_F(Jpeg2000, TruncatedAndCorruptedFilesFailCleanlyOrDecode) {
    for (const char* name : {"damage.jp2", "damage.j2k"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> good =
            ReadBytes(Make("-size 48x40 -seed 9 plasma:fractal -depth 8", name));
        // Make merely records a tool failure and carries on, so a missing or stunted file is
        // stopped here before the damage helpers use it.
        ASSERT_GT(good.size(), 200u);
        Image image;
        ASSERT_TRUE(image.Decode(good)) << image.LastError();
        // The helpers take a codec directly, so it has to match the container that the extension
        // selected.
        const imaging::Codec& codec = std::string(name).ends_with(".jp2") ? imaging::kJp2Codec : imaging::kJpcCodec;
        codectest::ExpectCutCopiesFail(codec, good);
        codectest::ExpectFlippedCopiesSurvive(codec, good);
    }
}

} // namespace
