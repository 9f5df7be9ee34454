// SPDX-License-Identifier: GPL-3.0-or-later
// JPEGs that a batch only turns or flips into JPEG keep their code: the blocks are moved, not
// decoded and encoded again. Judged against jpegtran, which moves them the same way, and
// exiftool for the markers kept.
#include "support/testsupport.h"

#include <lcms2.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

void Must(const std::string& command) {
    auto r = testsupport::Run(command + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

/// A photo-like JPEG of `size` (whole 16-pixel blocks or not) with EXIF (the camera, the given
/// orientation), an XMP creator and a colour profile.
void MakeCameraJpeg(const testsupport::TempDir& dir, const std::string& name, const std::string& size, int orientation) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number bytes = 0;
    cmsSaveProfileToMem(srgb, nullptr, &bytes);
    std::vector<uint8_t> icc(bytes);
    cmsSaveProfileToMem(srgb, icc.data(), &bytes);
    cmsCloseProfile(srgb);
    testsupport::WriteBytes(dir.File("srgb.icc"), icc);
    const std::string path = dir.File(name);
    Must("/usr/bin/convert -size " + size + " plasma:orange-navy -seed 4 -sampling-factor 2x2 -quality 88 " +
         ShellQuote(path));
    Must("exiftool -q -overwrite_original -Make=Turncam -Model='T 1' -Orientation#=" + std::to_string(orientation) +
         " -XMP-dc:Creator='Ann Example' '-ICC_Profile<=" + dir.File("srgb.icc") + "' " + ShellQuote(path));
}

/// The tags the tests look at, as exiftool reads them (one run of it per file).
std::map<std::string, std::string> Tags(const std::string& path) {
    auto r = testsupport::Run("exiftool -s -s -n -Orientation -Make -Model -XMP-dc:Creator -ICC_Profile:ProfileDescription " +
                              ShellQuote(path));
    std::map<std::string, std::string> tags;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line))
        if (const size_t colon = line.find(": "); colon != std::string::npos) tags[line.substr(0, colon)] = line.substr(colon + 2);
    return tags;
}

} // namespace

// Each turn and flip, and a turn upright combined with one: the pixels are jpegtran's exactly
// (the same blocks moved), every marker stays, and the EXIF says orientation 1.
TEST(LosslessTurns, QuarterTurnsAndFlipsMoveTheBlocksAsJpegtranDoes) {
    testsupport::TempDir dir;
    MakeCameraJpeg(dir, "upright.jpg", "320x224", 1);
    MakeCameraJpeg(dir, "sideways.jpg", "320x224", 6);
    ASSERT_FALSE(HasFailure());
    const struct {
        const char* what;
        const char* source;
        std::string options;
        const char* jpegtran;
    } cases[] = {
        {"a quarter counter-clockwise", "upright.jpg", "rotate --angle 90", "-rotate 270"},
        {"a quarter clockwise", "upright.jpg", "rotate --angle -90", "-rotate 90"},
        {"a half turn", "upright.jpg", "rotate --angle 180", "-rotate 180"},
        {"three quarters", "upright.jpg", "rotate --angle 270", "-rotate 90"},
        {"a mirror", "upright.jpg", "process --flip horizontal", "-flip horizontal"},
        {"upside down", "upright.jpg", "process --flip vertical", "-flip vertical"},
        // Stored turned a quarter clockwise, then mirrored: one transpose of the stored blocks.
        {"upright, then a mirror", "sideways.jpg", "process --flip horizontal", "-transpose"},
        {"upright, then a half turn", "sideways.jpg", "rotate --angle 180", "-rotate 270"},
        {"upright only", "sideways.jpg", "rotate --angle 360", nullptr}, // no turn asked: encoded
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.File("out" + std::to_string(run++));
        auto r = testsupport::Batch(c.options + " -q -f jpg -o " + ShellQuote(out) + " --report " +
                                    ShellQuote(out + ".json") + " " + ShellQuote(dir.File(c.source)));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string ours = out + "/" + fs::path(c.source).filename().string();
        auto tags = Tags(ours);
        EXPECT_EQ(tags["Orientation"], "1");
        if (!c.jpegtran) continue;
        const std::string reference = dir.File("ref.jpg");
        Must("jpegtran -copy all " + std::string(c.jpegtran) + " " + ShellQuote(dir.File(c.source)) + " > " +
             ShellQuote(reference));
        const auto mine = testsupport::DecodeWithPillow(ours);
        const auto theirs = testsupport::DecodeWithPillow(reference);
        ASSERT_TRUE(mine.Valid() && theirs.Valid());
        EXPECT_EQ(mine.width, theirs.width);
        EXPECT_EQ(testsupport::MaxDifference(mine, theirs), 0);
        // The camera's tags, the XMP, the colour profile: all there still.
        EXPECT_EQ(tags["Make"], "Turncam");
        EXPECT_EQ(tags["Model"], "T 1");
        EXPECT_EQ(tags["Creator"], "Ann Example");
        EXPECT_FALSE(tags["ProfileDescription"].empty());
        EXPECT_EQ(tags["ProfileDescription"], Tags(dir.File(c.source))["ProfileDescription"]);
        // Nothing said, nothing to warn of.
        EXPECT_EQ(testsupport::Run("grep -c 'not losslessly' " + ShellQuote(out + ".json")).output, "0\n");
    }
}

// A JPEG whose sides are not whole blocks cannot be turned as it is without losing its edge:
// it is decoded, turned and encoded, and its report says so.
TEST(LosslessTurns, PartialBlocksAreEncodedAgainAndTheReportSaysSo) {
    testsupport::TempDir dir;
    MakeCameraJpeg(dir, "odd.jpg", "321x227", 1);
    ASSERT_FALSE(HasFailure());
    const std::string out = dir.File("out");
    auto r = testsupport::Batch("rotate -q --angle -90 -f jpg -o " + ShellQuote(out) + " --report " +
                                ShellQuote(out + ".json") + " " + ShellQuote(dir.File("odd.jpg")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto turned = testsupport::DecodeWithPillow(out + "/odd.jpg");
    ASSERT_TRUE(turned.Valid());
    EXPECT_EQ(turned.width, 227);
    EXPECT_EQ(turned.height, 321);
    EXPECT_EQ(testsupport::Run("grep -c 'turned by decoding and encoding it again, not losslessly' " +
                               ShellQuote(out + ".json")).output, "1\n");
    // Against ImageMagick's turn of the decoded picture: the same picture, encoded once more.
    Must("/usr/bin/convert " + ShellQuote(dir.File("odd.jpg")) + " -rotate 90 " + ShellQuote(dir.File("ref.png")));
    EXPECT_GT(testsupport::Psnr(turned, testsupport::DecodeWithPillow(dir.File("ref.png"))), 30.0);
}
