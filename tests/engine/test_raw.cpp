// SPDX-License-Identifier: GPL-3.0-or-later
// Camera RAW files in: DNGs made here with libtiff (a colour filter array and a linear one)
// developed to the colours their sensor data stands for, turned upright once, their EXIF
// carried into JPEG (judged by exiftool and Pillow), decoded at half size when the batch
// shrinks, and told apart from ordinary TIFF files.
#include "engine/imagejob.h"
#include "support/jobsupport.h"
#include "engine/pathimage.h"
#include "imaging/codec.h"
#include "imaging/limits.h"
#include "support/dngfixture.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using testsupport::DngRecipe;
using testsupport::ShellQuote;
using testsupport::SrgbByte;

namespace {

std::string MakeDng(const testsupport::TempDir& dir, const std::string& name, const DngRecipe& recipe) {
    std::string error;
    const std::string path = dir.File(name);
    EXPECT_TRUE(testsupport::WriteDng(path, recipe, error)) << error;
    return path;
}

/// The colour the sRGB picture should show for a quadrant of the fixture.
imaging::Rgba Expected(const DngRecipe& recipe, int quadrant) {
    const auto& c = recipe.quadrants[size_t(quadrant)].linear;
    return {uint8_t(SrgbByte(c[0])), uint8_t(SrgbByte(c[1])), uint8_t(SrgbByte(c[2])), 255};
}

/// The colour at the middle of a quadrant (0-3, reading order) of RGBA pixels, top row first.
imaging::Rgba QuadrantColour(const testsupport::RgbaPixels& px, int quadrant) {
    const int x = px.width / 4 + (quadrant % 2) * px.width / 2;
    const int y = px.height / 4 + (quadrant / 2) * px.height / 2;
    const uint8_t* p = px.data.data() + (size_t(y) * px.width + x) * 4;
    return {p[0], p[1], p[2], 255};
}

void ExpectNear(imaging::Rgba got, imaging::Rgba want, int tolerance, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, tolerance) << what;
    EXPECT_NEAR(got.g, want.g, tolerance) << what;
    EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

/// Sets a SHORT or LONG value of the first directory of a little-endian TIFF file in place.
void PatchTiffTag(std::vector<uint8_t>& bytes, uint16_t tag, uint32_t value) {
    auto u16 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8); };
    uint32_t ifd = 0;
    std::memcpy(&ifd, bytes.data() + 4, 4);
    const uint32_t entries = u16(ifd);
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + size_t(i) * 12;
        if (u16(e) != tag) continue;
        if (u16(e + 2) == 3) {
            bytes[e + 8] = uint8_t(value);
            bytes[e + 9] = uint8_t(value >> 8);
        } else {
            std::memcpy(bytes.data() + e + 8, &value, 4);
        }
        return;
    }
    ADD_FAILURE() << "no tag " << tag;
}

class LimitsGuard {
public:
    LimitsGuard() : saved_(imaging::CurrentLimits()) {}
    ~LimitsGuard() { imaging::CurrentLimits() = saved_; }

private:
    imaging::Limits saved_;
};

} // namespace

TEST(RawDecode, DevelopsTheSensorDataWithTheCameraWhiteBalanceIntoSrgb) {
    testsupport::TempDir dir;
    const struct {
        bool cfa;
        int scale;
        int width, height;
    } cases[] = {{true, 0, 64, 48}, {true, 2, 32, 24}, {false, 0, 64, 48},
                 // a linear file has no 2x2 blocks to take whole: it stays at full size
                 {false, 2, 64, 48}};
    for (const auto& c : cases) {
        DngRecipe recipe;
        recipe.cfa = c.cfa;
        const std::string what = std::string(c.cfa ? "CFA" : "linear") + (c.scale ? " at half size" : "");
        const std::string path = MakeDng(dir, c.cfa ? "cfa.dng" : "linear.dng", recipe);
        imaging::Image image;
        image.SetJpegScale(c.scale);
        ASSERT_TRUE(image.Load(path)) << what << ": " << image.LastError();
        EXPECT_EQ(image.FormatId(), imaging::kFormatRaw) << what;
        EXPECT_EQ(image.Width(), c.width) << what;
        EXPECT_EQ(image.Height(), c.height) << what;
        const auto px = testsupport::ToRgba(image);
        // The sensor saw grey as 0.5 : 1 : 0.8; with the camera's white balance the grey and
        // white quadrants come out neutral, and the colours as their linear values say.
        for (int q = 0; q < 4; ++q) ExpectNear(QuadrantColour(px, q), Expected(recipe, q), 3, what + " quadrant " + std::to_string(q));
    }
}

TEST(RawOrientation, TheRawsOwnOrientationIsTurnedUprightOnceAndTheExifThenSays1) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("out"));
    // Where each stored quadrant (reading order) shows once upright.
    const struct {
        bool cfa;
        int orientation;
        bool swaps;
        int shownAt[4];
    } cases[] = {{true, 1, false, {0, 1, 2, 3}}, {true, 3, false, {3, 2, 1, 0}}, {true, 6, true, {1, 3, 0, 2}},
                 {true, 8, true, {2, 0, 3, 1}},  {false, 6, true, {1, 3, 0, 2}}};
    for (const auto& c : cases) {
        DngRecipe recipe;
        recipe.cfa = c.cfa;
        recipe.orientation = c.orientation;
        const std::string name = std::string(c.cfa ? "o" : "linear-o") + std::to_string(c.orientation);
        const std::string path = MakeDng(dir, name + ".dng", recipe);

        imaging::Image header;
        header.SetHeaderOnly(true);
        ASSERT_TRUE(header.Load(path)) << header.LastError();
        EXPECT_EQ(header.Orientation(), c.orientation);
        EXPECT_EQ(header.Width(), 64) << "the header gives the size as stored";

        auto r = testsupport::Batch("convert -q -f jpg -o " + ShellQuote(dir.File("out")) + " " + ShellQuote(path));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string out = dir.File("out/" + name + ".jpg");
        const auto px = testsupport::DecodeWithPillow(out);
        ASSERT_TRUE(px.Valid()) << name;
        EXPECT_EQ(px.width, c.swaps ? 48 : 64) << name;
        EXPECT_EQ(px.height, c.swaps ? 64 : 48) << name;
        for (int q = 0; q < 4; ++q)
            ExpectNear(QuadrantColour(px, c.shownAt[q]), Expected(recipe, q), 8, name + " stored quadrant " + std::to_string(q));
        auto tag = testsupport::Run("exiftool -s3 -n -Orientation " + ShellQuote(out));
        EXPECT_EQ(tag.output, "1\n") << name;
    }
}

TEST(RawExif, TheCamerasTagsTravelIntoEveryFormatThatHoldsThemAndInfoNamesTheFormat) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("out"));
    DngRecipe recipe;
    const std::string path = MakeDng(dir, "tagged.dng", recipe);
    auto tagged = testsupport::Run(
        "exiftool -q -overwrite_original -DateTimeOriginal='2026:05:04 10:11:12' -ExposureTime=1/250 "
        "-FNumber=5.6 -ISO=200 -LensModel='Lumen 35mm F2' -GPSLatitude=48.8583 -GPSLatitudeRef=N "
        "-GPSLongitude=2.2945 -GPSLongitudeRef=E " +
        ShellQuote(path) + " 2>&1");
    ASSERT_EQ(tagged.exitCode, 0) << tagged.output;

    auto info = testsupport::Batch("info " + ShellQuote(path));
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("64 x 48"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("RAW"), std::string::npos) << info.output;

    for (const char* format : {"jpg", "webp", "avif", "jxl"}) {
        auto r = testsupport::Batch("convert -q -f " + std::string(format) + " -o " + ShellQuote(dir.File("out")) + " " +
                                    ShellQuote(path));
        ASSERT_EQ(r.exitCode, 0) << format << ": " << r.output;
        auto tags = testsupport::Run("exiftool -s -s -s -n -Make -Model -DateTimeOriginal -ExposureTime -FNumber -ISO "
                                     "-LensModel -GPSLatitude -GPSLongitude -ColorSpace " +
                                     ShellQuote(dir.File("out/tagged." + std::string(format))));
        EXPECT_EQ(tags.output, "Lumencam\nLX 100\n2026:05:04 10:11:12\n0.004\n5.6\n200\nLumen 35mm F2\n48.8583\n2.2945\n1\n")
            << format;
    }
    // The sensor's layout stays behind: a JPEG with a colour filter array tag would lie.
    auto layout = testsupport::Run("exiftool -s -s -s -CFAPattern2 -DNGVersion -StripOffsets " +
                                   ShellQuote(dir.File("out/tagged.jpg")));
    EXPECT_EQ(layout.output, "");
}

namespace {
/// A step that notes the size each picture was decoded at and changes nothing. It passes for
/// a turn upright, which the size step may follow and still shrink on load.
class ObserveStep : public Step {
public:
    static inline std::vector<std::pair<int, int>> decoded;
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<ObserveStep>(*this); }
    bool LeavesAsIs(const PictureFacts&, int) const override { return false; }
    bool Apply(const StepRun&, CPathImage& image) const override {
        decoded.emplace_back(image.Width(), image.Height());
        return true;
    }
};
const StepType ObserveStep::kType{.name = "observe",
                                  .title = "Observe",
                                  .traits = {.changesPixels = false, .turnsUpright = true},
                                  .make = MakeStepOf<ObserveStep>};
} // namespace

TEST(RawHalfSize, UsedWhenTheBatchShrinksByTwoOrMoreAndTheFullDecodeOtherwise) {
    testsupport::TempDir dir;
    DngRecipe recipe;
    const std::string path = MakeDng(dir, "photo.dng", recipe);
    const struct {
        int width;
        int decodedWidth;
    } cases[] = {{16, 32}, {32, 32}, {40, 64}, {64, 64}};
    for (const auto& c : cases) {
        const std::string out = dir.File("out" + std::to_string(c.width));
        fs::create_directory(out);
        CImageJob job(ConvertRecipe());
        jobsupport::OneAtATime(job);
        job.recipe.steps.insert(job.recipe.steps.begin(), RecipeStep{std::make_unique<ObserveStep>(), true});
        ObserveStep::decoded.clear();
        job.recipe.files = {path};
        job.recipe.output.outputDir = out;
        jobsupport::SetFormat(job, imaging::kFormatPng);
        job.recipe.SetOn(ResizeStep::kType, true);
        jobsupport::Size(job).width = c.width;
        jobsupport::Size(job).height = c.width;
        jobsupport::Size(job).byWidth = true;
        jobsupport::Size(job).filter = jobsupport::FilterOf(imaging::kResampleLanczos3);
        job.Start();
        for (int i = 0; i < 60000 && !job.m_bFinished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(job.m_bFinished);
        ASSERT_EQ(ObserveStep::decoded.size(), 1u);
        EXPECT_EQ(ObserveStep::decoded[0].first, c.decodedWidth) << "resized to " << c.width;
        const auto px = testsupport::DecodeWithPillow(out + "/photo.png");
        ASSERT_TRUE(px.Valid()) << c.width;
        EXPECT_EQ(px.width, c.width);
        EXPECT_EQ(px.height, c.width * 3 / 4);
        ExpectNear(QuadrantColour(px, 1), Expected(recipe, 1), 4, "grey at width " + std::to_string(c.width));
    }
}

TEST(RawDetection, RawFilesGoToTheRawReaderAndOrdinaryTiffsStayWithTheTiffReader) {
    testsupport::TempDir dir;
    const std::string dng = MakeDng(dir, "camera.dng", DngRecipe{});
    // As cameras write them: a preview first, which the TIFF reader alone would show.
    DngRecipe previewed;
    previewed.withPreview = true;
    const std::string withPreview = MakeDng(dir, "previewed.dng", previewed);
    fs::copy_file(withPreview, dir.File("camera-renamed.tif"));
    fs::copy_file(withPreview, dir.File("camera-no-extension"));
    // An editor's export keeps the camera's name; a scanner's 16-bit grey TIFF names its maker.
    auto made = testsupport::Run(
        "cd " + ShellQuote(dir.Path().string()) +
        " && convert -size 40x30 gradient:red-blue export.tif && exiftool -q -overwrite_original -Make=Canon "
        "-Model='EOS R5' export.tif && convert -size 40x30 gradient: -depth 16 -colorspace Gray gray16.tif && "
        "exiftool -q -overwrite_original -Make='NIKON CORPORATION' gray16.tif 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    struct Case {
        std::string path;
        imaging::ImageFormatId format;
    };
    std::vector<Case> cases = {{dng, imaging::kFormatRaw},
                               {withPreview, imaging::kFormatRaw},
                               {dir.File("camera-renamed.tif"), imaging::kFormatRaw},
                               {dir.File("camera-no-extension"), imaging::kFormatRaw},
                               {dir.File("export.tif"), imaging::kFormatTiff},
                               {dir.File("gray16.tif"), imaging::kFormatTiff}};
    // Every kind of TIFF the project keeps as a fixture.
    for (const auto& entry : fs::directory_iterator(testsupport::SourceDir() + "/fuzz/corpus/tiff"))
        cases.push_back({entry.path().string(), imaging::kFormatTiff});
    for (const auto& c : cases) {
        CPathImage image;
        ASSERT_TRUE(image.Load(c.path)) << c.path << ": " << image.LastError();
        EXPECT_EQ(image.FormatId(), c.format) << c.path;
        if (c.format == imaging::kFormatRaw) EXPECT_EQ(image.Width(), 64) << c.path << ": the sensor, not the preview";
    }
    // The RAW formats that are not TIFF files are known by their own signatures.
    const std::pair<const char*, std::string> signatures[] = {
        {"Fujifilm RAF", std::string("FUJIFILMCCD-RAW 0201FF383501")},
        {"Canon CR3", std::string("\0\0\0\x18" "ftypcrx \0\0\0\x01", 16)},
        {"Olympus ORF", std::string("IIRO\x08\0\0\0\0\0\0\0\0\0\0\0", 16)},
        {"Panasonic RW2", std::string("IIU\0\x08\0\0\0\0\0\0\0\0\0\0\0", 16)}};
    for (const auto& [name, bytes] : signatures) {
        std::vector<uint8_t> data(bytes.begin(), bytes.end());
        data.resize(64, 0);
        EXPECT_TRUE(imaging::kRawCodec.sniff(data)) << name;
        EXPECT_FALSE(imaging::kTiffCodec.sniff(data)) << name;
    }
}

TEST(RawLimits, AHugeSensorIsRefusedBeforeAllocationAndTheHeaderNeedsNoSensorData) {
    testsupport::TempDir dir;
    LimitsGuard guard;
    DngRecipe recipe;
    recipe.width = 1200;
    recipe.height = 900;
    const std::string path = MakeDng(dir, "photo.dng", recipe);
    auto bytes = testsupport::ReadBytes(path);

    // A 2 MB file that claims a 60000 x 60000 sensor: refused for its size, not for the
    // memory it could not get.
    auto huge = bytes;
    PatchTiffTag(huge, 256, 60000);
    PatchTiffTag(huge, 257, 60000);
    imaging::Image image;
    EXPECT_FALSE(image.Decode(huge));
    EXPECT_NE(image.LastError().find("RAW: image too large: more pixels than the limit"), std::string::npos)
        << image.LastError();

    // With no room for the sensor data the pixels are refused, but the list's header read,
    // which never unpacks the sensor, still gives the size.
    imaging::CurrentLimits().maxProcessMemory = imaging::HeapInUse() + (1u << 20);
    imaging::Image full;
    EXPECT_FALSE(full.Decode(bytes));
    EXPECT_NE(full.LastError().find("not enough memory"), std::string::npos) << full.LastError();
    imaging::Image header;
    header.SetHeaderOnly(true);
    ASSERT_TRUE(header.Decode(bytes)) << header.LastError();
    EXPECT_EQ(header.FormatId(), imaging::kFormatRaw);
    EXPECT_EQ(header.Width(), 1200);
    EXPECT_EQ(header.Height(), 900);
}

TEST(RawPreview, AQuickLookTakesTheEmbeddedPreviewWhenLargeEnoughAndTheBatchNever) {
    testsupport::TempDir dir;
    DngRecipe recipe;
    recipe.width = 128;
    recipe.height = 96;
    recipe.withPreview = true; // 64 x 48, all green
    const std::string path = MakeDng(dir, "previewed.dng", recipe);
    const struct {
        bool preview;
        int scale;
        bool fromPreview;
        int width;
    } cases[] = {
        {true, 2, true, 64},   // the preview is as large as the half-size decode
        {true, 4, true, 64},   // larger than needed: taken as it is
        {true, 0, false, 128}, // a full-size look develops the sensor data
        {false, 2, false, 64}, // the batch's reduced decode develops it at half size
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.preview ? "preview" : "batch") + " at scale " + std::to_string(c.scale);
        imaging::Image image;
        image.SetPreviewDecode(c.preview);
        image.SetJpegScale(c.scale);
        ASSERT_TRUE(image.Load(path)) << what << ": " << image.LastError();
        EXPECT_EQ(image.FormatId(), imaging::kFormatRaw) << what;
        EXPECT_EQ(image.Width(), c.width) << what;
        const auto px = testsupport::ToRgba(image);
        if (c.fromPreview) {
            for (int q = 0; q < 4; ++q) ExpectNear(QuadrantColour(px, q), {0, 192, 0, 255}, 0, what);
            EXPECT_NE(image.Warning().find("embedded preview"), std::string::npos) << what;
        } else {
            for (int q = 0; q < 4; ++q) ExpectNear(QuadrantColour(px, q), Expected(recipe, q), 3, what);
        }
    }
}
