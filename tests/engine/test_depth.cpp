// Sixteen bits a channel through a batch: 16-bit PNG, TIFF and PNM sources keep their depth
// through every step into the formats that hold it, the resize computed at that depth (as close
// to ImageMagick's 16-bit resize as its own 8-bit result is not); a step that works at 8 bits
// says so in the report, and a source is never written over at less depth than it had.
#include "support/jobsupport.h"
#include "support/testsupport.h"

#include "engine/pathimage.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

void Must(const std::string& command) {
    const auto r = testsupport::Run(command + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.output;
}

/// A file's pixels as ImageMagick reads them: 16-bit R, G, B samples, as its raw output gives
/// them (little-endian), and the file's depth (%z).
struct Samples {
    int depth = 0;
    std::vector<uint16_t> rgb;
};

Samples Read16(const testsupport::TempDir& dir, const std::string& path, const std::string& options = "") {
    Samples s;
    s.depth = std::atoi(testsupport::Run("/usr/bin/identify -format '%z' " + ShellQuote(path)).output.c_str());
    const std::string raw = dir.File("samples.raw");
    Must("/usr/bin/convert " + ShellQuote(path) + " " + options + " -endian LSB -depth 16 rgb:" + ShellQuote(raw));
    const auto bytes = testsupport::ReadBytes(raw);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) s.rgb.push_back(uint16_t(bytes[i] | (bytes[i + 1] << 8)));
    return s;
}

/// Peak signal-to-noise ratio at 16 bits; -1 when the sizes differ, infinity when equal.
double Psnr16(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    if (a.size() != b.size() || a.empty()) return -1;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? INFINITY : 10 * std::log10(65535.0 * 65535.0 * double(a.size()) / sum);
}

/// A smooth photo-like 16-bit picture (ImageMagick's plasma, blurred) as PNG, TIFF and PPM, and
/// a 16-bit gray one.
void MakeDeepSources(const testsupport::TempDir& dir) {
    Must("/usr/bin/convert -size 300x200 -seed 7 plasma: -blur 0x2 -depth 16 " + ShellQuote(dir.File("deep.png")));
    Must("/usr/bin/convert " + ShellQuote(dir.File("deep.png")) + " " + ShellQuote(dir.File("deep.tif")));
    Must("/usr/bin/convert " + ShellQuote(dir.File("deep.png")) + " " + ShellQuote(dir.File("deep.ppm")));
    Must("/usr/bin/convert " + ShellQuote(dir.File("deep.png")) + " -colorspace gray -depth 16 " +
         ShellQuote(dir.File("gray.png")));
}

/// A step that has no deep path: it leaves the picture as it is, at 8 bits.
class EightBitStep : public Step {
public:
    static const StepType kType;
    const StepType& Type() const override { return kType; }
    std::unique_ptr<Step> Clone() const override { return std::make_unique<EightBitStep>(*this); }
    bool LeavesAsIs(const PictureFacts&, int) const override { return false; }
    bool Apply(const StepRun&, CPathImage& image) const override { return !image.IsDeep() || image.Fail("deep"); }
};
const StepType EightBitStep::kType{.name = "eight", .title = "Eight", .make = MakeStepOf<EightBitStep>};

} // namespace

TEST(Depth, SixteenBitSourcesStaySixteenBitThroughEveryStep) {
    testsupport::TempDir dir;
    MakeDeepSources(dir);
    struct Chain {
        const char* command;
        int width, height;
    };
    const Chain chains[] = {
        {"resize --width 150", 150, 100},
        {"rotate --angle 90", 200, 300},
        {"rotate --angle 12", 0, 0},
        {"process --flip vertical", 300, 200},
        {"watermark --text Mark --font-size 12", 300, 200},
        {"resize --width 120 --height 120 --background 336699", 120, 120},
        {"process --crop 100x80+10+10", 100, 80},
        {"process --crop-aspect 1:1", 200, 200},
        {"process --border 5", 310, 210},
        {"process --canvas 320x240", 320, 240},
    };
    for (const char* source : {"deep.png", "deep.tif", "deep.ppm", "gray.png"}) {
        for (const Chain& chain : chains) {
            for (const char* format : {"png", "tif", "pnm"}) {
                const std::string what = std::string(source) + " " + chain.command + " -f " + format;
                SCOPED_TRACE(what);
                fs::remove_all(dir.File("out"));
                const auto r = testsupport::Batch(std::string(chain.command) + " -q -f " + format + " -o " +
                                                  ShellQuote(dir.File("out")) + " " + ShellQuote(dir.File(source)));
                ASSERT_EQ(r.exitCode, 0) << r.output;
                EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
                const std::string written = dir.File(std::string("out/") + fs::path(source).stem().string() + "." + format);
                const auto size = testsupport::Run("/usr/bin/identify -format '%z %w %h %[channels]' " + ShellQuote(written));
                std::istringstream in(size.output);
                int depth = 0, w = 0, h = 0;
                std::string channels;
                in >> depth >> w >> h >> channels;
                EXPECT_EQ(depth, 16) << size.output;
                if (chain.width) EXPECT_EQ(w, chain.width);
                if (chain.height) EXPECT_EQ(h, chain.height);
                // A gray source stays gray where nothing of colour was drawn on it.
                const std::string command = chain.command;
                if (std::string(source) == "gray.png" && command.find("background") == std::string::npos &&
                    command.find("watermark") == std::string::npos)
                    EXPECT_EQ(channels.substr(0, 4), "gray") << size.output;
            }
        }
    }
}

TEST(Depth, ASixteenBitResizeAgreesWithImageMagicksSixteenBitOne) {
    testsupport::TempDir dir;
    MakeDeepSources(dir);
    // ImageMagick's Q16 resize with its default shrinking filter, Lanczos of three lobes.
    const Samples reference = Read16(dir, dir.File("deep.png"), "-filter Lanczos -resize 150x100");
    ASSERT_EQ(reference.rgb.size(), 150u * 100u * 3u);
    // The same resize of the picture at 8 bits, for how far 8 bits are from it.
    Must("/usr/bin/convert " + ShellQuote(dir.File("deep.png")) + " -depth 8 " + ShellQuote(dir.File("eight.png")));
    auto r = testsupport::Batch("resize -q --width 150 --filter lanczos3 -f png -o " + ShellQuote(dir.File("eight")) +
                                " " + ShellQuote(dir.File("eight.png")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const double eightBits = Psnr16(Read16(dir, dir.File("eight/eight.png")).rgb, reference.rgb);
    for (const char* source : {"deep.png", "deep.tif"}) {
        SCOPED_TRACE(source);
        fs::remove_all(dir.File("out"));
        r = testsupport::Batch("resize -q --width 150 --filter lanczos3 -f png -o " + ShellQuote(dir.File("out")) + " " +
                               ShellQuote(dir.File(source)));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const Samples ours = Read16(dir, dir.File("out/deep.png"));
        EXPECT_EQ(ours.depth, 16);
        const double db = Psnr16(ours.rgb, reference.rgb);
        EXPECT_GE(db, 50.0);
        // Computed at 16 bits, not at 8 and widened.
        EXPECT_GT(db, eightBits + 20) << db << " dB at 16 bits, " << eightBits << " dB at 8";
    }
}

TEST(Depth, TurnsFlipsCropsAndCanvasesMoveSixteenBitSamplesExactly) {
    testsupport::TempDir dir;
    MakeDeepSources(dir);
    struct Case {
        const char* ours;
        const char* magick;
    };
    const Case cases[] = {{"rotate --angle 90", "-rotate -90"}, {"rotate --angle 180", "-rotate 180"},
                          {"process --flip horizontal", "-flop"},
                          {"process --crop 100x80+10+30", "-crop 100x80+10+30 +repage"},
                          {"process --crop-aspect 1:1", "-gravity center -crop 200x200+0+0 +repage"},
                          {"process --border 4,ff8000", "-bordercolor '#ff8000' -border 4"},
                          {"process --canvas 320x230,tl,336699", "-background '#336699' -gravity northwest -extent 320x230"},
                          {"process --canvas 250x150,br", "-background white -gravity southeast -extent 250x150"},
                          {"process --canvas 320x230,c,none", "-background none -gravity center -extent 320x230"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ours);
        fs::remove_all(dir.File("out"));
        const auto r = testsupport::Batch(std::string(c.ours) + " -q -f tif -o " + ShellQuote(dir.File("out")) + " " +
                                          ShellQuote(dir.File("deep.png")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(Read16(dir, dir.File("out/deep.tif")).rgb, Read16(dir, dir.File("deep.png"), c.magick).rgb);
    }
}

// The tone steps compute at 16 bits: each agrees with ImageMagick's 16-bit result of the same
// operation to a few of 65535 levels, where the same step at 8 bits is off by a level of 256.
TEST(Depth, ToneStepsAgreeWithImageMagicksSixteenBitOnes) {
    testsupport::TempDir dir;
    MakeDeepSources(dir);
    struct Case {
        const char* ours;
        const char* magick;
        int tolerance; ///< of 65535
    };
    const Case cases[] = {
        {"--gamma 1.8", "-gamma 1.8", 2},
        {"--level 10,90,1.2", "-level 10%,90%,1.2", 2},
        {"--brightness-contrast 10,20", "-brightness-contrast 10x20", 2},
        {"--auto-level", "-auto-level", 2},
        {"--saturation 150", "-modulate 100,150", 8},
        {"--grayscale", "-fx '0.299*r+0.587*g+0.114*b'", 2},
        {"--sepia", "-color-matrix '0.393 0.769 0.189 0.349 0.686 0.168 0.272 0.534 0.131'", 2},
    };
    const Samples source = Read16(dir, dir.File("deep.png"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ours);
        fs::remove_all(dir.File("out"));
        const auto r = testsupport::Batch(std::string("process -q ") + c.ours + " -f png -o " + ShellQuote(dir.File("out")) +
                                          " " + ShellQuote(dir.File("deep.png")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
        const Samples ours = Read16(dir, dir.File("out/deep.png"));
        EXPECT_EQ(ours.depth, 16);
        const Samples theirs = Read16(dir, dir.File("deep.png"), c.magick);
        ASSERT_EQ(ours.rgb.size(), theirs.rgb.size());
        int worst = 0;
        size_t changed = 0;
        for (size_t i = 0; i < ours.rgb.size(); ++i) {
            worst = std::max(worst, std::abs(int(ours.rgb[i]) - int(theirs.rgb[i])));
            changed += ours.rgb[i] != source.rgb[i];
        }
        EXPECT_LE(worst, c.tolerance);
        EXPECT_GT(changed, ours.rgb.size() / 2) << "the step changed the picture";
    }
}

TEST(Depth, AnEightBitFormatIsTheUsersChoiceAndSaysNothing) {
    testsupport::TempDir dir;
    MakeDeepSources(dir);
    const auto r = testsupport::Batch("resize -q --width 100 -f jpg -o " + ShellQuote(dir.File("out")) + " " +
                                      ShellQuote(dir.File("deep.png")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
}

TEST(Depth, AStepWithoutADeepPathGetsEightBitsAndTheReportSaysSo) {
    testsupport::TempDir dir;
    MakeDeepSources(dir);
    fs::copy_file(dir.File("deep.tif"), dir.File("over.tif"));
    const auto before = testsupport::ReadBytes(dir.File("over.tif"));
    CImageJob job(ProcessRecipe());
    job.recipe.Add(EightBitStep::kType);
    job.recipe.files = {dir.File("deep.png")};
    jobsupport::SetFormat(job, imaging::kFormatPng);
    job.recipe.output.outputDir = dir.File("out");
    fs::create_directories(dir.File("out"));
    job.Run();
    ASSERT_EQ(job.Reports().size(), 1u);
    EXPECT_EQ(job.Reports()[0].outcome, FileReport::Outcome::Written) << job.Reports()[0].reason;
    EXPECT_EQ(job.Reports()[0].warning, "depth: 16 bits a channel, 8 kept (the eight step works at 8 bits)");
    EXPECT_EQ(Read16(dir, dir.File("out/deep.png")).depth, 8);
    // Over the source, the same step is refused: the source stays as it was.
    CImageJob over(ProcessRecipe());
    over.recipe.Add(EightBitStep::kType);
    over.recipe.files = {dir.File("over.tif")};
    over.recipe.output.overSources = true;
    over.m_overwriteAnswer = OverwriteAnswer::YesForAll;
    over.Run();
    ASSERT_EQ(over.Reports().size(), 1u);
    EXPECT_EQ(over.Reports()[0].outcome, FileReport::Outcome::SaveFailed);
    EXPECT_EQ(over.Reports()[0].reason,
              "kept the source as it is: the output would lose depth: 16 bits a channel, 8 kept (the eight step works "
              "at 8 bits)");
    EXPECT_EQ(testsupport::ReadBytes(dir.File("over.tif")), before);
}

TEST(Depth, WrittenOverItsSourceASixteenBitFileStaysSixteenBit) {
    testsupport::TempDir dir;
    MakeDeepSources(dir);
    for (const char* source : {"deep.png", "deep.tif", "gray.png"}) {
        SCOPED_TRACE(source);
        const auto r = testsupport::Batch("rotate -q --angle 90 --overwrite-sources --if-exists overwrite " +
                                          ShellQuote(dir.File(source)));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto after = testsupport::Run("/usr/bin/identify -format '%z %wx%h' " + ShellQuote(dir.File(source)));
        EXPECT_EQ(after.output, "16 200x300");
    }
}
