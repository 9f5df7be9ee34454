// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG codec: round trips checked by Pillow and ImageMagick, scaled decoding, colour spaces,
// density and EXIF, the scan and memory limits, and damaged files.
#include "codec_damage.h"
#include "support/testsupport.h"

#include "imaging/codec.h"
#include "imaging/image.h"
#include "imaging/limits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// libjpeg itself writes the many-scan fixture; our encoder has no custom scan scripts.
#include <jpeglib.h>

using namespace testsupport;
using codectest::LimitsGuard;
using imaging::Image;

namespace {

// Encodes straight through the JPEG codec's table entry rather than Image::Save, so tests can set
// quality and flags directly. The check is EXPECT_TRUE because a function that returns a value
// cannot use ASSERT_TRUE; after a failed encode the test is marked failed but still goes on with
// whatever bytes are in the result.
std::vector<uint8_t> EncodeJpeg(const Image& image, int option = 0, int quality = 90) {
    imaging::EncodeParams params;
    params.codec.jpegQuality = quality;
    params.codec.jpegFlags = option;
    std::vector<uint8_t> out;
    EXPECT_TRUE(imaging::kJpegCodec.encode(image, out, params)) << image.LastError();
    return out;
}

// The expression is pasted into a one-line Python program as code, where it can use `im`, while
// the path travels separately as sys.argv[1]. The exit code is not looked at: stderr is merged
// into the output, so a Python error comes back as text that fails the caller's comparison and
// shows the reason.
std::string PillowInfo(const std::string& path, const std::string& expression) {
    return testsupport::Run(
               "/usr/bin/python3 -c " +
               ShellQuote(
                   "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nprint(" +
                   expression + ")") +
               " " + ShellQuote(path) + " 2>&1")
        .output;
}

// Python's print ends its output with a newline, so PillowInfo's answers go through here before
// they are compared with exact strings. Leading blanks stay.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// A progressive JPEG whose scans each carry one AC coefficient of one component.
std::vector<uint8_t> WriteOneCoefficientScans(const Image& photo, int& scans) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error manager must be in place before jpeg_create_compress, which may already report
    // through it. The standard one prints the message and exits the process, so a libjpeg error
    // here ends the whole test program instead of failing one test.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates and grows the memory itself and leaves it to the
    // caller to free. The pointer and size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(photo.Width());
    c.image_height = JDIMENSION(photo.Height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Needs in_color_space to be set already, and clears any scan script, so scan_info has to be
    // assigned after this call.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    std::vector<jpeg_scan_info> script;
    // The DC coefficients of all three components share the first scan. AC scans of a progressive
    // file may hold one component only, hence 63 scans for each of the three: 1 + 3 * 63 = 190
    // scans in all.
    script.push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int comp = 0; comp < 3; ++comp)
        for (int k = 1; k < 64; ++k)
            script.push_back(jpeg_scan_info{1, {comp, 0, 0, 0}, k, k, 0, 0});
    // Taken only once the script is complete, since another push_back could move the vector's
    // storage. libjpeg keeps the pointer, so the vector has to live until compression ends. The
    // partial coefficient ranges in the script are what make libjpeg write a progressive file.
    c.scan_info = script.data();
    c.num_scans = int(script.size());
    scans = c.num_scans;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg's row type is not const, although the compressor only reads the row.
        // jpeg_write_scanlines advances next_scanline, which ends the loop.
        JSAMPROW row = const_cast<JSAMPROW>(photo.Row(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // jpeg_destroy_compress does not release the memory destination's buffer, so the bytes are
    // copied out first and the buffer is then freed by hand.
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Offset of the first marker `code` (0xFFxx) after SOI, or 0.
size_t FindMarker(const std::vector<uint8_t>& file, uint8_t code) {
    // The search starts behind the two SOI bytes, so offset 0 can never be a hit and is free to
    // mean "not found". Entropy-coded data cannot give a false hit, because JPEG follows each 0xFF
    // data byte there with a zero.
    for (size_t i = 2; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == code) return i;
    return 0;
}

} // namespace

TEST(JpegCodec, Quality90RoundTripIsCloseInOurDecoderAndPillow) {
    TempDir dir;
    Image photo;
    MakePhoto(photo, 320, 240);
    std::vector<uint8_t> bytes = EncodeJpeg(photo, 0, 90);
    std::string path = dir.File("photo.jpg");
    WriteBytes(path, bytes);

    Image back;
    ASSERT_TRUE(back.Decode(bytes)) << back.LastError();
    EXPECT_EQ(back.FormatId(), imaging::kFormatJpeg);
    EXPECT_EQ(back.Bpp(), 24);
    EXPECT_GT(Psnr(ToRgba(photo), ToRgba(back)), 35.0);

    RgbaPixels pillow = DecodeWithPillow(path);
    ASSERT_TRUE(pillow.Valid());
    EXPECT_EQ(pillow.mode, "RGB");
    EXPECT_GT(Psnr(ToRgba(photo), pillow), 35.0);
    // Both pictures come from the same bytes, so the encoder's loss cancels out and the bound can
    // be much stricter than the 35 dB against the original.
    EXPECT_GT(Psnr(ToRgba(back), pillow), 45.0) << "two decoders of one file disagree";
}

TEST(JpegCodec, OptionSelectsBaselineOptimisedOrProgressive) {
    TempDir dir;
    Image photo;
    MakePhoto(photo, 256, 192);
    std::vector<uint8_t> baseline = EncodeJpeg(photo, 0);
    struct Case {
        int option;
        bool progressive;
        const char* interlace;
    };
    for (Case c : {Case{0, false, "None"}, Case{8, false, "None"}, Case{16, true, "JPEG"}}) {
        SCOPED_TRACE("option " + std::to_string(c.option));
        std::vector<uint8_t> bytes = EncodeJpeg(photo, c.option);
        std::string path = dir.File("o" + std::to_string(c.option) + ".jpg");
        WriteBytes(path, bytes);
        // Pillow sets the 'progressive' key only for progressive files; int(bool(...)) turns a
        // missing key into a plain 0.
        EXPECT_EQ(Trim(PillowInfo(path, "int(bool(im.info.get('progressive')))")),
                  c.progressive ? "1" : "0");
        EXPECT_NE(testsupport::Run("identify -verbose " + ShellQuote(path))
                      .output.find(std::string("Interlace: ") + c.interlace),
                  std::string::npos);
        // If the expected frame marker is missing, FindMarker gives 0 and this reads bytes[1], the
        // 0xD8 of SOI, which matches neither value, so the check fails without reading out of
        // range.
        EXPECT_EQ(bytes[FindMarker(bytes, c.progressive ? 0xC2 : 0xC0) + 1],
                  c.progressive ? 0xC2 : 0xC0);
        Image back;
        ASSERT_TRUE(back.Decode(bytes)) << back.LastError();
        EXPECT_GT(Psnr(ToRgba(photo), ToRgba(back)), 35.0);
        if (c.option == 8) {
            // Optimised tables code the same coefficients in fewer bytes.
            Image base;
            ASSERT_TRUE(base.Decode(baseline));
            // Only the Huffman tables differ between the two files, so the decoded pixels must be
            // identical, not just close.
            EXPECT_EQ(CountDifferentPixels(ToRgba(base), ToRgba(back)), 0u);
            EXPECT_LT(bytes.size(), baseline.size());
        }
    }
}

TEST(JpegCodec, ReductionFactorScalesWhileHeaderReportsStoredSize) {
    Image photo;
    MakePhoto(photo, 4000, 3000);
    std::vector<uint8_t> bytes = EncodeJpeg(photo, 0, 85);

    Image header;
    header.SetHeaderOnly(true);
    // Set on purpose although only the header is read: the reported size must stay 4000x3000 and
    // not become 500x375.
    header.SetJpegScale(8);
    ASSERT_TRUE(header.Decode(bytes)) << header.LastError();
    EXPECT_EQ(header.Width(), 4000);
    EXPECT_EQ(header.Height(), 3000);
    EXPECT_EQ(header.Bpp(), 24);
    EXPECT_TRUE(header.Pixels().empty());

    struct Case {
        int factor, width, height;
    };
    Image full;
    // Factors between the supported steps go down to the next one (3 acts as 2), and those above 8
    // act as 8, so 16 gives 3000 / 8 = 375 rows. Factor 0 has to come first, because the factor 8
    // case compares with the full picture it stores.
    for (Case c : {Case{0, 4000, 3000}, Case{2, 2000, 1500}, Case{3, 2000, 1500},
                   Case{4, 1000, 750}, Case{8, 500, 375}, Case{16, 500, 375}}) {
        SCOPED_TRACE("factor " + std::to_string(c.factor));
        Image image;
        image.SetJpegScale(c.factor);
        ASSERT_TRUE(image.Decode(bytes)) << image.LastError();
        EXPECT_EQ(image.Width(), c.width);
        EXPECT_EQ(image.Height(), c.height);
        if (c.factor == 0) full.CopyFrom(image);
        if (c.factor == 8) {
            // Each output pixel stands for an 8x8 block of the full decode.
            Image blocks;
            ASSERT_TRUE(blocks.Create(500, 375, 24));
            for (int y = 0; y < 375; ++y)
                for (int x = 0; x < 500; ++x)
                    for (int k = 0; k < 3; ++k) {
                        int sum = 0;
                        for (int dy = 0; dy < 8; ++dy)
                            for (int dx = 0; dx < 8; ++dx)
                                sum += full.Row(y * 8 + dy)[(x * 8 + dx) * 3 + k];
                        // Adding 32, half the divisor, rounds to nearest: a sum of 100 gives 132 /
                        // 64 = 2, where plain division would give 1.
                        blocks.Row(y)[x * 3 + k] = uint8_t((sum + 32) / 64);
                    }
            // Close rather than equal, since libjpeg scales inside the inverse DCT and does not
            // average finished pixels.
            EXPECT_GT(Psnr(ToRgba(blocks), ToRgba(image)), 30.0);
        }
    }
}

TEST(JpegCodec, GrayFilesDecodeToEightBitGrayAndGrayImagesWriteOneChannel) {
    TempDir dir;
    std::string gray = dir.File("gray.jpg");
    ASSERT_EQ(
        testsupport::Run("convert -size 96x64 gradient:black-white -colorspace Gray -quality 92 " +
                         ShellQuote(gray))
            .exitCode,
        0);
    // Checks the fixture itself: if convert had written three channels, the gray decoding below
    // would not be tested.
    ASSERT_EQ(Trim(PillowInfo(gray, "im.mode")), "L");
    Image image;
    ASSERT_TRUE(image.Load(gray)) << image.LastError();
    EXPECT_EQ(image.Bpp(), 8);
    EXPECT_TRUE(image.IsGrayScale());
    RgbaPixels pillow = DecodeWithPillow(gray);
    EXPECT_GT(Psnr(ToRgba(image), pillow), 45.0);

    // A gray-ramp palette image and a 1-bit black/white image are written as one channel;
    // a coloured palette as three.
    struct Case {
        int bpp;
        bool coloured;
        const char* mode;
    };
    for (Case c :
         {Case{8, false, "L"}, Case{1, false, "L"}, Case{8, true, "RGB"}, Case{4, true, "RGB"}}) {
        SCOPED_TRACE(std::to_string(c.bpp) + (c.coloured ? " coloured" : " gray"));
        Image src;
        ASSERT_TRUE(src.Create(64, 48, c.bpp));
        int entries = 1 << c.bpp;
        // The gray cases keep the palette that Create supplies. The coloured formulas wrap at 256,
        // for example entry 7 has red 7 * 37 = 259, stored as 3, which scatters the colours.
        if (c.coloured) {
            std::vector<imaging::Rgba> palette;
            for (int i = 0; i < entries; ++i)
                palette.push_back({uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5), 255});
            src.SetPalette(palette);
        }
        // Each pixel takes one byte in Row, even at 1 and 4 bits. The 8x8 squares line up with
        // JPEG's blocks, so each luminance block is flat and loses little. Indices run from 0 to 7
        // + 5 = 12, and the remainder folds them into a checkerboard of 0 and 1 for the 1-bit
        // image.
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                src.Row(y)[x] = uint8_t(((x / 8) + (y / 8)) % entries);
        std::string path = dir.File("p.jpg");
        WriteBytes(path, EncodeJpeg(src, 0, 95));
        EXPECT_EQ(Trim(PillowInfo(path, "im.mode")), c.mode);
        RgbaPixels pillow2 = DecodeWithPillow(path);
        EXPECT_GT(Psnr(ToRgba(src), pillow2), 28.0);
    }
}

TEST(JpegCodec, CmykFileDecodesCloseToPillow) {
    TempDir dir;
    Image photo;
    MakePhoto(photo, 200, 150);
    std::string rgb = dir.File("rgb.jpg"), cmyk = dir.File("cmyk.jpg");
    WriteBytes(rgb, EncodeJpeg(photo, 0, 95));
    ASSERT_EQ(testsupport::Run("convert " + ShellQuote(rgb) + " -colorspace CMYK -quality 95 " +
                               ShellQuote(cmyk))
                  .exitCode,
              0);
    ASSERT_EQ(Trim(PillowInfo(cmyk, "im.mode")), "CMYK");
    Image image;
    ASSERT_TRUE(image.Load(cmyk)) << image.LastError();
    EXPECT_EQ(image.Bpp(), 24);
    RgbaPixels pillow = DecodeWithPillow(cmyk);
    ASSERT_TRUE(pillow.Valid());
    EXPECT_GT(Psnr(ToRgba(image), pillow), 35.0);
    // Measured against the original photo, so a mistake shared with Pillow would show too. The
    // bound is lower because the picture has been through two lossy encodings and a trip to CMYK
    // and back.
    EXPECT_GT(Psnr(ToRgba(image), ToRgba(photo)), 25.0) << "inverted CMYK read the wrong way round";
}

TEST(JpegCodec, DensityIsWrittenAndReadInDotsPerInch) {
    TempDir dir;
    Image photo;
    MakePhoto(photo, 64, 64);
    // Different values for the two axes, so that swapping them is noticed.
    photo.SetXDpi(300);
    photo.SetYDpi(150);
    std::string path = dir.File("dpi.jpg");
    WriteBytes(path, EncodeJpeg(photo));
    EXPECT_EQ(Trim(PillowInfo(path, "'%d %d' % tuple(round(v) for v in im.info['dpi'])")),
              "300 150");
    Image back;
    ASSERT_TRUE(back.Load(path));
    EXPECT_EQ(back.XDpi(), 300);
    EXPECT_EQ(back.YDpi(), 150);

    // Dots per centimetre are converted.
    std::string cm = dir.File("cm.jpg");
    ASSERT_EQ(testsupport::Run("convert " + ShellQuote(path) +
                               " -units PixelsPerCentimeter -density 40 " + ShellQuote(cm))
                  .exitCode,
              0);
    Image metric;
    ASSERT_TRUE(metric.Load(cm)) << metric.LastError();
    // 40 dots per centimetre * 2.54 = 101.6, which must round to 102; cutting off the fraction
    // would give 101.
    EXPECT_EQ(metric.XDpi(), 102);
    EXPECT_EQ(metric.YDpi(), 102);
}

TEST(JpegCodec, ExifPayloadFollowsJfifWhenItFitsOneSegment) {
    TempDir dir;
    Image photo;
    MakePhoto(photo, 64, 48);
    // The six-byte Exif prefix, then the smallest TIFF structure: little-endian mark, 42, the
    // offset 8 of the first directory, and a directory with no entries and no successor.
    std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0,
                                 8,   0,   0,   0,   0, 0, 0,   0,   0,  0};
    imaging::EncodeParams params;
    params.exifApp1 = exif;
    std::vector<uint8_t> out;
    ASSERT_TRUE(imaging::kJpegCodec.encode(photo, out, params));
    // SOI, then the JFIF APP0, then our APP1.
    ASSERT_GT(out.size(), 30u);
    EXPECT_EQ(out[2], 0xFF);
    EXPECT_EQ(out[3], 0xE0);
    // The segment length is big-endian and counts its own two bytes but not the marker, so the
    // next marker lies that far from offset 4. A plain JFIF segment of length 16 puts it at 4 + 16
    // = 20.
    size_t app1 = 4 + ((size_t(out[4]) << 8) | out[5]);
    ASSERT_LT(app1 + 4, out.size());
    EXPECT_EQ(out[app1], 0xFF);
    EXPECT_EQ(out[app1 + 1], 0xE1);
    std::string path = dir.File("exif.jpg");
    WriteBytes(path, out);
    EXPECT_EQ(Trim(PillowInfo(
                  path, "im.info.get('exif') == bytes.fromhex('" +
                            [&] {
                                std::string hex;
                                // Two hex digits and the terminating zero.
                                char b[3];
                                for (uint8_t v : exif)
                                    std::snprintf(b, sizeof b, "%02x", v), hex += b;
                                return hex;
                            }() +
                            "')")),
              "True");

    // Too big for one segment: dropped, the picture still written.
    params.exifApp1.assign(70000, 7);
    // Keeps the valid Exif prefix, so that size is the only reason to drop the payload. A
    // segment's 16-bit length includes its own two bytes, which leaves at most 65533 for data,
    // less than the 70000 here.
    std::copy(exif.begin(), exif.begin() + 6, params.exifApp1.begin());
    ASSERT_TRUE(imaging::kJpegCodec.encode(photo, out, params));
    EXPECT_EQ(FindMarker(out, 0xE1), 0u);
    Image back;
    EXPECT_TRUE(back.Decode(out));
}

TEST(JpegCodec, ProgressiveScanLimitStopsTheLoad) {
    LimitsGuard guard;
    Image photo;
    MakePhoto(photo, 96, 64);
    int scans = 0;
    std::vector<uint8_t> bytes = WriteOneCoefficientScans(photo, scans);
    // Without this, a raised default limit would let the file decode, and the failure expected
    // below would look like a codec error instead of an unsuitable fixture.
    ASSERT_GT(scans, imaging::CurrentLimits().maxJpegScans);
    Image image;
    EXPECT_FALSE(image.Decode(bytes));
    EXPECT_NE(image.LastError().find("scans"), std::string::npos) << image.LastError();

    // The same file is sound: with a higher limit it decodes.
    imaging::CurrentLimits().maxJpegScans = scans + 10;
    // The Image that has just failed is used again, so this also checks that a failed load leaves
    // it able to take a new one.
    ASSERT_TRUE(image.Decode(bytes)) << image.LastError();
    EXPECT_GT(Psnr(ToRgba(photo), ToRgba(image)), 30.0);
}

TEST(JpegCodec, HugeDimensionsInATinyFileFailBeforeAllocating) {
    Image photo;
    MakePhoto(photo, 32, 32);
    std::vector<uint8_t> bytes = EncodeJpeg(photo);
    size_t sof = FindMarker(bytes, 0xC0);
    ASSERT_GT(sof, 0u);
    // Counted from the marker's 0xFF: two marker bytes, two of length and one of precision put the
    // height at 5 and the width at 7, both big-endian. 0xEA60 is 234 * 256 + 96 = 60000, so 24-bit
    // pixels would need about 10.8 GB.
    for (int i : {5, 7}) { // height, width
        bytes[sof + i] = 0xEA;
        bytes[sof + i + 1] = 0x60; // 60000
    }
    Image image;
    EXPECT_FALSE(image.Decode(bytes));
    EXPECT_NE(image.LastError().find("too large"), std::string::npos) << image.LastError();
    EXPECT_TRUE(image.Pixels().empty());
    // The header read still tells the size.
    Image header;
    header.SetHeaderOnly(true);
    ASSERT_TRUE(header.Decode(bytes));
    EXPECT_EQ(header.Width(), 60000);
}

TEST(JpegCodec, MemoryLimitBoundsProgressiveBuffers) {
    LimitsGuard guard;
    Image photo;
    MakePhoto(photo, 1024, 1024);
    std::vector<uint8_t> bytes = EncodeJpeg(photo, 16);
    imaging::CurrentLimits().maxAllocation = 1u << 20; // the coefficient buffer needs ~6 MB
    Image image;
    EXPECT_FALSE(image.Decode(bytes));
    // Any reason will do, because the 3 MB of decoded pixels exceed the 1 MB limit as well as the
    // coefficients do.
    EXPECT_FALSE(image.LastError().empty());
    imaging::CurrentLimits().maxAllocation = 256u << 20;
    EXPECT_TRUE(image.Decode(bytes)) << image.LastError();
}

TEST(JpegCodec, DamagedFilesFailCleanly) {
    Image photo;
    MakePhoto(photo, 120, 90);
    for (int option : {0, 16}) {
        std::vector<uint8_t> bytes = EncodeJpeg(photo, option);
        // Cut anywhere in the header, there is nothing to show. Cut in the data, what is
        // there shows with a warning (test_jpeg_damage.cpp checks those pixels).
        size_t sos = FindMarker(bytes, 0xDA);
        ASSERT_GT(sos, 0u);
        // The scan header of three components takes 14 bytes: 2 for the marker, 2 for the length,
        // 1 for the count, 3 * 2 for the components and 3 for the spectral settings. The copy thus
        // ends just before the first byte of picture data.
        std::vector<uint8_t> header(bytes.begin(), bytes.begin() + std::ptrdiff_t(sos + 14));
        codectest::ExpectCutCopiesFail(imaging::kJpegCodec, header);
        codectest::ExpectFlippedCopiesSurvive(imaging::kJpegCodec, bytes);
        std::vector<uint8_t> half(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2));
        Image image;
        ASSERT_TRUE(codectest::DecodeWith(imaging::kJpegCodec, half, image)) << image.LastError();
        EXPECT_NE(image.Warning().find("cut short"), std::string::npos) << image.Warning();
    }
    // Garbage with bytes that read as unknown markers in the middle of the scan data: libjpeg
    // gives up, and so do we, with its reason.
    std::vector<uint8_t> bytes = EncodeJpeg(photo);
    size_t sos = FindMarker(bytes, 0xDA);
    ASSERT_GT(sos, 0u);
    // Starts 40 bytes in to leave the scan header and the first coded data intact, and spares the
    // last two bytes, the end marker. Neighbouring values differ by 131 modulo 256, so each 0xFF
    // is followed by (255 + 131) - 256 = 130, or 0x82, a marker code that is reserved; the values
    // repeat every 256 bytes, so a full run of 360 holds at least one such pair.
    for (size_t i = sos + 40; i < sos + 400 && i + 2 < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 131);
    Image image;
    EXPECT_FALSE(codectest::DecodeWith(imaging::kJpegCodec, bytes, image));
    EXPECT_NE(image.LastError().find("marker"), std::string::npos) << image.LastError();
}

