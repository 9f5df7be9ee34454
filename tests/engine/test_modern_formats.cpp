// SPDX-License-Identifier: GPL-3.0-or-later
// The newer formats through the command line: the options reach the files, and a camera
// JPEG's EXIF (as exiftool reads it: model, date, GPS) and colour profile (byte for byte) are
// carried into each of them.
#include "support/testsupport.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::Batch;
using testsupport::ShellQuote;

namespace {

void Must(const std::string& command) {
    auto r = testsupport::Run(command + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

std::string Tag(const std::string& options, const std::string& path) {
    auto r = testsupport::Run("exiftool -s3 " + options + " " + ShellQuote(path));
    return r.output.substr(0, r.output.find('\n'));
}

/// Writes `camera.jpg` (a photo with a camera's EXIF tags and an sRGB profile made by Little
/// CMS through Pillow) and the profile itself, `camera.icc`, into `dir`.
void MakeCameraJpeg(const testsupport::TempDir& dir) {
    Must("/usr/bin/python3 -c " + ShellQuote(R"(
import sys
from PIL import Image, ImageCms
folder = sys.argv[1]
icc = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
open(folder + '/camera.icc', 'wb').write(icc)
im = Image.new('RGB', (72, 48))
px = im.load()
for y in range(48):
    for x in range(72):
        px[x, y] = (30 + x * 3, 20 + y * 4, 220 - x * 2)
im.save(folder + '/camera.jpg', quality=95, icc_profile=icc)
)") + " " +
         ShellQuote(dir.Path().string()));
    Must("exiftool -q -overwrite_original -Make=Lumen -Model=LumenCam "
         "'-DateTimeOriginal=2024:05:06 07:08:09' "
         "-GPSLatitude=48.5 -GPSLatitudeRef=N -GPSLongitude=9.25 -GPSLongitudeRef=E " +
         ShellQuote(dir.File("camera.jpg")));
}

} // namespace

// JPEG -> each newer writable format: the camera's model, date and position, and the profile
// byte for byte. JPEG XL keeps the bytes of a profile in lossless files; a lossy one stores a
// profile libjxl can describe (this sRGB one) as its own colour encoding (see the codec's
// tests), so the JPEG XL case here is lossless.
TEST(ModernFormats, CameraJpegKeepsItsExifAndProfile) {
    testsupport::TempDir dir;
    MakeCameraJpeg(dir);
    ASSERT_FALSE(HasFailure());
    const auto icc = testsupport::ReadBytes(dir.File("camera.icc"));
    for (const char* format : {"webp", "avif", "jxl"}) {
        SCOPED_TRACE(format);
        const std::string folder = dir.File(format);
        const std::string options = std::string(format) == "jxl" ? " --lossless" : "";
        auto r = Batch(std::string("convert -q -f ") + format + options + " -o " +
                       ShellQuote(folder) + " " + ShellQuote(dir.File("camera.jpg")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string out = folder + "/camera." + format;
        EXPECT_EQ(Tag("-Model", out), "LumenCam");
        EXPECT_EQ(Tag("-DateTimeOriginal", out), "2024:05:06 07:08:09");
        EXPECT_EQ(Tag("-n -GPSLatitude", out), "48.5");
        EXPECT_EQ(Tag("-n -GPSLongitude", out), "9.25");
        // exiftool cannot take a profile out of a JPEG XL code stream: djxl puts it in a PNG,
        // whose profile Pillow reads.
        if (std::string(format) == "jxl") {
            Must("djxl " + ShellQuote(out) + " " + ShellQuote(out + ".png") + " >/dev/null");
            Must("/usr/bin/python3 -c " +
                 ShellQuote("import sys\nfrom PIL import Image\n"
                            "open(sys.argv[2], "
                            "'wb').write(Image.open(sys.argv[1]).info.get('icc_profile') or b'')") +
                 " " + ShellQuote(out + ".png") + " " + ShellQuote(dir.File("back.icc")));
        } else {
            Must("exiftool -q -b -ICC_Profile " + ShellQuote(out) + " > " +
                 ShellQuote(dir.File("back.icc")));
        }
        EXPECT_EQ(testsupport::ReadBytes(dir.File("back.icc")), icc);
    }
}

// HEIC -> JPEG, the phone photo's usual way: heif-enc keeps the camera JPEG's EXIF and
// profile, and they reach the JPEG as they were.
TEST(ModernFormats, HeicPhotoKeepsItsExifAndProfileInAJpeg) {
    testsupport::TempDir dir;
    MakeCameraJpeg(dir);
    ASSERT_FALSE(HasFailure());
    Must("heif-enc -q 90 " + ShellQuote(dir.File("camera.jpg")) + " -o " +
         ShellQuote(dir.File("phone.heic")));
    ASSERT_FALSE(HasFailure());
    auto r = Batch("convert -q -f jpg -o " + ShellQuote(dir.File("out")) + " " +
                   ShellQuote(dir.File("phone.heic")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string out = dir.File("out/phone.jpg");
    EXPECT_EQ(Tag("-Model", out), "LumenCam");
    EXPECT_EQ(Tag("-DateTimeOriginal", out), "2024:05:06 07:08:09");
    EXPECT_EQ(Tag("-n -GPSLatitude", out), "48.5");
    EXPECT_EQ(Tag("-n -GPSLongitude", out), "9.25");
    Must("exiftool -q -b -ICC_Profile " + ShellQuote(out) + " > " +
         ShellQuote(dir.File("back.icc")));
    EXPECT_EQ(testsupport::ReadBytes(dir.File("back.icc")),
              testsupport::ReadBytes(dir.File("camera.icc")));
    EXPECT_GE(testsupport::Psnr(testsupport::DecodeWithPillow(out),
                                testsupport::DecodeWithPillow(dir.File("camera.jpg"))),
              30.0);
}

// A photo turned by its container (irot) whose EXIF says the same turn: the result is turned
// once, and its EXIF says orientation 1, so that no viewer turns it again.
TEST(ModernFormats, ContainerTurnedPhotoIsTurnedOnce) {
    testsupport::TempDir dir;
    MakeCameraJpeg(dir);
    ASSERT_FALSE(HasFailure());
    const std::string tagged = dir.File("camera.jpg");
    Must("exiftool -q -overwrite_original -Orientation#=8 " + ShellQuote(tagged));
    Must("exiftool -q -b -EXIF " + ShellQuote(tagged) + " > " + ShellQuote(dir.File("exif.bin")));
    Must("convert " + ShellQuote(tagged) + " -strip PNG24:" + ShellQuote(dir.File("stored.png")));
    Must("avifenc -s 8 --min 2 --max 2 --irot 1 --exif " + ShellQuote(dir.File("exif.bin")) + " " +
         ShellQuote(dir.File("stored.png")) + " " + ShellQuote(dir.File("turned.avif")));
    // A HEIC: heif-enc keeps the JPEG's EXIF; the irot is added to its file.
    Must("heif-enc -q 95 " + ShellQuote(tagged) + " -o " + ShellQuote(dir.File("stored.heic")));
    Must("/usr/bin/python3 " +
         ShellQuote(testsupport::SourceDir() + "/tests/tools/heif_add_transform.py") + " " +
         ShellQuote(dir.File("stored.heic")) + " " + ShellQuote(dir.File("turned.heic")) +
         " irot 1");
    ASSERT_FALSE(HasFailure());
    // What a viewer shows: the stored picture a quarter turn anticlockwise.
    Must("convert " + ShellQuote(dir.File("stored.png")) +
         " -rotate -90 PNG24:" + ShellQuote(dir.File("upright.png")));
    for (const char* source : {"turned.avif", "turned.heic"})
        for (const char* format : {"jpg", "webp", "png"}) {
            SCOPED_TRACE(std::string(source) + " to " + format);
            const std::string folder = dir.File(std::string(format) + "-" + source);
            auto r = Batch(std::string("convert -q -f ") + format + " -o " + ShellQuote(folder) +
                           " " + ShellQuote(dir.File(source)));
            ASSERT_EQ(r.exitCode, 0) << r.output;
            const std::string out = folder + "/turned." + format;
            const auto pixels = testsupport::DecodeWithPillow(out);
            ASSERT_EQ(pixels.width, 48);
            ASSERT_EQ(pixels.height, 72);
            EXPECT_GE(
                testsupport::Psnr(pixels, testsupport::DecodeWithPillow(dir.File("upright.png"))),
                30.0);
            if (std::string(format) != "png") {
                EXPECT_EQ(Tag("-n -Orientation", out), "1");
                EXPECT_EQ(Tag("-Model", out), "LumenCam");
            }
        }
}

// WebP: --lossless gives back every pixel (Pillow judges) in a lossless bitstream; --quality
// sets the loss of a lossy one.
TEST(ModernFormats, WebpOptionsReachTheFile) {
    testsupport::TempDir dir;
    Must("convert rose: -resize 200% PNG24:" + ShellQuote(dir.File("rose.png")));
    const auto source = testsupport::DecodeWithPillow(dir.File("rose.png"));
    ASSERT_TRUE(source.Valid());
    auto write = [&](const std::string& options, const std::string& folder) {
        auto r = Batch("convert -q -f webp " + options + " -o " + ShellQuote(dir.File(folder)) +
                       " " + ShellQuote(dir.File("rose.png")));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return dir.File(folder + "/rose.webp");
    };
    const std::string lossless = write("--lossless", "ll");
    EXPECT_EQ(testsupport::CountDifferentPixels(testsupport::DecodeWithPillow(lossless), source),
              0u);
    const auto bytes = testsupport::ReadBytes(lossless);
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "VP8L");

    const double low =
        testsupport::Psnr(testsupport::DecodeWithPillow(write("--quality 5", "q5")), source);
    const double high =
        testsupport::Psnr(testsupport::DecodeWithPillow(write("--quality 95", "q95")), source);
    EXPECT_LT(low + 5, high) << low << " dB at quality 5, " << high << " dB at 95";
    // Every step up to the top of the range keeps less loss: a quality held below 100 would
    // give the top steps the same picture.
    double below = 0;
    for (int quality : {0, 50, 90, 95, 100}) {
        const std::string q = std::to_string(quality);
        const double psnr = testsupport::Psnr(testsupport::DecodeWithPillow(write("--quality " + q, "ladder" + q)), source);
        EXPECT_LT(below + 0.5, psnr) << "quality " << quality << ": " << psnr << " dB after " << below;
        below = psnr;
    }

    auto info = Batch("info " + ShellQuote(lossless));
    EXPECT_NE(info.output.find("rose.webp: 140 x 92 x 24 WEBP"), std::string::npos) << info.output;
}

// A large WebP or JPEG XL shrunk by the batch is decoded at a reduced size (as a JPEG is) and
// ends at the size the full-size rules give, close to ImageMagick's resize of the full picture.
TEST(ModernFormats, ShrunkModernFilesKeepTheOutputSize) {
    testsupport::TempDir dir;
    Must("convert -size 3300x2475 gradient:red-blue PNG24:" + ShellQuote(dir.File("big.png")));
    Must("cd " + ShellQuote(dir.Path().string()) + " && cwebp -quiet -q 80 big.png -o big.webp && cjxl -d 1 big.png big.jxl");
    ASSERT_FALSE(HasFailure());
    const struct {
        const char* file;
        int width; ///< 800 is a shrink of 4, 200 one of 16
    } cases[] = {{"big.webp", 800}, {"big.jxl", 200}, {"big.jxl", 800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " to " + std::to_string(c.width));
        const std::string folder = dir.File("out" + std::to_string(c.width));
        auto r = Batch("resize -q -f png --if-exists overwrite --width " + std::to_string(c.width) + " -o " +
                       ShellQuote(folder) + " " + ShellQuote(dir.File(c.file)));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string stem = std::string(c.file).substr(0, 3);
        const auto out = testsupport::DecodeWithPillow(folder + "/" + stem + ".png");
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.width * 3 / 4);
        Must("convert " + ShellQuote(dir.File("big.png")) + " -resize " + std::to_string(c.width) + "x" +
             std::to_string(c.width * 3 / 4) + "! PNG24:" + ShellQuote(dir.File("full.png")));
        EXPECT_GE(testsupport::Psnr(out, testsupport::DecodeWithPillow(dir.File("full.png"))), 35.0);
    }
}

namespace {

/// The types of a JPEG XL container's boxes, in order.
std::vector<std::string> BoxTypes(const std::string& path) {
    const auto bytes = testsupport::ReadBytes(path);
    std::vector<std::string> types;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        const uint64_t size = (uint64_t(bytes[at]) << 24) | (uint64_t(bytes[at + 1]) << 16) |
                              (uint64_t(bytes[at + 2]) << 8) | bytes[at + 3];
        types.emplace_back(bytes.begin() + std::ptrdiff_t(at + 4), bytes.begin() + std::ptrdiff_t(at + 8));
        if (size < 8) break;
        at += size_t(size);
    }
    return types;
}

} // namespace

// --recompress-jpeg keeps a JPEG that the batch leaves as it is as its own code: djxl gives the
// JPEG back byte for byte (the "jbrd" box holds what it needs). With less metadata asked for,
// the JPEG given back has the same pixels (Pillow judges) and only the metadata kept. A resize,
// a turn upright, or a CMYK JPEG that JPEG XL cannot hold this way, encode the pixels.
TEST(ModernFormats, UnchangedJpegIsKeptAsItsOwnCodeInJpegXl) {
    testsupport::TempDir dir;
    MakeCameraJpeg(dir);
    Must("cp " + ShellQuote(dir.File("camera.jpg")) + " " + ShellQuote(dir.File("sideways.jpg")) +
         " && exiftool -q -overwrite_original -Orientation#=6 " + ShellQuote(dir.File("sideways.jpg")));
    Must("convert " + ShellQuote(dir.File("camera.jpg")) + " -colorspace CMYK " + ShellQuote(dir.File("cmyk.jpg")));
    ASSERT_FALSE(HasFailure());
    const struct {
        const char* name;
        const char* command;
        const char* source;
        bool kept;
        const char* model;    ///< the camera model the JPEG given back says
        const char* latitude; ///< its GPS latitude
    } cases[] = {
        {"as it is", "convert --recompress-jpeg", "camera.jpg", true, "LumenCam", "48.5"},
        {"not asked", "convert", "camera.jpg", false, "", ""},
        {"no location", "convert --recompress-jpeg --metadata no-location", "camera.jpg", true, "LumenCam", ""},
        {"no metadata", "convert --recompress-jpeg --metadata none", "camera.jpg", true, "", ""},
        {"resized", "resize --recompress-jpeg --width 36", "camera.jpg", false, "", ""},
        {"turned upright", "convert --recompress-jpeg", "sideways.jpg", false, "", ""},
        {"cmyk", "convert --recompress-jpeg", "cmyk.jpg", false, "", ""},
    };
    const auto sourcePixels = testsupport::DecodeWithPillow(dir.File("camera.jpg"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir.File(std::string("out-") + c.name);
        auto r = Batch(std::string(c.command) + " -f jxl -o " + ShellQuote(folder) + " " +
                       ShellQuote(dir.File(c.source)));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string out = folder + "/" + std::string(c.source).substr(0, std::string(c.source).size() - 3) + "jxl";
        const auto boxes = BoxTypes(out);
        EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "jbrd"), c.kept ? 1 : 0);
        if (std::string(c.name) == "cmyk") {
            EXPECT_NE(r.output.find("its pixels were encoded instead"), std::string::npos) << r.output;
        }
        if (!c.kept) {
            // The pixels were encoded: djxl reads the file.
            Must("djxl " + ShellQuote(out) + " " + ShellQuote(out + ".png") + " >/dev/null");
            continue;
        }
        const std::string back = out + ".jpg";
        Must("djxl " + ShellQuote(out) + " " + ShellQuote(back) + " >/dev/null");
        if (std::string(c.name) == "as it is") {
            EXPECT_EQ(testsupport::ReadBytes(back), testsupport::ReadBytes(dir.File("camera.jpg")));
        }
        EXPECT_EQ(testsupport::CountDifferentPixels(testsupport::DecodeWithPillow(back), sourcePixels), 0u);
        EXPECT_EQ(Tag("-Model", back), c.model);
        EXPECT_EQ(Tag("-n -GPSLatitude", back), c.latitude);
        EXPECT_LT(fs::file_size(out), fs::file_size(dir.File("camera.jpg")));
    }
}

// A JPEG kept as its own code has its EXIF in a Brotli-compressed box (so has cjxl's file made
// from a JPEG); reading either one back carries the camera's tags on, into a JPEG.
TEST(ModernFormats, CompressedExifBoxIsRead) {
    testsupport::TempDir dir;
    MakeCameraJpeg(dir);
    Must("cjxl " + ShellQuote(dir.File("camera.jpg")) + " " + ShellQuote(dir.File("cjxl.jxl")));
    auto r = Batch("convert -q -f jxl --recompress-jpeg -o " + ShellQuote(dir.Path().string()) + " " +
                   ShellQuote(dir.File("camera.jpg")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_FALSE(HasFailure());
    for (const char* file : {"cjxl", "camera"}) {
        SCOPED_TRACE(file);
        const auto boxes = BoxTypes(dir.File(std::string(file) + ".jxl"));
        EXPECT_NE(std::find(boxes.begin(), boxes.end(), "brob"), boxes.end());
        r = Batch(std::string("convert -q -f jpg -o ") + ShellQuote(dir.File("back")) + " " +
                  ShellQuote(dir.File(std::string(file) + ".jxl")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string back = dir.File("back/" + std::string(file) + ".jpg");
        EXPECT_EQ(Tag("-Model", back), "LumenCam");
        EXPECT_EQ(Tag("-DateTimeOriginal", back), "2024:05:06 07:08:09");
        EXPECT_EQ(Tag("-n -GPSLatitude", back), "48.5");
    }
}
