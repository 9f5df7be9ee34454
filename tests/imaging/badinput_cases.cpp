// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged input that the per-format tests leave out: the size limits at their edges, files
// that are empty or lie about their format through their name, and TIFF tiles outside the
// file.
#include "codec_damage.h"
#include "support/testsupport.h"

#include "imaging/bytereader.h"
#include "imaging/codec.h"
#include "imaging/formattable.h"
#include "imaging/image.h"
#include "imaging/limits.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

using namespace testsupport;
using imaging::Image;

namespace {

void MustRun(const std::string& command) {
    CommandResult r = Run(command + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

} // namespace

// Width x height x bytes a pixel is judged before anything is allocated, and the arithmetic
// never wraps whatever the header claims.
TEST(BadInputLimits, ImageSizeEdgesAndOverflow) {
    struct Case {
        const char* what;
        int64_t width, height, bytesPerPixel;
        const char* reason; ///< part of the message, or nullptr when the size fits
    };
    const Case cases[] = {
        {"one pixel", 1, 1, 3, nullptr},
        {"a side at the limit", 1'000'000, 1, 3, nullptr},
        {"a side one past the limit", 1'000'001, 1, 1, "too large"},
        {"a height one past the limit", 1, 1'000'001, 1, "too large"},
        {"pixels a row under the limit", 1'000'000, 178, 4, nullptr},
        {"pixels a row over the limit", 1'000'000, 179, 1, "too large"},
        {"zero width", 0, 5, 1, "invalid"},
        {"zero height", 5, 0, 1, "invalid"},
        {"negative width", -1, 5, 1, "invalid"},
        {"most negative height", 5, INT64_MIN, 1, "invalid"},
        {"sides whose product overflows", INT64_MAX, INT64_MAX, 3, "too large"},
        {"32-bit sides", int64_t(1) << 32, int64_t(1) << 32, 4, "too large"},
        {"INT32_MAX sides", INT32_MAX, INT32_MAX, 3, "too large"},
    };
    for (const Case& c : cases) {
        std::string why = imaging::CheckImageSize(c.width, c.height, c.bytesPerPixel);
        if (!c.reason) {
            EXPECT_EQ(why, "") << c.what;
        } else {
            EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": \"" << why << "\"";
        }
    }

    {
        // Exactly at the pixel and buffer limits, and one past them (a lowered limit, so that
        // the products can land on it).
        const imaging::Limits saved = imaging::CurrentLimits();
        imaging::CurrentLimits().maxPixels = 600'000;
        const int64_t limit = imaging::CurrentLimits().maxPixels;
        EXPECT_EQ(imaging::CheckImageSize(limit, 1, 4), "");
        EXPECT_EQ(imaging::CheckImageSize(limit / 2, 2, 1), "");
        EXPECT_NE(imaging::CheckImageSize(limit + 1, 1, 1).find("more pixels"), std::string::npos);
        EXPECT_NE(imaging::CheckImageSize(limit / 2 + 1, 2, 1).find("more pixels"), std::string::npos);
        EXPECT_EQ(imaging::CheckImageSize(limit / 5 * 4, 1, 5), "") << "a buffer of exactly four bytes a pixel";
        EXPECT_NE(imaging::CheckImageSize(limit / 5 * 4 + 1, 1, 5).find("pixel buffer"), std::string::npos);
        imaging::CurrentLimits() = saved;
    }

    const uint64_t cap = imaging::CurrentLimits().maxAllocation;
    EXPECT_EQ(cap, uint64_t(256) << 20);
    EXPECT_EQ(imaging::CheckAllocation(cap), "");
    EXPECT_FALSE(imaging::CheckAllocation(cap + 1).empty());
    EXPECT_FALSE(imaging::CheckAllocation(UINT64_MAX).empty());

    // The pixel buffer itself is refused the same way, and nothing is left allocated.
    for (auto [w, h, bpp] : {std::tuple{1'000'001, 1, 8}, std::tuple{100'000, 100'000, 24},
                             std::tuple{INT_MAX, INT_MAX, 1}, std::tuple{-5, 10, 24}}) {
        Image image;
        EXPECT_FALSE(image.Create(w, h, bpp)) << w << " x " << h;
        EXPECT_FALSE(image.LastError().empty()) << w << " x " << h;
        EXPECT_TRUE(image.Pixels().empty()) << w << " x " << h;
    }
}

// An image above half the pixel limit loads, with a warning; a smaller one, or a failed load,
// carries none.
TEST(BadInputLimits, HalfThePixelLimitLoadsWithAWarning) {
    const imaging::Limits saved = imaging::CurrentLimits();
    imaging::CurrentLimits().maxPixels = 1000;
    TempDir dir;
    const struct {
        int w, h;
        bool warned;
    } cases[] = {{25, 20, false}, {25, 21, true}, {40, 25, true}};
    for (const auto& c : cases) {
        const std::string path = dir.File(std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
        MustRun("convert -size " + std::to_string(c.w) + "x" + std::to_string(c.h) + " xc:red " + ShellQuote(path));
        Image image;
        ASSERT_TRUE(image.Load(path)) << path << ": " << image.LastError();
        EXPECT_EQ(!image.Warning().empty(), c.warned) << path << ": " << image.Warning();
        if (c.warned) EXPECT_NE(image.Warning().find("very large"), std::string::npos);
        EXPECT_FALSE(image.Load(dir.File("missing.png")));
        EXPECT_EQ(image.Warning(), "") << "a failed load keeps no warning";
    }
    imaging::CurrentLimits() = saved;
}

// An empty file, a file of one byte and a missing file, under every name the program knows:
// a failure with a message, whatever codec the extension would pick.
TEST(BadInputFiles, EmptyOneByteAndMissingFilesFailWithAMessage) {
    TempDir dir;
    const char* extensions[] = {"bmp", "gif", "jpg", "png", "ico", "cur", "tif", "tga",
                                "pcx", "wbmp", "wmf", "emf", "jp2", "j2k", "pgx", "pnm",
                                "ppm", "ras", "psd", "pcd", "xyz"};
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> contents = {
        {"empty", {}}, {"zero byte", {0}}, {"B", {'B'}}, {"0x89", {0x89}}, {"0xFF", {0xFF}},
        {"P", {'P'}},  {"0x0A", {0x0A}},
    };
    for (const char* ext : extensions) {
        for (const auto& [what, bytes] : contents) {
            const std::string path = dir.File(std::string("f.") + ext);
            WriteBytes(path, bytes);
            for (int hint : {int(imaging::kFormatDetect), int(imaging::FormatFromPath(path))}) {
                Image image;
                EXPECT_FALSE(image.Load(path, hint)) << ext << " " << what;
                EXPECT_FALSE(image.LastError().empty()) << ext << " " << what;
                EXPECT_FALSE(image.IsValid()) << ext << " " << what;
            }
        }
        Image image;
        EXPECT_FALSE(image.Load(dir.File(std::string("missing.") + ext))) << ext;
        EXPECT_FALSE(image.LastError().empty()) << ext;
    }
}

// A file whose name says one format and whose bytes another is read as what it is, even
// when the name's format is tried first.
TEST(BadInputFiles, ContentWinsOverTheExtension) {
    TempDir dir;
    struct Case {
        const char* made;  ///< ImageMagick's output name (its format)
        const char* named; ///< the name it is then given
        int format;        ///< the format it must be read as
        double minPsnr;    ///< agreement with Pillow (infinity: identical)
    };
    const double exact = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"a.jpg", "jpeg-as.png", imaging::kFormatJpeg, 40},
        {"b.png", "png-as.jpg", imaging::kFormatPng, exact},
        {"c.gif", "gif-as.bmp", imaging::kFormatGif, exact},
        {"d.bmp", "bmp-as.gif", imaging::kFormatBmp, exact},
        {"e.tif", "tiff-as.jpg", imaging::kFormatTiff, exact},
        {"f.psd", "psd-as.tif", imaging::kFormatPsd, exact},
        {"g.tga", "tga-as.pcx", imaging::kFormatTga, exact},
        {"h.pcx", "pcx-as.tga", imaging::kFormatPcx, exact},
        {"i.png", "png-as.wmf", imaging::kFormatPng, exact},
        {"j.bmp", "bmp-as.ico", imaging::kFormatBmp, exact},
    };
    for (const Case& c : cases) {
        const std::string made = dir.File(c.made), named = dir.File(c.named);
        MustRun("convert rose: -colors 200 " + ShellQuote(made));
        MustRun("mv " + ShellQuote(made) + " " + ShellQuote(named));
        Image image;
        ASSERT_TRUE(image.Load(named, imaging::FormatFromPath(named))) << c.named << ": " << image.LastError();
        EXPECT_EQ(image.FormatId(), c.format) << c.named;
        RgbaPixels pillow = DecodeWithPillow(named);
        ASSERT_TRUE(pillow.Valid()) << c.named;
        EXPECT_GE(Psnr(ToRgba(image), pillow), c.minPsnr) << c.named;
    }
}

namespace {

/// An 8-bit gray tiled TIFF with one tile offset and one byte count (offset < 0: right after
/// the directory), followed by 256 bytes of value 90 when `withData`.
std::vector<uint8_t> TiledTiff(uint32_t width, uint32_t height, uint32_t tileSide, int64_t offset,
                               uint32_t byteCount, bool withData) {
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    struct Entry {
        uint16_t tag, type;
        uint32_t value;
    };
    const size_t dirSize = 2 + 10 * 12 + 4;
    const uint32_t dataAt = uint32_t(8 + dirSize);
    const Entry entries[] = {
        {256, 4, width},    {257, 4, height},   {258, 3, 8},
        {259, 3, 1},        {262, 3, 1},        {277, 3, 1},
        {322, 4, tileSide}, {323, 4, tileSide}, {324, 4, offset < 0 ? dataAt : uint32_t(offset)},
        {325, 4, byteCount},
    };
    imaging::PutU16LE(f, 10);
    for (const Entry& e : entries) {
        imaging::PutU16LE(f, e.tag);
        imaging::PutU16LE(f, e.type);
        // one value each, also for the tile offsets and counts of a picture of more tiles
        imaging::PutU32LE(f, 1);
        if (e.type == 3) {
            imaging::PutU16LE(f, e.value);
            imaging::PutU16LE(f, 0);
        } else {
            imaging::PutU32LE(f, e.value);
        }
    }
    imaging::PutU32LE(f, 0);
    if (withData) f.resize(f.size() + 256, 90);
    return f;
}

} // namespace

// Tile offsets or byte counts that point outside the file, and tiles whose buffer would pass
// the allocation cap, end in a failure with a message; the sound file next to them reads.
TEST(BadInputTiff, TilesOutsideTheFileFailCleanly) {
    codectest::LimitsGuard guard;
    {
        Image image;
        ASSERT_TRUE(codectest::DecodeWith(imaging::kTiffCodec, TiledTiff(16, 16, 16, -1, 256, true), image))
            << image.LastError();
        EXPECT_EQ(image.Width(), 16);
        EXPECT_EQ(image.Row(15)[15], 90);
        TempDir dir;
        WriteBytes(dir.File("tiled.tif"), TiledTiff(16, 16, 16, -1, 256, true));
        RgbaPixels pillow = DecodeWithPillow(dir.File("tiled.tif"));
        ASSERT_TRUE(pillow.Valid());
        EXPECT_EQ(CountDifferentPixels(ToRgba(image), pillow), 0u);
    }
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"tile offset past the end", TiledTiff(16, 16, 16, 1 << 30, 256, true)},
        {"tile offset at the end", TiledTiff(16, 16, 16, 8 + 2 + 120 + 4 + 256, 256, true)},
        {"tile data missing", TiledTiff(16, 16, 16, -1, 256, false)},
        {"tile offset and count wrap around", TiledTiff(16, 16, 16, 0xFFFFFF00u, 0x200, true)},
        {"fewer tile offsets than tiles", TiledTiff(64, 64, 16, -1, 256, true)},
        {"tile side not a multiple of 16", TiledTiff(16, 16, 17, -1, 256, true)},
        {"a tile far larger than the picture", TiledTiff(16, 16, 1u << 20, -1, 256, true)},
    };
    for (const Case& c : cases) {
        Image image;
        EXPECT_FALSE(codectest::DecodeWith(imaging::kTiffCodec, c.bytes, image)) << c.what;
        EXPECT_FALSE(image.LastError().empty()) << c.what;
    }
    // One tile above the per-allocation cap is refused before libtiff buffers it.
    imaging::CurrentLimits().maxAllocation = 128;
    Image capped;
    EXPECT_FALSE(codectest::DecodeWith(imaging::kTiffCodec, TiledTiff(16, 16, 16, -1, 256, true), capped));
    EXPECT_FALSE(capped.LastError().empty());
}
