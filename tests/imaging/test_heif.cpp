// SPDX-License-Identifier: GPL-3.0-or-later
// HEIF/HEIC and AVIF reading: files made by heif-enc and avifenc (8 and 10 bits, alpha, a
// thumbnail, a rotation and a mirror in the container) read as ImageMagick reads them and
// close to the encoder's source picture; the container's turn applied once, the EXIF kept;
// a huge declared size refused before decoding; damaged files fail cleanly.
//
// The judges: the encoder's source PNG is the independent truth, within the loss of the
// coding; ImageMagick reads both formats through libheif, the library we use, but converts
// YCbCr to RGB itself, so ours must be at least as close to the source as its reading.
#include "codec_damage.h"
#include "imaging/codec.h"
#include "imaging/image.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testsupport;
using imaging::Image;

namespace {

class Heif : public ::testing::Test {
  protected:
    void Must(const std::string& command) {
        auto r = testsupport::Run(command + " 2>&1");
        ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
    }
    std::string Photo() {
        const std::string path = dir_.File("rose.png");
        Must("convert rose: -resize 200% PNG24:" + ShellQuote(path));
        return path;
    }
    TempDir dir_;
};

/// Channel of one pixel (x, y from the top) of RGBA pixels.
int At(const RgbaPixels& p, int x, int y, int channel) {
    return p.data[(size_t(y) * p.width + x) * 4 + channel];
}

/// The pixels turned as the container's irot (quarter turns anticlockwise) says.
RgbaPixels TurnedAnticlockwise(const RgbaPixels& p) {
    RgbaPixels out;
    out.width = p.height;
    out.height = p.width;
    out.data.resize(p.data.size());
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 4; ++c)
                out.data[(size_t(y) * out.width + x) * 4 + c] =
                    uint8_t(At(p, p.width - 1 - y, x, c));
    return out;
}

} // namespace

// Each kind of file as the encoders make it: the primary picture at its full size (not the
// thumbnail), 10-bit samples brought to 8, alpha read from its auxiliary image.
TEST_F(Heif, EncoderFilesReadLikeTheirSource) {
    const std::string rose = Photo();
    Must("convert " + ShellQuote(rose) + " -depth 16 PNG48:" + ShellQuote(dir_.File("rose16.png")));
    Must("convert " + ShellQuote(rose) +
         " -alpha set -channel A -fx '0.2+0.8*i/w' +channel PNG32:" +
         ShellQuote(dir_.File("rosea.png")));
    const struct {
        const char* name;
        std::string command;
        const char* source;
        int format;
        bool alpha;
    } cases[] = {
        {"q90.heic", "heif-enc -q 90", "rose.png", imaging::kFormatHeif, false},
        {"thumb.heic", "heif-enc -q 90 -t 32", "rose.png", imaging::kFormatHeif, false},
        {"ten.heic", "heif-enc -q 90 -b 10", "rose16.png", imaging::kFormatHeif, false},
        {"alpha.heic", "heif-enc -q 90", "rosea.png", imaging::kFormatHeif, true},
        {"q.avif", "avifenc -s 8 --min 8 --max 8", "rose.png", imaging::kFormatAvif, false},
        {"ten.avif", "avifenc -s 8 -d 10 --min 8 --max 8", "rose16.png", imaging::kFormatAvif,
         false},
        {"alpha.avif", "avifenc -s 8 --min 8 --max 8", "rosea.png", imaging::kFormatAvif, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.File(c.name);
        const bool heifEnc = std::string(c.command).rfind("heif-enc", 0) == 0;
        Must(c.command + " " + ShellQuote(dir_.File(c.source)) + (heifEnc ? " -o " : " ") +
             ShellQuote(path));
        Image image;
        ASSERT_TRUE(image.Load(path)) << image.LastError();
        EXPECT_EQ(image.FormatId(), c.format);
        EXPECT_EQ(image.Width(), 140);
        EXPECT_EQ(image.Height(), 92);
        EXPECT_EQ(image.HasAlpha(), c.alpha);
        const RgbaPixels ours = ToRgba(image);
        const RgbaPixels source = DecodeWithPillow(dir_.File(c.source));
        ASSERT_TRUE(source.Valid());
        const RgbaPixels magick = DecodeWithImageMagick(path);
        ASSERT_TRUE(magick.Valid());
        // At least as faithful to the source as ImageMagick's reading of the same file (whose
        // colour conversion of avifenc's files is some 6 dB further off), and agreeing with it
        // within that.
        const double oursToSource = Psnr(ours, source), magickToSource = Psnr(magick, source);
        EXPECT_GE(oursToSource, 35.0);
        EXPECT_GE(oursToSource, magickToSource - 0.5) << "ImageMagick: " << magickToSource << " dB";
        EXPECT_GE(Psnr(ours, magick), 35.0);
        if (c.alpha) {
            int worst = 0;
            for (size_t i = 3; i < ours.data.size(); i += 4)
                worst = std::max(worst, std::abs(int(ours.data[i]) - int(source.data[i])));
            EXPECT_LE(worst, 16);
        }
        Image header;
        header.SetHeaderOnly(true);
        ASSERT_TRUE(header.Load(path)) << header.LastError();
        EXPECT_EQ(header.Width(), 140);
        EXPECT_EQ(header.Height(), 92);
        EXPECT_TRUE(header.Pixels().empty());
    }
}

// A file of many images, as phones write Live and Portrait photos: a primary with an alpha
// image and a thumbnail, and 40 more pictures each with its own thumbnail (81 items, 41
// thumbnail references). The primary comes out, whole.
TEST_F(Heif, ManyImagesGiveThePrimary) {
    Must("convert rose: -resize 50% -alpha set -channel A -fx '0.3+0.7*j/h' +channel PNG32:" +
         ShellQuote(dir_.File("primary.png")));
    Must("convert -size 32x24 xc:gray " + ShellQuote(dir_.File("other.png")));
    std::string others;
    for (int i = 0; i < 40; ++i)
        others += " " + ShellQuote(dir_.File("other.png"));
    const std::string path = dir_.File("many.heic");
    Must("heif-enc -q 90 -t 8 " + ShellQuote(dir_.File("primary.png")) + others + " -o " +
         ShellQuote(path) + " >/dev/null");
    Image image;
    ASSERT_TRUE(image.Load(path)) << image.LastError();
    EXPECT_EQ(image.Width(), 35);
    EXPECT_EQ(image.Height(), 23);
    EXPECT_TRUE(image.HasAlpha());
    // A picture this small (and of odd width, in 4:2:0) loses more than a photo.
    EXPECT_GE(Psnr(ToRgba(image), DecodeWithPillow(dir_.File("primary.png"))), 25.0);
    EXPECT_GE(Psnr(ToRgba(image), DecodeWithImageMagick(path)), 30.0);
}

// A rotation (and a mirror) in the container, with an EXIF block that says the same as a
// camera would: the picture is turned once, by the container, and the EXIF is kept for the
// save, which then says 1 (the engine's tests check that).
TEST_F(Heif, ContainerTurnIsAppliedOnceAndTheExifKept) {
    const std::string rose = Photo();
    // EXIF Orientation 8 (turned 90 degrees anticlockwise to view), as irot 1 says.
    Must("convert " + ShellQuote(rose) + " " + ShellQuote(dir_.File("tag.jpg")));
    Must("exiftool -q -overwrite_original -Model=HeifCam -Orientation#=8 " +
         ShellQuote(dir_.File("tag.jpg")));
    Must("exiftool -q -b -EXIF " + ShellQuote(dir_.File("tag.jpg")) + " > " +
         ShellQuote(dir_.File("exif.bin")));
    const std::string turned = dir_.File("turned.avif"), mirrored = dir_.File("mirrored.avif");
    Must("avifenc -s 8 --min 4 --max 4 --irot 1 --exif " + ShellQuote(dir_.File("exif.bin")) + " " +
         ShellQuote(rose) + " " + ShellQuote(turned));
    Must("avifenc -s 8 --min 4 --max 4 --imir 1 " + ShellQuote(rose) + " " + ShellQuote(mirrored));

    const RgbaPixels source = DecodeWithPillow(rose);
    Image image;
    ASSERT_TRUE(image.Load(turned)) << image.LastError();
    EXPECT_EQ(image.Width(), 92);
    EXPECT_EQ(image.Height(), 140);
    EXPECT_EQ(image.Orientation(), 1) << "the EXIF tag must not turn it again";
    EXPECT_GE(Psnr(ToRgba(image), TurnedAnticlockwise(source)), 35.0);
    EXPECT_EQ(image.Exif(), ReadBytes(dir_.File("exif.bin")));
    Image header;
    header.SetHeaderOnly(true);
    ASSERT_TRUE(header.Load(turned)) << header.LastError();
    EXPECT_EQ(header.Width(), 92);
    EXPECT_EQ(header.Height(), 140);

    // imir 1: left and right swapped.
    Image flipped;
    ASSERT_TRUE(flipped.Load(mirrored)) << flipped.LastError();
    RgbaPixels expected = source;
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            for (int c = 0; c < 4; ++c)
                expected.data[(size_t(y) * source.width + x) * 4 + c] =
                    uint8_t(At(source, source.width - 1 - x, y, c));
    EXPECT_GE(Psnr(ToRgba(flipped), expected), 35.0);
}

// The same for a HEIC photo as a phone stores one taken sideways: the pixels as the sensor saw
// them, a thumbnail, irot in the container and Orientation 8 in the EXIF (heif-enc writes no
// transforms; tests/tools/heif_add_transform.py adds them to its file).
TEST_F(Heif, HeicTurnedByItsContainerIsTurnedOnce) {
    const std::string rose = Photo();
    const std::string tagged = dir_.File("tag.jpg");
    Must("convert " + ShellQuote(rose) + " -quality 95 " + ShellQuote(tagged));
    Must("exiftool -q -overwrite_original -Model=HeifCam -Orientation#=8 " + ShellQuote(tagged));
    Must("heif-enc -q 95 -t 32 " + ShellQuote(tagged) + " -o " +
         ShellQuote(dir_.File("stored.heic")));
    const std::string tool = SourceDir() + "/tests/tools/heif_add_transform.py";
    const std::string turned = dir_.File("turned.heic"), mirrored = dir_.File("mirrored.heic");
    Must("/usr/bin/python3 " + ShellQuote(tool) + " " + ShellQuote(dir_.File("stored.heic")) + " " +
         ShellQuote(turned) + " irot 1");
    Must("/usr/bin/python3 " + ShellQuote(tool) + " " + ShellQuote(dir_.File("stored.heic")) + " " +
         ShellQuote(mirrored) + " imir 1");
    const RgbaPixels source = DecodeWithPillow(rose);
    Image image;
    ASSERT_TRUE(image.Load(turned)) << image.LastError();
    EXPECT_EQ(image.FormatId(), imaging::kFormatHeif);
    EXPECT_EQ(image.Width(), 92);
    EXPECT_EQ(image.Height(), 140);
    EXPECT_EQ(image.Orientation(), 1);
    EXPECT_GE(Psnr(ToRgba(image), TurnedAnticlockwise(source)), 32.0);
    const std::string exif(image.Exif().begin(), image.Exif().end());
    EXPECT_NE(exif.find("HeifCam"), std::string::npos);

    Image flipped;
    ASSERT_TRUE(flipped.Load(mirrored)) << flipped.LastError();
    RgbaPixels expected = source;
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            for (int c = 0; c < 4; ++c)
                expected.data[(size_t(y) * source.width + x) * 4 + c] =
                    uint8_t(At(source, source.width - 1 - x, y, c));
    EXPECT_GE(Psnr(ToRgba(flipped), expected), 32.0);
    EXPECT_LT(Psnr(ToRgba(flipped), source), 25.0) << "the mirror must show";
}

// The profile and the EXIF block of a HEIC file (heif-enc copies a JPEG source's) come out of
// the reader: the profile byte for byte, the camera's tags in the block.
TEST_F(Heif, ProfileAndExifAreRead) {
    const std::string rose = Photo();
    const std::string icc = dir_.File("p.icc");
    Must("/usr/bin/python3 -c " +
         ShellQuote("import sys\nfrom PIL import Image, ImageCms\nicc = "
                    "ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()\n"
                    "open(sys.argv[2], 'wb').write(icc)\nImage.open(sys.argv[1]).save(sys.argv[3], "
                    "quality=95, icc_profile=icc)") +
         " " + ShellQuote(rose) + " " + ShellQuote(icc) + " " + ShellQuote(dir_.File("cam.jpg")));
    Must("exiftool -q -overwrite_original -Model=HeifCam " + ShellQuote(dir_.File("cam.jpg")));
    Must("heif-enc -q 90 " + ShellQuote(dir_.File("cam.jpg")) + " -o " +
         ShellQuote(dir_.File("cam.heic")));
    Image image;
    ASSERT_TRUE(image.Load(dir_.File("cam.heic"))) << image.LastError();
    EXPECT_EQ(image.IccProfile(), ReadBytes(icc));
    const std::string exif(image.Exif().begin(), image.Exif().end());
    EXPECT_NE(exif.find("HeifCam"), std::string::npos);
}

// A file whose image spatial extents say 60000 x 60000 (3.6 gigapixels) in a few hundred
// bytes is refused by the pixel limit before anything is decoded; one that says 2,000,000 x 16
// (within the pixel limit) by the side limit, which libheif applies for us to every image of
// the file, with both numbers in the message (not as "out of memory", libheif's class for it).
TEST_F(Heif, HugeDeclaredSizeIsRefusedBeforeDecoding) {
    const std::string rose = Photo();
    Must("heif-enc -q 50 " + ShellQuote(rose) + " -o " + ShellQuote(dir_.File("a.heic")));
    Must("avifenc -s 10 " + ShellQuote(rose) + " " + ShellQuote(dir_.File("a.avif")));
    // "ispe", version and flags, then 32-bit width and height.
    auto declaring = [this](const char* name, uint32_t width, uint32_t height) {
        std::vector<uint8_t> bytes = ReadBytes(dir_.File(name));
        const std::string text(bytes.begin(), bytes.end());
        const size_t ispe = text.find("ispe");
        EXPECT_NE(ispe, std::string::npos);
        if (ispe == std::string::npos) return bytes;
        for (int i = 0; i < 4; ++i) {
            bytes[ispe + 8 + size_t(i)] = uint8_t(width >> (24 - 8 * i));
            bytes[ispe + 12 + size_t(i)] = uint8_t(height >> (24 - 8 * i));
        }
        return bytes;
    };
    for (const char* name : {"a.heic", "a.avif"}) {
        SCOPED_TRACE(name);
        codectest::ExpectPixelLimitRefusal(declaring(name, 60000, 60000), 60000, 60000);
        const std::vector<uint8_t> wide = declaring(name, 2'000'000, 16);
        for (const bool headerOnly : {false, true}) {
            Image image;
            image.SetHeaderOnly(headerOnly);
            EXPECT_FALSE(image.Decode(wide));
            const std::string& why = image.LastError();
            EXPECT_NE(why.find("image too large"), std::string::npos) << why;
            EXPECT_NE(why.find("2000000x16"), std::string::npos) << why;
            EXPECT_NE(why.find("1000000x1000000"), std::string::npos) << why;
            EXPECT_TRUE(image.Pixels().empty());
        }
    }
}

// Cut and damaged copies end in a clean failure or a valid picture.
TEST_F(Heif, DamagedFilesFailCleanly) {
    Must("convert rose: -resize 50% PNG24:" + ShellQuote(dir_.File("small.png")));
    Must("heif-enc -q 50 " + ShellQuote(dir_.File("small.png")) + " -o " +
         ShellQuote(dir_.File("d.heic")));
    Must("avifenc -s 10 " + ShellQuote(dir_.File("small.png")) + " " +
         ShellQuote(dir_.File("d.avif")));
    codectest::ExpectCutCopiesFail(imaging::kHeifCodec, ReadBytes(dir_.File("d.heic")));
    codectest::ExpectFlippedCopiesSurvive(imaging::kHeifCodec, ReadBytes(dir_.File("d.heic")), 60);
    codectest::ExpectCutCopiesFail(imaging::kAvifCodec, ReadBytes(dir_.File("d.avif")));
    codectest::ExpectFlippedCopiesSurvive(imaging::kAvifCodec, ReadBytes(dir_.File("d.avif")), 60);
}
