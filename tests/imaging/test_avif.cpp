// SPDX-License-Identifier: GPL-3.0-or-later
// AVIF writing: our files read back by avifdec (libavif's decoding side with dav1d) and by
// ImageMagick (libheif), near the source at a high quality, alpha kept; the quality and the
// speed reach the encoder; the profile and EXIF are in the file.
//
// ImageMagick 6.9.11 is the weaker judge here: it drops the alpha of HEIF and AVIF files and
// its colour conversion of them is some 3-6 dB off (avifenc's own files too), so it is held to
// 35 dB and not asked about alpha.
#include "imaging/codec.h"
#include "imaging/image.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;
using imaging::Image;

namespace {

class Avif : public ::testing::Test {
  protected:
    void Must(const std::string& command) {
        auto r = testsupport::Run(command + " 2>&1");
        ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
    }
    /// ImageMagick's reading and avifdec's (through a PNG that Pillow reads).
    std::pair<RgbaPixels, RgbaPixels> Judges(const std::string& path) {
        const std::string png = path + ".png";
        Must("avifdec " + ShellQuote(path) + " " + ShellQuote(png) + " >/dev/null");
        return {DecodeWithImageMagick(path), DecodeWithPillow(png)};
    }
    TempDir dir_;
};

int WorstAlpha(const RgbaPixels& a, const RgbaPixels& b) {
    int worst = 0;
    for (size_t i = 3; i < a.data.size() && i < b.data.size(); i += 4)
        worst = std::max(worst, std::abs(int(a.data[i]) - int(b.data[i])));
    return worst;
}

} // namespace

// RGB and RGBA at quality 90 (a real photo: ImageMagick's rose): within 40 dB of the source as
// avifdec and our reader see it, alpha exact; ImageMagick within 35 dB.
TEST_F(Avif, OurFilesReadBackInOtherDecoders) {
    Must("convert rose: -resize 200% PNG24:" + ShellQuote(dir_.File("rose.png")));
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "RGBA" : "RGB");
        Image source;
        ASSERT_TRUE(source.Load(dir_.File("rose.png"))) << source.LastError();
        if (alpha) {
            source.AlphaCreate();
            for (int y = 0; y < source.Height(); ++y)
                for (int x = 0; x < source.Width(); ++x)
                    source.AlphaRow(y)[x] = uint8_t((x * 5 + y * 3) % 256);
        }
        imaging::CodecOptions options;
        options.avifQuality = 90;
        options.avifSpeed = 8;
        source.SetEncodeOptions(options);
        const std::string path = dir_.File(alpha ? "rgba.avif" : "rgb.avif");
        ASSERT_TRUE(source.Save(path, imaging::kFormatAvif)) << source.LastError();
        const RgbaPixels expected = ToRgba(source);
        const auto [magick, avifdec] = Judges(path);
        ASSERT_TRUE(magick.Valid());
        ASSERT_TRUE(avifdec.Valid());
        EXPECT_GE(Psnr(avifdec, expected), 40.0);
        EXPECT_EQ(WorstAlpha(avifdec, expected), 0);
        EXPECT_GE(Psnr(magick, expected), 35.0);
        Image back;
        ASSERT_TRUE(back.Load(path)) << back.LastError();
        EXPECT_EQ(back.FormatId(), imaging::kFormatAvif);
        EXPECT_EQ(back.HasAlpha(), alpha);
        EXPECT_GE(Psnr(ToRgba(back), expected), 40.0);
    }
}

// The quality sets the loss; the speed changes the encoder's work (a different file).
TEST_F(Avif, QualityAndSpeedReachTheEncoder) {
    Must("convert rose: -resize 200% PNG24:" + ShellQuote(dir_.File("rose.png")));
    Image source;
    ASSERT_TRUE(source.Load(dir_.File("rose.png"))) << source.LastError();
    auto encode = [&](int quality, int speed) {
        imaging::CodecOptions options;
        options.avifQuality = quality;
        options.avifSpeed = speed;
        source.SetEncodeOptions(options);
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(source.Encode(bytes, imaging::kFormatAvif)) << source.LastError();
        return bytes;
    };
    const auto low = encode(10, 9), high = encode(95, 9);
    WriteBytes(dir_.File("low.avif"), low);
    WriteBytes(dir_.File("high.avif"), high);
    const double lowPsnr = Psnr(Judges(dir_.File("low.avif")).second, ToRgba(source));
    const double highPsnr = Psnr(Judges(dir_.File("high.avif")).second, ToRgba(source));
    EXPECT_LT(lowPsnr + 8, highPsnr) << lowPsnr << " dB at quality 10, " << highPsnr << " dB at 95";
    EXPECT_LT(low.size() * 3, high.size());
    EXPECT_NE(encode(60, 2), encode(60, 10));
}

// The profile byte for byte, and the EXIF tags, as exiftool and avifdec find them.
TEST_F(Avif, ProfileAndExifAreWritten) {
    Image photo;
    MakePhoto(photo, 40, 30);
    const std::string icc = dir_.File("p.icc");
    Must("/usr/bin/python3 -c " +
         ShellQuote("import sys\nfrom PIL import ImageCms\nopen(sys.argv[1],'wb').write("
                    "ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())") +
         " " + ShellQuote(icc));
    Must("convert -size 8x8 xc:gray " + ShellQuote(dir_.File("e.jpg")));
    Must(
        "exiftool -q -overwrite_original -Model=AvifTest '-DateTimeOriginal=2023:01:02 03:04:05' " +
        ShellQuote(dir_.File("e.jpg")));
    Must("exiftool -q -b -EXIF " + ShellQuote(dir_.File("e.jpg")) + " > " +
         ShellQuote(dir_.File("e.bin")));
    imaging::EncodeParams params;
    params.iccProfile = ReadBytes(icc);
    const auto block = ReadBytes(dir_.File("e.bin"));
    params.exifApp1 = {'E', 'x', 'i', 'f', 0, 0};
    params.exifApp1.insert(params.exifApp1.end(), block.begin(), block.end());
    std::vector<uint8_t> out;
    ASSERT_TRUE(imaging::kAvifCodec.encode(photo, out, params)) << photo.LastError();
    const std::string path = dir_.File("meta.avif");
    WriteBytes(path, out);
    EXPECT_EQ(testsupport::Run("exiftool -s3 -Model " + ShellQuote(path)).output, "AvifTest\n");
    EXPECT_EQ(testsupport::Run("exiftool -s3 -DateTimeOriginal " + ShellQuote(path)).output,
              "2023:01:02 03:04:05\n");
    Must("exiftool -q -b -ICC_Profile " + ShellQuote(path) + " > " +
         ShellQuote(dir_.File("back.icc")));
    EXPECT_EQ(ReadBytes(dir_.File("back.icc")), ReadBytes(icc));
    Image back;
    ASSERT_TRUE(back.Load(path)) << back.LastError();
    EXPECT_EQ(back.IccProfile(), ReadBytes(icc));
    EXPECT_EQ(back.Exif(), block);
}
