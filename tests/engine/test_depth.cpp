// SPDX-License-Identifier: GPL-3.0-or-later
// Sixteen bits a channel through a batch: 16-bit PNG, TIFF and PNM sources keep their depth
// through every step into the formats that hold it, the resize computed at that depth (as close
// to ImageMagick's 16-bit resize as its own 8-bit result is not), the unsharp mask and the
// photo frame at that depth too; a step that works at 8 bits says so in the report, and a
// source is never written over at less depth than it had.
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

/// A small 16-bit picture with detail to sharpen (blurred plasma and a sharp-edged square) as
/// PNG and TIFF, an 8-bit copy of it, and a 16-bit one with a graded transparency.
void MakeSmallDeepSources(const testsupport::TempDir& dir) {
    Must("/usr/bin/convert -size 64x48 -seed 3 plasma: -blur 0x1 -fill '#20c040' -draw 'rectangle 20,12 40,30' "
         "-depth 16 " + ShellQuote(dir.File("small.png")));
    Must("/usr/bin/convert " + ShellQuote(dir.File("small.png")) + " " + ShellQuote(dir.File("small.tif")));
    Must("/usr/bin/convert " + ShellQuote(dir.File("small.png")) + " -depth 8 " + ShellQuote(dir.File("eight.png")));
    Must("/usr/bin/convert -size 64x48 gradient:orange-navy -alpha set -channel A -fx 'i/w' +channel -depth 16 " +
         ShellQuote(dir.File("clear.png")));
}

/// A file's alpha as 16-bit samples, as ImageMagick reads it.
std::vector<uint16_t> Alpha16(const testsupport::TempDir& dir, const std::string& path) {
    const std::string raw = dir.File("alpha.raw");
    Must("/usr/bin/convert " + ShellQuote(path) + " -alpha extract -endian LSB -depth 16 gray:" + ShellQuote(raw));
    const auto bytes = testsupport::ReadBytes(raw);
    std::vector<uint16_t> a;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) a.push_back(uint16_t(bytes[i] | (bytes[i + 1] << 8)));
    return a;
}

// The unsharp mask works at 16 bits: a 16-bit source stays 16-bit, without a word of depth, and
// agrees with ImageMagick's 16-bit -unsharp (the same mapping of the values as the 8-bit step's
// comparison) to 50 dB, closer by 5 dB and more than the same step on its 8 bits comes.
TEST(Depth, TheUnsharpMaskAtSixteenBitsAgreesWithImageMagicksSixteenBitOne) {
    testsupport::TempDir dir;
    MakeSmallDeepSources(dir);
    struct Case {
        const char* ours;
        const char* magick;
    };
    const Case cases[] = {
        {"0.8,0.6", "-unsharp 0x0.8+0.6"}, // the default threshold
        {"1,1,0", "-unsharp 0x1+1+0"},
        {"2.5,1.5,0.1", "-unsharp 0x2.5+1.5+0.1"},
        {"0.4,2,0.02", "-unsharp 0x0.4+2+0.02"},
    };
    const Samples source = Read16(dir, dir.File("small.png"));
    for (const Case& c : cases) {
        const Samples reference = Read16(dir, dir.File("small.png"), c.magick);
        fs::remove_all(dir.File("eight-out"));
        auto r = testsupport::Batch(std::string("process -q --unsharp ") + c.ours + " -f png -o " +
                                    ShellQuote(dir.File("eight-out")) + " " + ShellQuote(dir.File("eight.png")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const double eightBits = Psnr16(Read16(dir, dir.File("eight-out/eight.png")).rgb, reference.rgb);
        for (const char* name : {"small.png", "small.tif"}) {
            SCOPED_TRACE(std::string(name) + " --unsharp " + c.ours);
            fs::remove_all(dir.File("out"));
            r = testsupport::Batch(std::string("process --unsharp ") + c.ours + " -f png -o " +
                                   ShellQuote(dir.File("out")) + " " + ShellQuote(dir.File(name)));
            ASSERT_EQ(r.exitCode, 0) << r.output;
            EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("8 bits"), std::string::npos) << r.output;
            const Samples ours = Read16(dir, dir.File("out/small.png"));
            EXPECT_EQ(ours.depth, 16);
            ASSERT_EQ(ours.rgb.size(), source.rgb.size());
            EXPECT_NE(ours.rgb, source.rgb) << "the mask changed the picture";
            const double db = Psnr16(ours.rgb, reference.rgb);
            EXPECT_GE(db, 50.0);
            EXPECT_GT(db, eightBits + 5) << db << " dB at 16 bits, " << eightBits << " dB at 8";
        }
    }
}

// The photo frame works at 16 bits: a 16-bit source stays 16-bit, as large as the 8-bit frame
// of the same picture; every band holds its 8-bit colour times 257 at its place, the picture
// inside (and its transparency) is the source's samples exactly, and a caption's pixels are
// the 8-bit frame's caption at 16 bits.
TEST(Depth, ThePhotoFrameAtSixteenBitsHoldsItsColoursAndThePictureExactly) {
    testsupport::TempDir dir;
    MakeSmallDeepSources(dir);
    struct Case {
        int outer, inner, line;
        const char* caption; ///< empty: none
    };
    const Case cases[] = {{5, 3, 2, ""}, {0, 4, 0, ""}, {3, 0, 1, ""}, {0, 0, 3, ""}, {2, 2, 1, "Ab"}};
    const uint16_t outer[3] = {0xff * 257, 0x80 * 257, 0x00}, line[3] = {0x12 * 257, 0xfe * 257, 0x01 * 257},
                   inner[3] = {0x10 * 257, 0x20 * 257, 0x30 * 257}, ink[3] = {0xf0 * 257, 0xe0 * 257, 0xd0 * 257};
    const std::string colours = " --frame-colour FF8000 --frame-line-colour 12FE01 --frame-inner-colour 102030 "
                                "--caption-colour F0E0D0 ";
    for (const Case& c : cases) {
        const std::string bands = std::to_string(c.outer) + "," + std::to_string(c.inner) + "," + std::to_string(c.line);
        std::string options = "process -q --frame " + bands + colours;
        if (*c.caption) options += std::string("--caption ") + c.caption + " --caption-size 14 ";
        fs::remove_all(dir.File("eight-out"));
        auto r = testsupport::Batch(options + "-f png -o " + ShellQuote(dir.File("eight-out")) + " " +
                                    ShellQuote(dir.File("eight.png")));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto eight = testsupport::Run("/usr/bin/identify -format '%w %h' " +
                                            ShellQuote(dir.File("eight-out/eight.png")));
        const Samples eightFrame = Read16(dir, dir.File("eight-out/eight.png"));
        for (const char* name : {"small.png", "small.tif", "clear.png"}) {
            SCOPED_TRACE(std::string(name) + " --frame " + bands + " " + c.caption);
            fs::remove_all(dir.File("out"));
            r = testsupport::Batch(options + "-f png -o " + ShellQuote(dir.File("out")) + " " + ShellQuote(dir.File(name)));
            ASSERT_EQ(r.exitCode, 0) << r.output;
            EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
            const std::string written = dir.File("out/" + fs::path(name).stem().string() + ".png");
            const auto size = testsupport::Run("/usr/bin/identify -format '%w %h' " + ShellQuote(written));
            EXPECT_EQ(size.output, eight.output);
            const Samples ours = Read16(dir, written), source = Read16(dir, dir.File(name));
            EXPECT_EQ(ours.depth, 16);
            const int w = 64, h = 48, b = c.outer + c.inner + c.line;
            const int W = w + 2 * b, H = int(ours.rgb.size() / 3) / W, cap = H - h - 2 * b;
            ASSERT_EQ(ours.rgb.size(), size_t(W) * size_t(H) * 3);
            ASSERT_EQ(eightFrame.rgb.size(), ours.rgb.size());
            EXPECT_EQ(cap > 0, *c.caption != 0);
            const std::vector<uint16_t> alpha = Alpha16(dir, written), sourceAlpha = Alpha16(dir, dir.File(name));
            size_t wrong = 0, wrongAlpha = 0, inked = 0;
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const size_t at = (size_t(y) * size_t(W) + size_t(x)) * 3;
                    const uint16_t* got = &ours.rgb[at];
                    const bool picture = x >= b && x < b + w && y >= b && y < b + h;
                    const int edge = std::min(std::min(x, W - 1 - x), std::min(y, H - 1 - y));
                    const bool captionRows = y >= b + h + c.inner && y < b + h + c.inner + cap;
                    const uint16_t* want = picture ? &source.rgb[(size_t(y - b) * w + size_t(x - b)) * 3]
                                           : edge < c.outer          ? outer
                                           : edge < c.outer + c.line ? line
                                           : captionRows             ? &eightFrame.rgb[at] // the 8-bit caption
                                                                     : inner;
                    wrong += !std::equal(got, got + 3, want);
                    if (captionRows && !picture && edge >= c.outer + c.line) {
                        inked += std::equal(got, got + 3, ink);
                        wrong += !std::equal(got, got + 3, ink) && !std::equal(got, got + 3, inner);
                    }
                    const uint16_t wantAlpha = picture ? sourceAlpha[size_t(y - b) * w + size_t(x - b)] : 65535;
                    wrongAlpha += alpha[size_t(y) * W + size_t(x)] != wantAlpha;
                }
            EXPECT_EQ(wrong, 0u);
            EXPECT_EQ(wrongAlpha, 0u);
            EXPECT_EQ(inked > 0, cap > 0) << inked << " pixels of the caption's colour";
        }
    }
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
    struct Case {
        const char* command;
        const char* after; ///< depth and size
    };
    // The unsharp mask and the frame, which once worked at 8 bits, are no loss of depth either.
    const Case cases[] = {{"rotate -q --angle 90", "16 200x300"},
                          {"process -q --unsharp 0.8,0.6", "16 300x200"},
                          {"process -q --frame 4,2,1", "16 314x214"}};
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        MakeDeepSources(dir);
        for (const char* source : {"deep.png", "deep.tif", "gray.png"}) {
            SCOPED_TRACE(std::string(source) + " " + c.command);
            const auto before = testsupport::ReadBytes(dir.File(source));
            const auto r = testsupport::Batch(std::string(c.command) + " --overwrite-sources --if-exists overwrite " +
                                              ShellQuote(dir.File(source)));
            ASSERT_EQ(r.exitCode, 0) << r.output;
            EXPECT_EQ(r.output.find("8 bits"), std::string::npos) << r.output;
            const auto after = testsupport::Run("/usr/bin/identify -format '%z %wx%h' " + ShellQuote(dir.File(source)));
            EXPECT_EQ(after.output, c.after);
            EXPECT_NE(testsupport::ReadBytes(dir.File(source)), before) << "written over";
        }
    }
}
