// SPDX-License-Identifier: GPL-3.0-or-later
// Photos as phones and cameras store them: turned upright by their EXIF orientation, and
// kept in their colours (the profile carried where the format holds one, the pixels converted
// to sRGB where not). Fixtures are written by Pillow and exiftool; Pillow's exif_transpose and
// ImageCms (Little CMS) are the judges.
#include "support/testsupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

using testsupport::Batch;

void Python(const std::string& script, const std::string& args) {
    auto r = testsupport::Run("/usr/bin/python3 -c " + ShellQuote(script) + " " + args + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

/// A PNG file without its eXIf chunk: what the file holds besides the EXIF it carries.
std::vector<uint8_t> WithoutExifChunk(const std::vector<uint8_t>& png) {
    std::vector<uint8_t> out(png.begin(), png.begin() + std::min<size_t>(8, png.size()));
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = (size_t(png[at]) << 24) | (size_t(png[at + 1]) << 16) | (size_t(png[at + 2]) << 8) | png[at + 3];
        const size_t end = std::min(png.size(), at + 12 + length);
        if (std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8) != "eXIf")
            out.insert(out.end(), png.begin() + long(at), png.begin() + long(end));
        at = end;
    }
    return out;
}

std::string ExifOrientation(const std::string& path) {
    auto r = testsupport::Run("exiftool -n -s3 -Orientation " + ShellQuote(path));
    return r.output.substr(0, r.output.find('\n'));
}

// The profile Pillow reads from a file, empty when it holds none.
std::vector<uint8_t> ProfileOf(const std::string& path, const testsupport::TempDir& dir) {
    const std::string out = dir.File("profile.icc");
    fs::remove(out);
    Python("import sys\nfrom PIL import Image\np = Image.open(sys.argv[1]).info.get('icc_profile')\n"
           "open(sys.argv[2], 'wb').write(p or b'')",
           ShellQuote(path) + " " + ShellQuote(out));
    return testsupport::ReadBytes(out);
}

// A picture whose every turn and mirror looks different: a dark square at the top left, a
// bar along the top, gradients across and down.
const char* kMakePhoto = R"(
import sys
from PIL import Image, ImageDraw
im = Image.new('RGB', (64, 48))
px = im.load()
for y in range(48):
    for x in range(64):
        px[x, y] = (40 + x * 3, 30 + y * 4, 200 - x * 2)
d = ImageDraw.Draw(im)
d.rectangle([4, 4, 19, 15], fill=(10, 10, 10))
d.rectangle([24, 0, 63, 3], fill=(250, 250, 40))
im.save(sys.argv[1])
)";

// The test picture as a JPEG `name` in `dir` whose EXIF says `orientation`.
void MakeSidewaysPhoto(const testsupport::TempDir& dir, int orientation, const std::string& name) {
    Python(kMakePhoto, ShellQuote(dir.File("photo.png")));
    Python("import sys\nfrom PIL import Image\nexif = Image.Exif()\nexif[0x0112] = int(sys.argv[3])\n"
           "Image.open(sys.argv[1]).save(sys.argv[2], quality=95, exif=exif.tobytes())",
           ShellQuote(dir.File("photo.png")) + " " + ShellQuote(dir.File(name)) + " " + std::to_string(orientation));
}

} // namespace

// Every EXIF orientation comes out upright, to JPEG (whose carried EXIF then says 1) and to
// PNG, with the pixels Pillow's exif_transpose shows.
TEST(AutoOrient, EveryOrientationComesOutUpright) {
    testsupport::TempDir dir;
    Python(kMakePhoto, ShellQuote(dir.File("photo.png")));
    Python(R"(
import sys
from PIL import Image, ImageOps
folder = sys.argv[1]
im = Image.open(folder + '/photo.png')
for n in range(1, 9):
    exif = Image.Exif()
    exif[0x0112] = n
    exif[0x010F] = 'Lumenstack test'
    im.save('%s/o%d.jpg' % (folder, n), quality=95, subsampling=0, exif=exif.tobytes())
    ImageOps.exif_transpose(Image.open('%s/o%d.jpg' % (folder, n))).save('%s/want%d.png' % (folder, n))
)",
           ShellQuote(dir.Path().string()));

    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE("orientation " + std::to_string(n));
        const std::string source = dir.File("o" + std::to_string(n) + ".jpg");
        ASSERT_EQ(ExifOrientation(source), std::to_string(n));
        const auto want = testsupport::DecodeWithPillow(dir.File("want" + std::to_string(n) + ".png"));
        ASSERT_EQ(want.width, n >= 5 ? 48 : 64);

        auto r = Batch("convert -q -f png -o " + ShellQuote(dir.File("png")) + " " + ShellQuote(source));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto png = testsupport::DecodeWithPillow(dir.File("png/o" + std::to_string(n) + ".png"));
        EXPECT_LE(testsupport::MaxDifference(png, want), 2);

        r = Batch("convert -q -f jpg --quality 95 -o " + ShellQuote(dir.File("jpg")) + " " + ShellQuote(source));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string jpg = dir.File("jpg/o" + std::to_string(n) + ".jpg");
        const auto turned = testsupport::DecodeWithPillow(jpg);
        ASSERT_EQ(turned.width, want.width);
        EXPECT_GT(testsupport::Psnr(turned, want), 28);
        EXPECT_EQ(ExifOrientation(jpg), "1");
        // The rest of the EXIF data is carried.
        EXPECT_NE(testsupport::Run("exiftool -s3 -Make " + ShellQuote(jpg)).output.find("Lumenstack test"), std::string::npos);
    }
}

// Resize works on the upright picture: the width asked is the width seen.
TEST(AutoOrient, ResizeMeansTheUprightSides) {
    testsupport::TempDir dir;
    MakeSidewaysPhoto(dir, 6, "side.jpg");
    auto r = Batch("resize -q -f png --width 24 -o " + ShellQuote(dir.File("out")) + " " + ShellQuote(dir.File("side.jpg")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto out = testsupport::DecodeWithPillow(dir.File("out/side.png"));
    EXPECT_EQ(out.width, 24);
    EXPECT_EQ(out.height, 32);
}

// With the switch off a photo comes out as stored: the same PNG, byte for byte, as its copy
// without EXIF data gives but for the EXIF it carries (which keeps the orientation tag), and a
// JPEG keeping its orientation tag.
TEST(AutoOrient, SwitchedOffLeavesPhotosAsStored) {
    testsupport::TempDir dir;
    MakeSidewaysPhoto(dir, 8, "side.jpg");
    fs::create_directory(dir.File("bare"));
    auto r = testsupport::Run("exiftool -q -all= -o " + ShellQuote(dir.File("bare/side.jpg")) + " " +
                              ShellQuote(dir.File("side.jpg")) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(ExifOrientation(dir.File("bare/side.jpg")), "");

    r = Batch("convert -q -f png --no-auto-orient -o " + ShellQuote(dir.File("off")) + " " + ShellQuote(dir.File("side.jpg")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = Batch("convert -q -f png -o " + ShellQuote(dir.File("plain")) + " " + ShellQuote(dir.File("bare/side.jpg")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(WithoutExifChunk(testsupport::ReadBytes(dir.File("off/side.png"))),
              testsupport::ReadBytes(dir.File("plain/side.png")));
    EXPECT_EQ(ExifOrientation(dir.File("off/side.png")), "8");
    EXPECT_EQ(testsupport::DecodeWithPillow(dir.File("off/side.png")).width, 64);

    r = Batch("convert -q -f jpg --no-auto-orient -o " + ShellQuote(dir.File("offjpg")) + " " + ShellQuote(dir.File("side.jpg")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ExifOrientation(dir.File("offjpg/side.jpg")), "8");
    EXPECT_EQ(testsupport::DecodeWithPillow(dir.File("offjpg/side.jpg")).width, 64);
}

namespace {

// A Display P3 profile (P3 primaries, D65, the sRGB tone curve), made with Little CMS.
std::vector<uint8_t> DisplayP3Profile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number srgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Display P3 (test)");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    return bytes;
}

// Writes `p3.icc`, a P3-tagged photo `photo.jpg`, a P3-tagged JPEG of a few flat colours
// `flat.jpg` (few enough for a GIF palette), an untagged copy of the photo `plain.jpg`, and
// Little CMS's sRGB conversions of the tagged ones as Pillow makes them (`*-srgb.png`).
void MakeColourFixtures(const testsupport::TempDir& dir) {
    testsupport::WriteBytes(dir.File("p3.icc"), DisplayP3Profile());
    Python(kMakePhoto, ShellQuote(dir.File("photo.png")));
    Python(R"(
import sys
from PIL import Image, ImageCms
folder = sys.argv[1]
icc = open(folder + '/p3.icc', 'rb').read()
photo = Image.open(folder + '/photo.png')
photo.save(folder + '/photo.jpg', quality=95, icc_profile=icc)
photo.save(folder + '/plain.jpg', quality=95)
flat = Image.new('RGB', (64, 32))
colours = [(200, 30, 30), (30, 200, 30), (30, 30, 200), (240, 240, 240), (20, 20, 20), (250, 160, 0), (0, 160, 250), (128, 128, 128)]
for i, c in enumerate(colours):
    flat.paste(c, (i % 4 * 16, i // 4 * 16, i % 4 * 16 + 16, i // 4 * 16 + 16))
flat.save(folder + '/flat.jpg', quality=100, subsampling=0, icc_profile=icc)
p3 = ImageCms.ImageCmsProfile(folder + '/p3.icc')
srgb = ImageCms.createProfile('sRGB')
for name in ('photo', 'flat'):
    ImageCms.profileToProfile(Image.open(folder + '/' + name + '.jpg'), p3, srgb).save(folder + '/' + name + '-srgb.png')
)",
           ShellQuote(dir.Path().string()));
}

} // namespace

// A P3 photo keeps its profile, byte for byte, where the format holds one, with its pixels
// untouched; the formats without profiles get the pixels converted to sRGB.
TEST(ColourProfiles, KeptWhereTheFormatHoldsOneConvertedElsewhere) {
    testsupport::TempDir dir;
    MakeColourFixtures(dir);
    const auto p3 = testsupport::ReadBytes(dir.File("p3.icc"));
    ASSERT_EQ(ProfileOf(dir.File("photo.jpg"), dir), p3);
    const auto stored = testsupport::DecodeWithPillow(dir.File("photo.jpg"));

    for (const char* format : {"jpg", "png", "tif", "webp"}) {
        SCOPED_TRACE(format);
        auto r = Batch(std::string("convert -q --quality 95 -f ") + format + " -o " + ShellQuote(dir.File(format)) + " " +
                       ShellQuote(dir.File("photo.jpg")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string out = dir.File(std::string(format) + "/photo." + format);
        EXPECT_EQ(ProfileOf(out, dir), p3);
        EXPECT_GT(testsupport::Psnr(testsupport::DecodeWithPillow(out), stored), 35);
    }

    const struct {
        const char* format;
        const char* source;
    } converted[] = {{"bmp", "photo"}, {"gif", "flat"}, {"tga", "photo"}, {"pnm", "photo"}};
    for (const auto& c : converted) {
        SCOPED_TRACE(c.format);
        const std::string folder = dir.File(std::string("to-") + c.format);
        auto r = Batch(std::string("convert -q -f ") + c.format + " -o " + ShellQuote(folder) + " " +
                       ShellQuote(dir.File(std::string(c.source) + ".jpg")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto want = testsupport::DecodeWithPillow(dir.File(std::string(c.source) + "-srgb.png"));
        const auto got = testsupport::DecodeWithPillow(folder + "/" + c.source + "." + c.format);
        EXPECT_LE(testsupport::MaxDifference(got, want), 2);
        // The conversion is a real change here, not within the tolerance.
        EXPECT_GT(testsupport::MaxDifference(testsupport::DecodeWithPillow(dir.File(std::string(c.source) + ".jpg")), want), 10);
    }
}

// --srgb converts every output and embeds no profile; an untagged photo is left alone by it.
TEST(ColourProfiles, SrgbOptionConvertsAndLeavesUntaggedFilesAlone) {
    testsupport::TempDir dir;
    MakeColourFixtures(dir);
    for (const char* format : {"png", "jpg"}) {
        SCOPED_TRACE(format);
        auto r = Batch(std::string("convert -q --srgb --quality 95 -f ") + format + " -o " + ShellQuote(dir.File("srgb")) +
                       " " + ShellQuote(dir.File("photo.jpg")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string out = dir.File(std::string("srgb/photo.") + format);
        EXPECT_TRUE(ProfileOf(out, dir).empty());
        const auto want = testsupport::DecodeWithPillow(dir.File("photo-srgb.png"));
        if (std::string(format) == "png")
            EXPECT_LE(testsupport::MaxDifference(testsupport::DecodeWithPillow(out), want), 2);
        else
            EXPECT_GT(testsupport::Psnr(testsupport::DecodeWithPillow(out), want), 35);
    }

    for (const char* format : {"png", "jpg", "bmp"}) {
        SCOPED_TRACE(format);
        auto r = Batch(std::string("convert -q -f ") + format + " -o " + ShellQuote(dir.File("default")) + " " +
                       ShellQuote(dir.File("plain.jpg")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        r = Batch(std::string("convert -q --srgb -f ") + format + " -o " + ShellQuote(dir.File("asked")) + " " +
                  ShellQuote(dir.File("plain.jpg")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string name = std::string("/plain.") + format;
        EXPECT_EQ(testsupport::ReadBytes(dir.File("default") + name), testsupport::ReadBytes(dir.File("asked") + name));
        EXPECT_TRUE(ProfileOf(dir.File("default") + name, dir).empty());
    }
}

// A damaged profile is dropped with a warning; the picture still comes out.
TEST(ColourProfiles, DamagedProfileIsDroppedWithAWarning) {
    testsupport::TempDir dir;
    Python(kMakePhoto, ShellQuote(dir.File("photo.png")));
    Python("import sys\nfrom PIL import Image\n"
           "Image.open(sys.argv[1]).save(sys.argv[2], quality=95, icc_profile=b'\\0\\0\\1\\0not a profile' * 40)",
           ShellQuote(dir.File("photo.png")) + " " + ShellQuote(dir.File("bad.jpg")));
    for (const char* format : {"png", "bmp"}) {
        SCOPED_TRACE(format);
        auto r = Batch(std::string("convert -f ") + format + " -o " + ShellQuote(dir.File("out")) + " " + ShellQuote(dir.File("bad.jpg")));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("bad.jpg: warning: the colour profile is damaged and was dropped"), std::string::npos)
            << r.output;
        const std::string out = dir.File(std::string("out/bad.") + format);
        EXPECT_TRUE(ProfileOf(out, dir).empty());
        EXPECT_GT(testsupport::Psnr(testsupport::DecodeWithPillow(out), testsupport::DecodeWithPillow(dir.File("bad.jpg"))), 40);
    }
}

// Camera JPEGs with stray bytes before a marker, or whose data ends early, are written with a
// warning, and the batch succeeds.
TEST(DamagedCameraJpeg, ConvertsWithAWarningAndExitsZero) {
    testsupport::TempDir dir;
    Python(kMakePhoto, ShellQuote(dir.File("photo.png")));
    Python(R"(
import sys
from PIL import Image
folder = sys.argv[1]
Image.open(folder + '/photo.png').resize((256, 192)).save(folder + '/whole.jpg', quality=90)
data = open(folder + '/whole.jpg', 'rb').read()
sof = data.index(b'\xff\xc0')
open(folder + '/stray.jpg', 'wb').write(data[:sof] + b'\x00\x13\x37' + data[sof:])
# Cut halfway through the picture data, as an interrupted copy leaves it.
sos = data.index(b'\xff\xda')
open(folder + '/early.jpg', 'wb').write(data[:sos + (len(data) - sos) // 2])
)",
           ShellQuote(dir.Path().string()));
    const auto whole = testsupport::DecodeWithPillow(dir.File("whole.jpg"));
    auto r = Batch("convert -f png -o " + ShellQuote(dir.File("out")) + " " + ShellQuote(dir.File("stray.jpg")) + " " +
                   ShellQuote(dir.File("early.jpg")));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("stray.jpg: warning:"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("early.jpg: warning: JPEG data cut short"), std::string::npos) << r.output;
    EXPECT_EQ(testsupport::MaxDifference(testsupport::DecodeWithPillow(dir.File("out/stray.png")), whole), 0);
    const auto early = testsupport::DecodeWithPillow(dir.File("out/early.png"));
    EXPECT_EQ(early.width, 256);
    EXPECT_EQ(early.height, 192);
    // The top half is there.
    const auto top = testsupport::DecodeWithPillow(dir.File("out/stray.png"));
    size_t same = 0;
    for (size_t i = 0; i < size_t(256) * 48 * 4; ++i) same += early.data[i] == top.data[i];
    EXPECT_EQ(same, size_t(256) * 48 * 4);
}
