// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG XL: our files read back by djxl (into a PNG that Pillow reads; neither Pillow nor this
// ImageMagick reads JPEG XL, so libjxl's own decoder is the only other judge here) within 40 dB
// lossy and exactly lossless, alpha kept; cjxl's files read as djxl reads them; quality, effort
// and the profile and EXIF reach the file; a huge declared size, and extra channels that
// libjxl would hold beyond the memory budget, are refused before decoding.
#include "codec_damage.h"
#include "imaging/codec.h"
#include "imaging/image.h"
#include "imaging/limits.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <jxl/encode.h>

#include <memory>
#include <string>
#include <vector>

using namespace testsupport;
using imaging::Image;

namespace {

class Jxl : public ::testing::Test {
  protected:
    void Must(const std::string& command) {
        auto r = testsupport::Run(command + " 2>&1");
        ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
    }
    /// djxl's reading of a file, through a PNG.
    RgbaPixels Djxl(const std::string& path) {
        const std::string png = path + ".png";
        Must("djxl " + ShellQuote(path) + " " + ShellQuote(png) + " >/dev/null");
        return DecodeWithPillow(png);
    }
    void LoadRose(Image& image) {
        Must("convert rose: -resize 200% PNG24:" + ShellQuote(dir_.File("rose.png")));
        ASSERT_TRUE(image.Load(dir_.File("rose.png"))) << image.LastError();
    }
    TempDir dir_;
};

void Translucent(Image& image) {
    image.AlphaCreate();
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            image.AlphaRow(y)[x] = uint8_t((x * 5 + y * 3) % 256);
}

/// A lossy side x side file with `extra` extra channels, the first of them alpha, made through
/// libjxl's encoder: cjxl writes no extra channel but alpha. Empty when libjxl refuses.
std::vector<uint8_t> LossyWithExtraChannels(uint32_t side, uint32_t extra) {
    std::unique_ptr<JxlEncoder, void (*)(JxlEncoder*)> encoder(JxlEncoderCreate(nullptr), JxlEncoderDestroy);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = info.ysize = side;
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.num_extra_channels = extra;
    info.alpha_bits = extra > 0 ? 8 : 0;
    info.uses_original_profile = JXL_FALSE;
    if (JxlEncoderSetBasicInfo(encoder.get(), &info) != JXL_ENC_SUCCESS) return {};
    for (uint32_t i = 0; i < extra; ++i) {
        JxlExtraChannelInfo channel;
        JxlEncoderInitExtraChannelInfo(i == 0 ? JXL_CHANNEL_ALPHA : JXL_CHANNEL_OPTIONAL, &channel);
        channel.bits_per_sample = 8;
        if (JxlEncoderSetExtraChannelInfo(encoder.get(), i, &channel) != JXL_ENC_SUCCESS) return {};
    }
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    JxlEncoderSetColorEncoding(encoder.get(), &srgb);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    JxlEncoderSetFrameDistance(settings, 1.0f);
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, 3);
    const size_t pixels = size_t(side) * side;
    std::vector<uint8_t> rgb(pixels * 3), plane(pixels);
    for (size_t k = 0; k < rgb.size(); ++k) rgb[k] = uint8_t((k * 7) ^ (k >> 9));
    for (size_t k = 0; k < plane.size(); ++k) plane[k] = uint8_t(k * 3 + (k >> 8));
    const JxlPixelFormat rgbFormat{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    const JxlPixelFormat planeFormat{1, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderAddImageFrame(settings, &rgbFormat, rgb.data(), rgb.size()) != JXL_ENC_SUCCESS) return {};
    for (uint32_t i = 0; i < extra; ++i)
        if (JxlEncoderSetExtraChannelBuffer(settings, &planeFormat, plane.data(), plane.size(), i) !=
            JXL_ENC_SUCCESS)
            return {};
    JxlEncoderCloseInput(encoder.get());
    std::vector<uint8_t> out(1 << 16);
    uint8_t* next = out.data();
    size_t avail = out.size();
    for (;;) {
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder.get(), &next, &avail);
        if (status == JXL_ENC_SUCCESS) break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT) return {};
        const size_t used = size_t(next - out.data());
        out.resize(out.size() * 2);
        next = out.data() + used;
        avail = out.size() - used;
    }
    out.resize(size_t(next - out.data()));
    return out;
}

int WorstAlpha(const RgbaPixels& a, const RgbaPixels& b) {
    int worst = 0;
    for (size_t i = 3; i < a.data.size() && i < b.data.size(); i += 4)
        worst = std::max(worst, std::abs(int(a.data[i]) - int(b.data[i])));
    return worst;
}

} // namespace

// RGB and RGBA, lossy at quality 95 and lossless, judged by djxl; our reader agrees with it.
// libjxl 0.7 codes alpha lossily in a lossy file (a few levels off); lossless keeps it exactly.
TEST_F(Jxl, OurFilesReadBackInDjxl) {
    const struct {
        const char* name;
        bool alpha;
        bool lossless;
    } cases[] = {{"rgb-lossy", false, false},
                 {"rgba-lossy", true, false},
                 {"rgb-lossless", false, true},
                 {"rgba-lossless", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image source;
        LoadRose(source);
        if (c.alpha) Translucent(source);
        imaging::CodecOptions options;
        options.jxlQuality = 95;
        options.jxlEffort = 5;
        options.jxlLossless = c.lossless;
        source.SetEncodeOptions(options);
        const std::string path = dir_.File(std::string(c.name) + ".jxl");
        ASSERT_TRUE(source.Save(path, imaging::kFormatJxl)) << source.LastError();
        const RgbaPixels djxl = Djxl(path), expected = ToRgba(source);
        ASSERT_TRUE(djxl.Valid());
        if (c.lossless) {
            EXPECT_EQ(CountDifferentPixels(djxl, expected), 0u);
        } else {
            EXPECT_GE(Psnr(djxl, expected), 40.0);
            EXPECT_LE(WorstAlpha(djxl, expected), 8);
        }
        Image back;
        ASSERT_TRUE(back.Load(path)) << back.LastError();
        EXPECT_EQ(back.FormatId(), imaging::kFormatJxl);
        EXPECT_EQ(back.HasAlpha(), c.alpha);
        EXPECT_LE(MaxDifference(ToRgba(back), djxl), 1);
    }
}

// cjxl's files (lossy and lossless, alpha) read as djxl reads them; a header-only read gives
// the size.
TEST_F(Jxl, CjxlFilesReadAsDjxlReadsThem) {
    Image rose;
    LoadRose(rose);
    Translucent(rose);
    ASSERT_TRUE(rose.Save(dir_.File("rosea.png"), imaging::kFormatPng));
    for (const char* flags : {"-d 1", "-d 0", "-d 2 -e 3"}) {
        for (const char* source : {"rose.png", "rosea.png"}) {
            SCOPED_TRACE(std::string(flags) + " " + source);
            const std::string path = dir_.File("c.jxl");
            Must(std::string("cjxl ") + flags + " " + ShellQuote(dir_.File(source)) + " " +
                 ShellQuote(path));
            Image image;
            ASSERT_TRUE(image.Load(path)) << image.LastError();
            EXPECT_EQ(image.HasAlpha(), std::string(source) == "rosea.png");
            EXPECT_LE(MaxDifference(ToRgba(image), Djxl(path)), 1);
            Image header;
            header.SetHeaderOnly(true);
            ASSERT_TRUE(header.Load(path)) << header.LastError();
            EXPECT_EQ(header.Width(), 140);
            EXPECT_EQ(header.Height(), 92);
            EXPECT_TRUE(header.Pixels().empty());
        }
    }
}

// The quality sets the loss, the effort the encoder's work.
TEST_F(Jxl, QualityAndEffortReachTheEncoder) {
    Image source;
    LoadRose(source);
    auto encode = [&](int quality, int effort) {
        imaging::CodecOptions options;
        options.jxlQuality = quality;
        options.jxlEffort = effort;
        source.SetEncodeOptions(options);
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(source.Encode(bytes, imaging::kFormatJxl)) << source.LastError();
        return bytes;
    };
    WriteBytes(dir_.File("low.jxl"), encode(10, 3));
    WriteBytes(dir_.File("high.jxl"), encode(95, 3));
    const double low = Psnr(Djxl(dir_.File("low.jxl")), ToRgba(source));
    const double high = Psnr(Djxl(dir_.File("high.jxl")), ToRgba(source));
    EXPECT_LT(low + 8, high) << low << " dB at quality 10, " << high << " dB at 95";
    EXPECT_NE(encode(80, 1), encode(80, 9));
}

// The profile and the EXIF box: exiftool finds the tags, our reader the block and the profile.
// A lossless file keeps the profile byte for byte; a lossy one (coded in XYB) keeps what it
// means: libjxl stores a profile it can describe itself (this sRGB one) as its own colour
// encoding, so the reader finds sRGB pixels and needs no profile.
TEST_F(Jxl, ProfileAndExifAreWritten) {
    Image photo;
    LoadRose(photo);
    const std::string icc = dir_.File("p.icc");
    Must("/usr/bin/python3 -c " +
         ShellQuote("import sys\nfrom PIL import ImageCms\n"
                    "open(sys.argv[1],'wb').write(ImageCms.ImageCmsProfile(ImageCms.createProfile('"
                    "sRGB')).tobytes())") +
         " " + ShellQuote(icc));
    Must("convert -size 8x8 xc:gray " + ShellQuote(dir_.File("e.jpg")));
    Must("exiftool -q -overwrite_original -Model=JxlTest '-DateTimeOriginal=2023:01:02 03:04:05' " +
         ShellQuote(dir_.File("e.jpg")));
    Must("exiftool -q -b -EXIF " + ShellQuote(dir_.File("e.jpg")) + " > " +
         ShellQuote(dir_.File("e.bin")));
    const auto block = ReadBytes(dir_.File("e.bin"));
    for (bool lossless : {false, true}) {
        SCOPED_TRACE(lossless ? "lossless" : "lossy");
        imaging::EncodeParams params;
        params.codec.jxlLossless = lossless;
        params.iccProfile = ReadBytes(icc);
        params.exifApp1 = {'E', 'x', 'i', 'f', 0, 0};
        params.exifApp1.insert(params.exifApp1.end(), block.begin(), block.end());
        std::vector<uint8_t> out;
        ASSERT_TRUE(imaging::kJxlCodec.encode(photo, out, params)) << photo.LastError();
        const std::string path = dir_.File(lossless ? "ll.jxl" : "lossy.jxl");
        WriteBytes(path, out);
        EXPECT_EQ(testsupport::Run("exiftool -s3 -Model " + ShellQuote(path)).output, "JxlTest\n");
        EXPECT_EQ(testsupport::Run("exiftool -s3 -DateTimeOriginal " + ShellQuote(path)).output,
                  "2023:01:02 03:04:05\n");
        Image back;
        ASSERT_TRUE(back.Load(path)) << back.LastError();
        EXPECT_EQ(back.Exif(), block);
        if (lossless)
            EXPECT_EQ(back.IccProfile(), ReadBytes(icc));
        else
            EXPECT_TRUE(back.IccProfile().empty());
    }
}

// A code stream whose size header says 100000 x 100000 is refused by the pixel limit as soon
// as libjxl has read the header, before it decodes anything.
TEST_F(Jxl, HugeDeclaredSizeIsRefusedBeforeDecoding) {
    // Bits, least significant first: small = 0; height as selector 3 and 30 bits of height - 1;
    // ratio 0; width likewise; then image metadata "all default".
    std::vector<bool> bits = {false};
    auto put = [&bits](uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            bits.push_back((value >> i) & 1);
    };
    put(3, 2);
    put(99999, 30);
    put(0, 3);
    put(3, 2);
    put(99999, 30);
    put(1, 1);
    std::vector<uint8_t> bytes = {0xFF, 0x0A};
    for (size_t i = 0; i < bits.size(); i += 8) {
        uint8_t b = 0;
        for (size_t k = 0; k < 8 && i + k < bits.size(); ++k)
            b |= uint8_t(bits[i + k]) << k;
        bytes.push_back(b);
    }
    bytes.resize(bytes.size() + 64, 0);
    codectest::ExpectPixelLimitRefusal(bytes, 100000, 100000);
}

// libjxl 0.7 holds a lossy picture with alpha or other extra channels whole, some 14 bytes a
// pixel more for each channel, from its own allocator. A 512 x 512 file of 32 channels, which
// takes libjxl over 100 MB to decode, is refused from its header when the memory budget has
// less than that left, with the budget named; the same picture with alpha only decodes, and
// so does the file when the budget has room: the refusal is the budget's, not damage.
TEST_F(Jxl, ExtraChannelsCountAgainstTheMemoryBudget) {
    codectest::LimitsGuard guard;
    const std::vector<uint8_t> many = LossyWithExtraChannels(512, 32), alpha = LossyWithExtraChannels(512, 1);
    ASSERT_FALSE(many.empty());
    ASSERT_FALSE(alpha.empty());
    imaging::CurrentLimits().maxProcessMemory = imaging::HeapInUse() + (48u << 20);
    Image fits;
    EXPECT_TRUE(fits.Decode(alpha)) << fits.LastError();
    EXPECT_TRUE(fits.HasAlpha());
    Image refused;
    EXPECT_FALSE(refused.Decode(many));
    EXPECT_NE(refused.LastError().find("not enough memory"), std::string::npos) << refused.LastError();
    EXPECT_NE(refused.LastError().find("MB the program may hold"), std::string::npos) << refused.LastError();
    EXPECT_TRUE(refused.Pixels().empty());
    EXPECT_TRUE(imaging::TakeMemoryRefusal()) << "the batch retries a file refused for memory";
    imaging::CurrentLimits() = guard.saved;
    Image whole;
    EXPECT_TRUE(whole.Decode(many)) << whole.LastError();
    EXPECT_EQ(whole.Width(), 512);
}

// Cut and damaged copies end in a clean failure or a valid picture.
TEST_F(Jxl, DamagedFilesFailCleanly) {
    Must("convert rose: PNG24:" + ShellQuote(dir_.File("small.png")));
    for (const char* flags : {"-d 1", "-d 0"}) {
        SCOPED_TRACE(flags);
        Must(std::string("cjxl ") + flags + " " + ShellQuote(dir_.File("small.png")) + " " +
             ShellQuote(dir_.File("d.jxl")));
        const auto bytes = ReadBytes(dir_.File("d.jxl"));
        codectest::ExpectCutCopiesFail(imaging::kJxlCodec, bytes);
        codectest::ExpectFlippedCopiesSurvive(imaging::kJxlCodec, bytes, 60);
    }
}

// A shrink of 8 or more takes a lossy file's 1/8 picture (its DC) and skips the rest: the
// picture is an eighth of each side, rounded up, and close to djxl's full picture averaged over
// each 8 x 8 block (by ImageMagick's box filter). A lossless file has no such picture and is
// decoded whole, as is a lossy one with alpha (libjxl 0.7 signals no 1/8 step for it); a
// smaller shrink decodes the whole picture too.
TEST_F(Jxl, LargeShrinkTakesTheEighthPicture) {
    Must("convert -size 643x481 -seed 7 plasma:fractal -blur 0x1 PNG24:" + ShellQuote(dir_.File("p.png")));
    Image translucent;
    ASSERT_TRUE(translucent.Load(dir_.File("p.png"))) << translucent.LastError();
    Translucent(translucent);
    ASSERT_TRUE(translucent.Save(dir_.File("pa.png"), imaging::kFormatPng));
    const struct {
        const char* source;
        const char* flags;
        int scale;
        int width, height;
    } cases[] = {{"p.png", "-d 1", 8, 81, 61},  {"pa.png", "-d 1", 8, 643, 481}, {"p.png", "-d 1 -p", 8, 81, 61},
                 {"p.png", "-d 0", 8, 643, 481}, {"p.png", "-d 1", 4, 643, 481}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.flags + " scale " + std::to_string(c.scale));
        const std::string path = dir_.File("s.jxl");
        Must(std::string("cjxl ") + c.flags + " " + ShellQuote(dir_.File(c.source)) + " " + ShellQuote(path));
        Image image;
        image.SetJpegScale(c.scale);
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        EXPECT_EQ(image.Width(), c.width);
        EXPECT_EQ(image.Height(), c.height);
        EXPECT_EQ(image.HasAlpha(), std::string(c.source) == "pa.png");
        const std::string full = dir_.File("full.png");
        Must("djxl " + ShellQuote(path) + " " + ShellQuote(full) + " >/dev/null");
        if (c.width == 643) {
            EXPECT_LE(MaxDifference(ToRgba(image), DecodeWithPillow(full)), 1);
            continue;
        }
        const std::string reduced = dir_.File("reduced.png");
        Must("convert " + ShellQuote(full) + " -filter box -resize " + std::to_string(c.width) + "x" +
             std::to_string(c.height) + "! PNG24:" + ShellQuote(reduced));
        EXPECT_GE(Psnr(ToRgba(image), DecodeWithPillow(reduced)), 32.0);
    }
}
