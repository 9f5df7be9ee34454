// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged JPEG files as cameras and editors leave them: they decode with a warning beside the
// file, to the same pixels as ImageMagick and Pillow show; files with nothing to show, and
// floods of warnings, still fail. Also where the JPEG data may start in a file.
#include "codec_damage.h"
#include "support/testsupport.h"

#include "imaging/codec.h"
#include "imaging/image.h"
#include "imaging/limits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace testsupport;
using codectest::LimitsGuard;
using imaging::Image;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes EncodeJpeg(int width, int height, int option) {
    Image photo;
    MakePhoto(photo, width, height);
    imaging::EncodeParams params;
    params.codec.jpegQuality = 90;
    params.codec.jpegFlags = option;
    Bytes out;
    EXPECT_TRUE(imaging::kJpegCodec.encode(photo, out, params)) << photo.LastError();
    return out;
}

// Offset of the first marker `code` (0xFFxx) at or after `from`, or 0.
size_t FindMarker(const Bytes& file, uint8_t code, size_t from = 2) {
    for (size_t i = from; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == code) return i;
    return 0;
}

Bytes InsertAt(Bytes file, size_t at, const Bytes& what) {
    file.insert(file.begin() + std::ptrdiff_t(at), what.begin(), what.end());
    return file;
}

Bytes Keep(const Bytes& file, size_t n) {
    return Bytes(file.begin(), file.begin() + std::ptrdiff_t(n));
}

// End of the first scan header: where the entropy-coded data begins.
size_t ScanDataStart(const Bytes& file) {
    size_t sos = FindMarker(file, 0xDA);
    return sos + 2 + ((size_t(file[sos + 2]) << 8) | file[sos + 3]);
}

} // namespace

// Each kind of damage real files carry decodes, says what it found, and shows the pixels the
// two independent decoders show (both over libjpeg, which fills a cut-off end grey).
TEST(JpegDamage, DamagedFilesDecodeWithAWarningToThePeersPixels) {
    TempDir dir;
    const Bytes baseline = EncodeJpeg(96, 72, 0);
    const Bytes progressive = EncodeJpeg(96, 72, 16);
    const size_t dqt = FindMarker(baseline, 0xDB);
    ASSERT_GT(dqt, 0u);
    const Bytes adobeCutShort = {
        0xFF, 0xEE, 0x00, 0x09, 'A',  'd',  'o',  'b',
        'e',  0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x01}; // says 9 bytes, carries 14
    // Stuffed FF 00 pairs are all one-bits, a code no Huffman table holds.
    Bytes scanGarbage = baseline;
    for (size_t i = ScanDataStart(baseline) + 200; i < ScanDataStart(baseline) + 260; i += 2)
        scanGarbage[i] = 0xFF, scanGarbage[i + 1] = 0x00;

    // Cut inside the tables of a later scan, ImageMagick gives up and Pillow shows black:
    // libjpeg reads the end marker it is handed as table data. We end the data at that
    // table's marker, and both peers show that file as we show this one.
    const size_t laterTable = FindMarker(progressive, 0xC4, ScanDataStart(progressive));
    ASSERT_GT(laterTable, 0u);

    struct Case {
        const char* name;
        Bytes file;
        const char* warning; ///< part of the warning
        Bytes truth = {};    ///< the file the peers decode for the expected pixels, if not `file`
    };
    const Case cases[] = {
        {"extraneous bytes before a marker", InsertAt(baseline, dqt, {0x12, 0x34, 0x56}),
         "3 extraneous bytes before marker 0xdb"},
        {"stray FF 00 in the header", InsertAt(baseline, dqt, {0xFF, 0x00}),
         "2 extraneous bytes before marker 0xdb"},
        {"APP14 segment cut short", InsertAt(baseline, dqt, adobeCutShort),
         "5 extraneous bytes before marker 0xdb"},
        {"baseline data ends early", Keep(baseline, baseline.size() * 2 / 3), "cut short"},
        {"progressive data ends early", Keep(progressive, progressive.size() * 2 / 3), "cut short"},
        {"progressive data ends in a later scan's table", Keep(progressive, laterTable + 9),
         "cut short after its last complete scan", Keep(progressive, laterTable)},
        {"no end marker", Keep(baseline, baseline.size() - 2), "without its end marker"},
        {"garbage in the scan data", scanGarbage,
         "damaged JPEG data, decoded anyway: bad Huffman code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File("damaged.jpg");
        WriteBytes(path, c.file);
        Image image;
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        EXPECT_EQ(image.FormatId(), imaging::kFormatJpeg);
        EXPECT_NE(image.Warning().find(c.warning), std::string::npos) << image.Warning();
        const std::string truth = dir.File("truth.jpg");
        WriteBytes(truth, c.truth.empty() ? c.file : c.truth);
        RgbaPixels magick = DecodeWithImageMagick(truth);
        ASSERT_TRUE(magick.Valid());
        EXPECT_EQ(CountDifferentPixels(ToRgba(image), magick), 0u);
        RgbaPixels pillow = DecodeTruncatedWithPillow(truth);
        ASSERT_TRUE(pillow.Valid());
        EXPECT_EQ(CountDifferentPixels(ToRgba(image), pillow), 0u);
    }

    // The cut really is shown grey: the last rows of the baseline cut are flat mid-grey.
    Image cut;
    ASSERT_TRUE(cut.Decode(Keep(baseline, baseline.size() / 2)));
    for (int x = 0; x < cut.Width(); x += 7)
        EXPECT_EQ(cut.GetPixelColor(x, 0), (imaging::Rgba{128, 128, 128, 255})) << x;
}

// Damage that leaves nothing to show fails as it always did, quickly and with a reason.
TEST(JpegDamage, FilesWithNothingToShowFail) {
    const Bytes file = EncodeJpeg(96, 72, 0);
    const size_t data = ScanDataStart(file);
    struct Case {
        const char* name;
        Bytes file;
        const char* reason;
    };
    const Case cases[] = {
        {"cut in the quantisation tables", Keep(file, FindMarker(file, 0xDB) + 20), "truncated"},
        {"cut in the frame header", Keep(file, FindMarker(file, 0xC0) + 6), "truncated"},
        {"cut in the scan header", Keep(file, data - 3), "truncated"},
        {"cut right after the scan header", Keep(file, data), "truncated"},
        {"cut inside the first row of blocks", Keep(file, data + 20), "truncated"},
        {"no frame before the scan",
         [&] {
             Bytes f = file;
             f[FindMarker(f, 0xC0) + 1] = 0xEC; // the frame header becomes an APP12 segment
             return f;
         }(),
         "SOS before SOF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        EXPECT_FALSE(codectest::DecodeWith(imaging::kJpegCodec, c.file, image));
        EXPECT_NE(image.LastError().find(c.reason), std::string::npos) << image.LastError();
        EXPECT_FALSE(image.LastError().empty());
        EXPECT_TRUE(image.Warning().empty());
    }
}

// Over 1000 warnings in one file end the load; 1000 do not. Each junk byte before a marker is
// one warning.
TEST(JpegDamage, AFloodOfWarningsEndsTheLoad) {
    const Bytes file = EncodeJpeg(32, 24, 0);
    const size_t dqt = FindMarker(file, 0xDB);
    auto withJunkSegments = [&](int n) {
        Bytes junk;
        for (int i = 0; i < n; ++i)
            junk.insert(junk.end(), {0x00, 0xFF, 0xFE, 0x00, 0x02}); // junk, empty comment
        return InsertAt(file, dqt, junk);
    };
    Image image;
    ASSERT_TRUE(image.Decode(withJunkSegments(1000))) << image.LastError();
    EXPECT_NE(image.Warning().find("(1000 warnings)"), std::string::npos) << image.Warning();
    EXPECT_FALSE(image.Decode(withJunkSegments(1001)));
    EXPECT_NE(image.LastError().find("corrupt JPEG data (more than 1000 warnings"),
              std::string::npos)
        << image.LastError();

    // The limit is one of the kit's limits.
    LimitsGuard guard;
    imaging::CurrentLimits().maxJpegWarnings = 10;
    EXPECT_TRUE(image.Decode(withJunkSegments(10)));
    EXPECT_FALSE(image.Decode(withJunkSegments(11)));
}

// The warnings are counted against the picture's size once its frame header is read: each
// row of 8 x 8 blocks may raise one for every 16 blocks across it. A damaged photo of 2048 x
// 1536 (49152 blocks) decodes with 2000 warnings, as ImageMagick and Pillow show it, and a flood
// beyond its 3072 still ends the load; below that size the allowance stays 1000 (above).
TEST(JpegDamage, WarningsAreCountedAgainstThePicturesSize) {
    TempDir dir;
    const Bytes file = EncodeJpeg(2048, 1536, 0);
    const size_t dht = FindMarker(file, 0xC4);
    ASSERT_GT(dht, FindMarker(file, 0xC0)) << "the tables follow the frame header";
    auto withJunk = [&](int n) {
        Bytes junk;
        for (int i = 0; i < n; ++i)
            junk.insert(junk.end(), {0x00, 0xFF, 0xFE, 0x00, 0x02});
        return InsertAt(file, dht, junk);
    };
    const Bytes damaged = withJunk(2000);
    Image image;
    ASSERT_TRUE(image.Decode(damaged)) << image.LastError();
    EXPECT_NE(image.Warning().find("(2000 warnings)"), std::string::npos) << image.Warning();
    const std::string path = dir.File("damaged.jpg");
    WriteBytes(path, damaged);
    const RgbaPixels ours = ToRgba(image);
    EXPECT_EQ(CountDifferentPixels(ours, DecodeWithImageMagick(path)), 0u);
    EXPECT_EQ(CountDifferentPixels(ours, DecodeWithPillow(path)), 0u);

    ASSERT_TRUE(image.Decode(withJunk(3072))) << image.LastError();
    EXPECT_FALSE(image.Decode(withJunk(3073)));
    EXPECT_NE(image.LastError().find("corrupt JPEG data (more than 3072 warnings"), std::string::npos)
        << image.LastError();
    // Junk before the frame header counts against the allowance of any picture.
    EXPECT_FALSE(image.Decode(InsertAt(file, FindMarker(file, 0xDB), [] {
        Bytes junk;
        for (int i = 0; i < 1001; ++i)
            junk.insert(junk.end(), {0x00, 0xFF, 0xFE, 0x00, 0x02});
        return junk;
    }())));
}

// A file with junk in front of its start-of-image marker: libjpeg refuses it, and so do
// ImageMagick and Pillow. When a sound JPEG header starts within the first 4 KiB and no other
// format claims the file, we decode from there and say so; the pixels are those of the file
// without the junk.
TEST(JpegDamage, JunkBeforeTheStartIsSkippedWhenASoundHeaderFollows) {
    TempDir dir;
    const Bytes file = EncodeJpeg(64, 48, 0);
    const std::string clean = dir.File("clean.jpg");
    WriteBytes(clean, file);
    RgbaPixels truth = DecodeWithImageMagick(clean);
    ASSERT_TRUE(truth.Valid());

    Bytes junk;
    for (int i = 0; i < 300; ++i)
        junk.push_back(uint8_t(i * 7 % 251)); // no FF D8 FF in it
    Bytes prefixed = InsertAt(file, 0, junk);
    const std::string path = dir.File("prefixed.jpg");
    WriteBytes(path, prefixed);
    Image image;
    ASSERT_TRUE(image.Load(path)) << image.LastError();
    EXPECT_EQ(image.FormatId(), imaging::kFormatJpeg);
    EXPECT_NE(image.Warning().find("300 bytes before the start of the JPEG data skipped"),
              std::string::npos)
        << image.Warning();
    EXPECT_EQ(CountDifferentPixels(ToRgba(image), truth), 0u);

    // What is not taken for JPEG.
    auto sniff = [](const Bytes& b) { return imaging::kJpegCodec.sniff({b.data(), b.size()}); };
    EXPECT_TRUE(sniff(prefixed));
    EXPECT_FALSE(sniff(InsertAt(file, 0, Bytes(4096, 0x20)))) << "start past the first 4 KiB";
    EXPECT_TRUE(sniff(InsertAt(file, 0, Bytes(4095, 0x20))));
    Bytes tiffMagic = InsertAt(file, 0, {'I', 'I', 42, 0, 8, 0, 0, 0});
    EXPECT_FALSE(sniff(tiffMagic)) << "a TIFF file carrying a JPEG stays TIFF";
    Bytes brokenChain = prefixed;
    brokenChain[300 + FindMarker(file, 0xDB) + 2] =
        0x00; // the first table's length becomes nonsense
    brokenChain[300 + FindMarker(file, 0xDB) + 3] = 0x01;
    EXPECT_FALSE(sniff(brokenChain)) << "the header chain must be sound";
    // Random bytes with the start-of-image bytes planted in them are not JPEG.
    uint32_t state = 99;
    for (int round = 0; round < 200; ++round) {
        Bytes noise(3000);
        for (uint8_t& b : noise)
            b = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
        size_t at = 1 + state % 2900;
        noise[at] = 0xFF, noise[at + 1] = 0xD8, noise[at + 2] = 0xFF, noise[at + 3] = 0xE0;
        EXPECT_FALSE(sniff(noise)) << "round " << round;
        Image none;
        EXPECT_FALSE(none.Decode(noise)) << "round " << round;
    }
}

// The warning travels with the image next to the kit's own size warning; a clean reload
// clears it.
TEST(JpegDamage, WarningsJoinAndClearOnTheNextLoad) {
    LimitsGuard guard;
    const Bytes file = EncodeJpeg(80, 60, 0);
    const Bytes cut = Keep(file, file.size() * 3 / 4);
    imaging::CurrentLimits().maxPixels = 80 * 60 + 10; // above half the limit: "very large"
    Image image;
    ASSERT_TRUE(image.Decode(cut)) << image.LastError();
    EXPECT_NE(image.Warning().find("very large image"), std::string::npos) << image.Warning();
    EXPECT_NE(image.Warning().find("; JPEG data cut short"), std::string::npos) << image.Warning();
    imaging::CurrentLimits() = guard.saved;
    ASSERT_TRUE(image.Decode(file));
    EXPECT_EQ(image.Warning(), "");
    image.AddWarning("one");
    image.AddWarning("two");
    image.AddWarning("one");
    EXPECT_EQ(image.Warning(), "one; two");
}
