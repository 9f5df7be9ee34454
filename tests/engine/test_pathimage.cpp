// SPDX-License-Identifier: GPL-3.0-or-later
// The path image: load by hint then content, save by extension with EXIF carry-over, and
// the fit-into-box step.
#include "engine/pathimage.h"
#include "imaging/formattable.h"
#include "support/testsupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

// Runs ImageMagick's convert through the shell. `args` goes in unquoted, so it can carry several
// options, while the path is quoted. A failed ASSERT leaves only this helper, so the calling test
// still runs on after it.
void Make(const std::string& args, const std::string& path) {
    auto r = testsupport::Run("convert " + args + " " + ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

/// exiftool's tags of a file as "Group:Name" -> value (numbers as numbers).
std::map<std::string, std::string> ExifTags(const std::string& path) {
    // The exit code is not looked at: a failed run shows as missing tags, which is why the caller
    // checks how many it got before comparing.
    auto r = testsupport::Run("exiftool -n -s -G1 -EXIF:all " + ShellQuote(path));
    std::map<std::string, std::string> tags;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        // The search for the colon starts at the bracket that closes the group, and only that
        // first colon splits the line. A value such as 2024:05:06 07:08:09 therefore keeps its own
        // colons. A line with no bracket gives npos twice and is skipped.
        auto colon = line.find(':', line.find(']'));
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon), value = line.substr(colon + 1);
        key.erase(key.find_last_not_of(' ') + 1);
        value.erase(0, value.find_first_not_of(' '));
        tags[key] = value;
    }
    return tags;
}

// Counts the unbroken run of rows, from one edge inwards, whose every pixel is exactly this
// colour. The first pixel that differs ends the count, so a partly covered row is not counted, and
// a picture all of one colour gives its full height.
int CountRowsOf(const testsupport::RgbaPixels& p, bool fromTop, uint8_t r, uint8_t g, uint8_t b) {
    int rows = 0;
    for (int i = 0; i < p.height; ++i) {
        int y = fromTop ? i : p.height - 1 - i;
        for (int x = 0; x < p.width; ++x) {
            // Four bytes a pixel, rows without padding. Alpha is not compared.
            const uint8_t* px = &p.data[(size_t(y) * p.width + x) * 4];
            if (px[0] != r || px[1] != g || px[2] != b) return rows;
        }
        ++rows;
    }
    return rows;
}

} // namespace

// A JPEG copied under a .png name makes the hint from the extension wrong, so the load succeeds
// only if the content is tried as well.
TEST(PathImage, LoadFallsBackToContentAndKeepsThePath) {
    testsupport::TempDir dir;
    Make("-size 30x20 xc:red", dir.File("really.jpg"));
    fs::copy(dir.File("really.jpg"), dir.File("named.png"));
    CPathImage image;
    ASSERT_TRUE(image.Load(dir.File("named.png"))) << image.LastError();
    EXPECT_EQ(image.FormatId(), 3);
    EXPECT_EQ(image.m_path, dir.File("named.png"));
    // The same object is used again on purpose: a failed load must clear the path of the picture
    // before it and leave a message.
    EXPECT_FALSE(image.Load(dir.File("missing.png")));
    EXPECT_TRUE(image.m_path.empty());
    EXPECT_FALSE(image.LastError().empty());
}

// The picture is shrunk to fit, never enlarged, then centred on the box. 401x300 gives 300 * 120 /
// 401 = 89.8, cut to 89 rows; of the 31 rows left over, 15 go above and the odd one below. 100x50
// already fits, so it keeps its size with 35 rows above and below and 10 columns at the left.
TEST(PathImage, FitToBoxCases) {
    const struct {
        int w, h;
        // In each case above + innerH + below makes 120, the height of the box.
        int innerW, innerH, above, below, left;
    } cases[] = {
        {400, 300, 120, 90, 15, 15, 0},
        {401, 300, 120, 89, 15, 16, 0},
        {100, 50, 100, 50, 35, 35, 10},
        {120, 120, 120, 120, 0, 0, 0},
    };
    for (const auto& c : cases) {
        CPathImage image;
        ASSERT_TRUE(image.Create(c.w, c.h, 24));
        // black picture on a white box
        ASSERT_TRUE(image.FitToBox(120, 120, 0x00FFFFFF, 2)) << image.LastError();
        ASSERT_EQ(image.Width(), 120);
        ASSERT_EQ(image.Height(), 120);
        auto px = testsupport::ToRgba(image);
        EXPECT_EQ(CountRowsOf(px, true, 255, 255, 255), c.above) << c.w << "x" << c.h;
        EXPECT_EQ(CountRowsOf(px, false, 255, 255, 255), c.below) << c.w << "x" << c.h;
        // The left margin is measured along row 60, which crosses the picture in each case. The
        // red byte alone tells the white box from the black picture.
        int left = 0;
        while (left < 120 && px.data[(60 * 120 + left) * 4] == 255) ++left;
        EXPECT_EQ(left, c.left) << c.w << "x" << c.h;
    }
}

// A picture never created and a box with no width are both refused, and a refusal leaves the
// picture at its old size.
TEST(PathImage, FitToBoxRefusesEmptyImagesAndBoxes) {
    CPathImage empty;
    EXPECT_FALSE(empty.FitToBox(120, 120, 0, 2));
    CPathImage image;
    image.Create(10, 10, 24);
    EXPECT_FALSE(image.FitToBox(0, 120, 0, 2));
    EXPECT_EQ(image.Width(), 10);
    // A strip whose short side would shrink to nothing keeps a row of it: it is fitted and
    // padded, never left at its full size as if it had been.
    CPathImage thin;
    // Scaled by 120 / 1000, the 2 rows come to 0.24 of a row, which would be cut to 0 without a
    // minimum of one.
    thin.Create(1000, 2, 24);
    // Both rows get one colour, so averaging them into a single row still gives exactly 200.
    for (int x = 0; x < 1000; ++x) thin.SetPixelColor(x, 0, {200, 10, 10, 255}), thin.SetPixelColor(x, 1, {200, 10, 10, 255});
    ASSERT_TRUE(thin.FitToBox(120, 120, 0x00FFFFFF, 2));
    EXPECT_EQ(thin.Width(), 120);
    EXPECT_EQ(thin.Height(), 120);
    EXPECT_EQ(thin.GetPixelColor(60, 60).r, 200); // the strip, on the middle row
    EXPECT_EQ(thin.GetPixelColor(60, 0), (imaging::Rgba{255, 255, 255, 255}));
}

TEST(PathImage, FitToBoxStopsAtACancel) {
    // A Cancel reaches the resample of a fit as any other: the fit fails, the picture stays.
    CPathImage image;
    image.Create(400, 300, 24);
    // The flag is set before the call, so the result does not depend on timing. It stays set on
    // the image until it is cleared, which the second half of the test relies on.
    image.SetAbort(true);
    EXPECT_FALSE(image.FitToBox(120, 120, 0, 2));
    EXPECT_EQ(image.Width(), 400);
    // The exact text lets a cancel be told from a real failure.
    EXPECT_EQ(image.LastError(), "cancelled");
    // Without it, the same fit is made.
    image.SetAbort(false);
    ASSERT_TRUE(image.FitToBox(120, 120, 0, 2));
    EXPECT_EQ(image.Width(), 120);
}

TEST(PathImage, ExifTravelsFromJpegToJpeg) {
    testsupport::TempDir dir;
    const std::string src = dir.File("camera.jpg");
    Make("-size 320x240 gradient:orange-purple -quality 92", src);
    // The # after Orientation makes exiftool take the 1 as the stored number and not as a printed
    // name.
    auto tag = testsupport::Run("exiftool -q -overwrite_original -Make=Lumencam -Model='LX 100' -ExposureTime=0.004 "
                                "-FNumber=2.8 -ISO=200 -DateTimeOriginal='2024:05:06 07:08:09' -Orientation#=1 "
                                "-Artist='Ann Example' -GPSLatitude=48.5 -GPSLatitudeRef=N " + ShellQuote(src));
    ASSERT_EQ(tag.exitCode, 0) << tag.output;
    auto before = ExifTags(src);
    // Guards the loop below: with an empty map it would compare nothing and pass.
    ASSERT_GT(before.size(), 8u);

    CPathImage image;
    ASSERT_TRUE(image.Load(src));
    // Two different values, so that swapped axes would show in the 300 and 150 read back at the
    // end.
    image.SetXDpi(300);
    image.SetYDpi(150);
    image.SetEncodeOptions({.jpegFlags = 16}); // progressive is not used on this route
    const std::string out = dir.File("out.jpg");
    ASSERT_TRUE(image.SaveAs(out)) << image.LastError();
    auto after = ExifTags(out);
    // The check runs one way: what the source had must be in the output with the same value, while
    // tags added by the save are allowed.
    for (const auto& [key, value] : before) {
        if (key.find("ExifIFD:XResolution") == 0 || key.find("ExifIFD:YResolution") == 0) continue;
        auto it = after.find(key);
        ASSERT_NE(it, after.end()) << key << " lost";
        EXPECT_EQ(it->second, value) << key;
    }
    auto res = testsupport::Run("exiftool -n -s3 -ExifIFD:XResolution -ExifIFD:YResolution " + ShellQuote(out));
    EXPECT_EQ(res.output, "300\n150\n");
    // identify says None for a baseline JPEG and JPEG for a progressive one.
    auto prog = testsupport::Run("identify -format '%[interlace]' " + ShellQuote(out));
    EXPECT_EQ(prog.output, "None");
}

// The counterpart of the test above: the same flags of 16, but a source that is not a JPEG, and
// now the file does come out progressive.
TEST(PathImage, PngSourceTakesThePlainRouteWithItsJpegMode) {
    testsupport::TempDir dir;
    Make("-size 64x64 gradient:red-blue", dir.File("a.png"));
    CPathImage image;
    ASSERT_TRUE(image.Load(dir.File("a.png")));
    image.IncreaseBpp24();
    image.SetEncodeOptions({.jpegFlags = 16});
    ASSERT_TRUE(image.SaveAs(dir.File("a.jpg"))) << image.LastError();
    auto prog = testsupport::Run("identify -format '%[interlace]' " + ShellQuote(dir.File("a.jpg")));
    EXPECT_EQ(prog.output, "JPEG");
    // Empty output means that no EXIF block was made up for a source that brought none.
    EXPECT_EQ(testsupport::Run("exiftool -s3 -EXIF:all " + ShellQuote(dir.File("a.jpg"))).output, "");
}

TEST(PathImage, SavingOverItsOwnSourceLeavesNoTemporaryFile) {
    testsupport::TempDir dir;
    const std::string src = dir.File("self.jpg");
    Make("-size 200x100 gradient:red-blue", src);
    testsupport::Run("exiftool -q -overwrite_original -Make=Selfcam " + ShellQuote(src));
    CPathImage image;
    ASSERT_TRUE(image.Load(src));
    // Halving the size makes the new file distinguishable: a width of 100 read back proves that
    // the source was replaced.
    ASSERT_TRUE(image.Resample(100, 50, 2));
    ASSERT_TRUE(image.SaveAs(src)) << image.LastError();
    // The whole folder is listed, so a leftover under whatever name would make the list longer
    // than one.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"self.jpg"});
    EXPECT_EQ(testsupport::DecodeWithPillow(src).width, 100);
    // The tag has to survive although the file that held it is the one being written over.
    EXPECT_EQ(testsupport::Run("exiftool -s3 -Make " + ShellQuote(src)).output, "Selfcam\n");
}

// The format is chosen from the name alone, whatever the case of its letters; these paths need not
// exist.
TEST(PathImage, EveryOutputExtensionWritesItsFormat) {
    EXPECT_EQ(imaging::FormatFromPath("/x/a.ras"), imaging::kFormatRas);
    EXPECT_EQ(imaging::FormatFromPath("/x/a.PNM"), imaging::kFormatPnm);
    EXPECT_EQ(imaging::FormatFromPath("/x/a.pgx"), imaging::kFormatPgx);
    EXPECT_EQ(imaging::FormatFromPath("/x/a.jpg"), imaging::kFormatJpeg);
    CPathImage image;
    image.Create(8, 8, 24);
    testsupport::TempDir dir;
    // An unknown extension must fail before a file is created, so that no empty one stays behind.
    EXPECT_FALSE(image.SaveAs(dir.File("a.xyz")));
    EXPECT_FALSE(fs::exists(dir.File("a.xyz")));
    EXPECT_TRUE(image.SaveAs(dir.File("a.wmf"))) << image.LastError();
    EXPECT_EQ(imaging::FormatFromPath(dir.File("a.wmf")), imaging::kFormatWmf);
}
