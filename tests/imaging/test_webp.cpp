// SPDX-License-Identifier: GPL-3.0-or-later
// WebP: our writer's files read back by Pillow (lossy within 40 dB, lossless exactly, alpha
// kept); files made by cwebp and img2webp read as Pillow reads them, animations frame by frame;
// the profile and EXIF chunks in and out; a huge declared size refused before allocating.
#include "codec_damage.h"
#include "imaging/codec.h"
#include "imaging/image.h"
#include "imaging/limits.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;
using imaging::Image;

namespace {

/// Gives a picture an alpha plane that varies across it (never fully transparent, whose
/// colours lossy WebP may drop).
void Translucent(Image& image) {
    image.AlphaCreate();
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            image.AlphaRow(y)[x] = uint8_t(20 + (x * 7 + y * 3) % 236);
}

/// The test photo with that alpha plane.
void MakeTranslucentPhoto(Image& image, int width, int height) {
    MakePhoto(image, width, height);
    Translucent(image);
}

class Webp : public ::testing::Test {
  protected:
    /// Runs a shell command that must succeed (an encoder making a fixture).
    void Must(const std::string& command) {
        auto r = testsupport::Run(command + " 2>&1");
        ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
    }
    /// A PNG of the photo (with the translucent alpha when `alpha`) for the encoders.
    std::string SourcePng(const std::string& name, bool alpha, int width = 67, int height = 45) {
        Image photo;
        if (alpha)
            MakeTranslucentPhoto(photo, width, height);
        else
            MakePhoto(photo, width, height);
        const std::string path = dir_.File(name);
        EXPECT_TRUE(photo.Save(path, imaging::kFormatPng)) << photo.LastError();
        return path;
    }
    TempDir dir_;
};

} // namespace

// Each kind of picture through our writer, judged by Pillow: lossy at quality 95 within 40 dB
// of the source (a real photo: ImageMagick's rose),
// lossless exactly, alpha kept either way (lossy WebP codes alpha losslessly).
TEST_F(Webp, OurFilesReadBackInPillow) {
    const struct {
        const char* name;
        int bpp;
        bool alpha;
        bool lossless;
    } cases[] = {
        {"rgb-lossy", 24, false, false},      {"rgba-lossy", 24, true, false},
        {"rgb-lossless", 24, false, true},    {"rgba-lossless", 24, true, true},
        {"palette-lossless", 8, false, true},
    };
    Must("convert rose: -resize 200% PNG24:" + ShellQuote(dir_.File("rose.png")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image source;
        ASSERT_TRUE(source.Load(dir_.File("rose.png"))) << source.LastError();
        if (c.alpha) Translucent(source);
        if (c.bpp == 8) {
            std::vector<imaging::Rgba> palette;
            ASSERT_TRUE(imaging::OctreeQuantize(source, 256, 6, palette));
            ASSERT_TRUE(source.DecreaseBpp8(palette));
        }
        imaging::CodecOptions options;
        options.webpQuality = 95;
        options.webpLossless = c.lossless;
        source.SetEncodeOptions(options);
        const std::string path = dir_.File(std::string(c.name) + ".webp");
        ASSERT_TRUE(source.Save(path, imaging::kFormatWebp)) << source.LastError();

        const RgbaPixels pillow = DecodeWithPillow(path);
        ASSERT_TRUE(pillow.Valid());
        EXPECT_EQ(pillow.mode, c.alpha ? "RGBA" : "RGB");
        const RgbaPixels expected = ToRgba(source);
        if (c.lossless) {
            EXPECT_EQ(CountDifferentPixels(pillow, expected), 0u);
        } else {
            EXPECT_GE(Psnr(pillow, expected), 40.0);
            // the alpha plane is coded losslessly even in a lossy file
            int worstAlpha = 0;
            for (size_t i = 3; i < pillow.data.size(); i += 4)
                worstAlpha =
                    std::max(worstAlpha, std::abs(int(pillow.data[i]) - int(expected.data[i])));
            EXPECT_EQ(worstAlpha, 0);
        }
        Image back;
        ASSERT_TRUE(back.Load(path)) << back.LastError();
        EXPECT_EQ(back.FormatId(), imaging::kFormatWebp);
        EXPECT_EQ(back.HasAlpha(), c.alpha);
        EXPECT_EQ(CountDifferentPixels(ToRgba(back), pillow), 0u);
    }
}

// The quality reaches the encoder: a low one loses visibly more than a high one.
TEST_F(Webp, QualityChangesTheLoss) {
    Must("convert rose: -resize 200% PNG24:" + ShellQuote(dir_.File("rose.png")));
    Image source;
    ASSERT_TRUE(source.Load(dir_.File("rose.png"))) << source.LastError();
    double psnr[2] = {};
    int i = 0;
    for (int quality : {5, 95}) {
        imaging::CodecOptions options;
        options.webpQuality = quality;
        source.SetEncodeOptions(options);
        const std::string path = dir_.File("q" + std::to_string(quality) + ".webp");
        ASSERT_TRUE(source.Save(path, imaging::kFormatWebp)) << source.LastError();
        psnr[i++] = Psnr(DecodeWithPillow(path), ToRgba(source));
    }
    EXPECT_LT(psnr[0] + 5, psnr[1]) << psnr[0] << " dB at quality 5, " << psnr[1] << " dB at 95";
}

// Files made by libwebp's own tools read as Pillow reads them, and a header-only read gives
// their size.
TEST_F(Webp, EncoderToolFilesReadAsPillowReadsThem) {
    const std::string rgb = SourcePng("rgb.png", false), rgba = SourcePng("rgba.png", true);
    const struct {
        const char* name;
        std::string command;
        bool alpha;
    } cases[] = {
        {"lossy.webp", "cwebp -quiet -q 90 " + ShellQuote(rgb), false},
        {"lossless.webp", "cwebp -quiet -lossless " + ShellQuote(rgb), false},
        {"alpha-lossy.webp", "cwebp -quiet -q 70 " + ShellQuote(rgba), true},
        {"alpha-lossless.webp", "cwebp -quiet -lossless -exact " + ShellQuote(rgba), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.File(c.name);
        Must(c.command + " -o " + ShellQuote(path));
        const RgbaPixels pillow = DecodeWithPillow(path);
        ASSERT_TRUE(pillow.Valid());
        Image image;
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        EXPECT_EQ(image.HasAlpha(), c.alpha);
        EXPECT_EQ(CountDifferentPixels(ToRgba(image), pillow), 0u);
        Image header;
        header.SetHeaderOnly(true);
        ASSERT_TRUE(header.Load(path)) << header.LastError();
        EXPECT_EQ(header.Width(), 67);
        EXPECT_EQ(header.Height(), 45);
        EXPECT_TRUE(header.Pixels().empty());
    }
}

// An animation (img2webp: a lossy frame, then a lossless one) gives its first frame by
// default and any other frame asked for, each as Pillow draws it; the frame count is known.
TEST_F(Webp, AnimationGivesTheFrameAskedFor) {
    const std::string a = SourcePng("a.png", false, 40, 30);
    Image second;
    MakeTranslucentPhoto(second, 40, 30);
    ASSERT_TRUE(second.RemapPixels(3)); // upside down: unlike the first frame
    ASSERT_TRUE(second.Save(dir_.File("b.png"), imaging::kFormatPng));
    const std::string anim = dir_.File("anim.webp");
    Must("img2webp -loop 0 -d 120 -lossy -q 90 " + ShellQuote(a) + " -d 80 -lossless " +
         ShellQuote(dir_.File("b.png")) + " -o " + ShellQuote(anim));
    for (int frame : {0, 1}) {
        SCOPED_TRACE(frame);
        const RgbaPixels pillow = DecodeWithPillow(anim, frame);
        ASSERT_TRUE(pillow.Valid());
        EXPECT_EQ(pillow.frames, 2);
        Image image;
        image.SetFrameIndex(frame);
        ASSERT_TRUE(image.Load(anim)) << image.LastError();
        EXPECT_EQ(image.FrameCount(), 2);
        EXPECT_EQ(image.FrameIndex(), frame);
        EXPECT_EQ(image.FrameDelay(), frame == 0 ? 12 : 8);
        EXPECT_LE(MaxDifference(ToRgba(image), pillow), 1);
    }
    Image beyond;
    beyond.SetFrameIndex(2);
    EXPECT_FALSE(beyond.Load(anim));
}

// A profile and an EXIF block put in by webpmux come out of our reader unchanged, the EXIF
// orientation with them; ours put them in for exiftool and Pillow to find.
TEST_F(Webp, ProfileAndExifTravelInAndOut) {
    const std::string png = SourcePng("photo.png", false);
    const std::string bare = dir_.File("bare.webp"), tagged = dir_.File("tagged.webp"),
                      both = dir_.File("both.webp");
    Must("cwebp -quiet -q 90 " + ShellQuote(png) + " -o " + ShellQuote(bare));
    // A real profile (ImageMagick's sRGB one is not at hand everywhere): one made by Pillow.
    const std::string icc = dir_.File("p.icc");
    Must("/usr/bin/python3 -c " +
         ShellQuote("import sys\nfrom PIL import ImageCms\nopen(sys.argv[1],'wb').write("
                    "ImageCms.ImageCmsProfile(ImageCms.createProfile('LAB')).tobytes())") +
         " " + ShellQuote(icc));
    const std::string exif = dir_.File("exif.bin");
    // The EXIF block of a JPEG that exiftool tags, without its APP1 signature.
    Must("convert " + ShellQuote(png) + " " + ShellQuote(dir_.File("x.jpg")));
    Must("exiftool -q -overwrite_original -Model=WebpTest -Orientation#=6 " +
         ShellQuote(dir_.File("x.jpg")));
    Must("exiftool -q -b -EXIF " + ShellQuote(dir_.File("x.jpg")) + " > " + ShellQuote(exif));
    Must("webpmux -set icc " + ShellQuote(icc) + " " + ShellQuote(bare) + " -o " +
         ShellQuote(tagged));
    Must("webpmux -set exif " + ShellQuote(exif) + " " + ShellQuote(tagged) + " -o " +
         ShellQuote(both));

    Image image;
    ASSERT_TRUE(image.Load(both)) << image.LastError();
    EXPECT_EQ(image.IccProfile(), ReadBytes(icc));
    EXPECT_EQ(image.Exif(), ReadBytes(exif));
    EXPECT_EQ(image.Orientation(), 6);

    // Written back with them: the chunks hold the same bytes.
    const imaging::Codec& row = imaging::kWebpCodec;
    imaging::EncodeParams params;
    params.iccProfile = ReadBytes(icc);
    params.exifApp1 = {'E', 'x', 'i', 'f', 0, 0};
    const auto block = ReadBytes(exif);
    params.exifApp1.insert(params.exifApp1.end(), block.begin(), block.end());
    std::vector<uint8_t> out;
    ASSERT_TRUE(row.encode(image, out, params)) << image.LastError();
    const std::string ours = dir_.File("ours.webp");
    WriteBytes(ours, out);
    EXPECT_EQ(testsupport::Run("exiftool -s3 -Model " + ShellQuote(ours)).output, "WebpTest\n");
    EXPECT_EQ(testsupport::Run("exiftool -n -s3 -Orientation " + ShellQuote(ours)).output, "6\n");
    Must("exiftool -q -b -ICC_Profile " + ShellQuote(ours) + " > " +
         ShellQuote(dir_.File("back.icc")));
    EXPECT_EQ(ReadBytes(dir_.File("back.icc")), ReadBytes(icc));
    EXPECT_TRUE(DecodeWithPillow(ours).Valid());
}

// A file that declares a huge picture in a few bytes is refused before anything is allocated:
// a lossless and a lossy bitstream whose headers say 16384 x 16384 and 16383 x 16383, and an
// extended file whose canvas and bitstream both say so.
TEST_F(Webp, HugeDeclaredSizeIsRefusedBeforeAllocating) {
    const std::string png = SourcePng("small.png", false, 4, 4);
    const std::string lossless = dir_.File("small.webp"), lossy = dir_.File("small-lossy.webp");
    Must("cwebp -quiet -lossless " + ShellQuote(png) + " -o " + ShellQuote(lossless));
    Must("cwebp -quiet -q 50 " + ShellQuote(png) + " -o " + ShellQuote(lossy));
    Must("webpmux -set icc " + ShellQuote(png) + " " + ShellQuote(lossy) + " -o " +
         ShellQuote(dir_.File("x.webp")));
    // VP8L: after the signature byte 0x2F at 20, 14 bits of width - 1 and 14 of height - 1.
    std::vector<uint8_t> vp8l = ReadBytes(lossless);
    ASSERT_EQ(std::string(vp8l.begin() + 12, vp8l.begin() + 16), "VP8L");
    ASSERT_EQ(vp8l[20], 0x2F);
    const uint32_t bits = 0x3FFFu | (0x3FFFu << 14);
    for (int i = 0; i < 3; ++i)
        vp8l[21 + size_t(i)] = uint8_t(bits >> (8 * i));
    vp8l[24] = uint8_t((vp8l[24] & 0xF0) | ((bits >> 24) & 0x0F));
    // VP8: a key frame's 14-bit width and height follow its start code 9D 01 2A.
    auto hugeVp8 = [](std::vector<uint8_t>& file) {
        const std::string text(file.begin(), file.end());
        const size_t chunk = text.find("VP8 ");
        ASSERT_NE(chunk, std::string::npos);
        const size_t frame = chunk + 8;
        ASSERT_EQ(file[frame + 3], 0x9D);
        for (size_t at : {frame + 6, frame + 8}) {
            file[at] = 0xFF;
            file[at + 1] = 0x3F;
        }
    };
    std::vector<uint8_t> vp8 = ReadBytes(lossy);
    hugeVp8(vp8);
    // VP8X: the canvas (24-bit fields of size - 1 at 24 and 27) says the same as the frame.
    std::vector<uint8_t> vp8x = ReadBytes(dir_.File("x.webp"));
    ASSERT_EQ(std::string(vp8x.begin() + 12, vp8x.begin() + 16), "VP8X");
    hugeVp8(vp8x);
    for (size_t at : {size_t(24), size_t(27)}) {
        vp8x[at] = 0xFE;
        vp8x[at + 1] = 0x3F;
        vp8x[at + 2] = 0;
    }
    ASSERT_FALSE(HasFailure());
    codectest::ExpectPixelLimitRefusal(vp8l, 16384, 16384);
    codectest::ExpectPixelLimitRefusal(vp8, 16383, 16383);
    codectest::ExpectPixelLimitRefusal(vp8x, 16383, 16383);
}

// A reduced-size decode (the batch's shrink-on-load): each factor gives the size rounded up,
// and the picture ImageMagick makes of the full one at that size; the header read keeps the
// stored size.
TEST_F(Webp, ScaledDecodeGivesTheSmallerPicture) {
    Must("convert rose: -resize 573x377! PNG24:" + ShellQuote(dir_.File("big.png")));
    const std::string path = dir_.File("big.webp");
    Must("cwebp -quiet -q 95 " + ShellQuote(dir_.File("big.png")) + " -o " + ShellQuote(path));
    const struct {
        int scale, width, height;
    } cases[] = {{2, 287, 189}, {3, 287, 189}, {4, 144, 95}, {8, 72, 48}, {16, 72, 48}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        Image image;
        image.SetJpegScale(c.scale);
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        ASSERT_EQ(image.Width(), c.width);
        ASSERT_EQ(image.Height(), c.height);
        const std::string reference = dir_.File("reference.png");
        Must("convert " + ShellQuote(path) + " -resize " + std::to_string(c.width) + "x" +
             std::to_string(c.height) + "! PNG24:" + ShellQuote(reference));
        const RgbaPixels magick = DecodeWithPillow(reference);
        ASSERT_TRUE(magick.Valid());
        EXPECT_GE(Psnr(ToRgba(image), magick), 25.0);
        Image header;
        header.SetHeaderOnly(true);
        header.SetJpegScale(c.scale);
        ASSERT_TRUE(header.Load(path)) << header.LastError();
        EXPECT_EQ(header.Width(), 573);
    }
}

// Cut and damaged copies end in a clean failure or a valid picture.
TEST_F(Webp, DamagedFilesFailCleanly) {
    const std::string png = SourcePng("d.png", true, 48, 40);
    for (const char* flags : {"-q 80", "-lossless"}) {
        SCOPED_TRACE(flags);
        const std::string path = dir_.File("d.webp");
        Must(std::string("cwebp -quiet ") + flags + " " + ShellQuote(png) + " -o " +
             ShellQuote(path));
        const auto bytes = ReadBytes(path);
        codectest::ExpectCutCopiesFail(imaging::kWebpCodec, bytes);
        codectest::ExpectFlippedCopiesSurvive(imaging::kWebpCodec, bytes);
    }
}
