// SPDX-License-Identifier: GPL-3.0-or-later
// The tone steps of `process`: unsharp, level, gamma, brightness-contrast, saturation and
// auto-level within 40 dB of ImageMagick's -unsharp, -level, -gamma, -brightness-contrast,
// -modulate and -auto-level, with transparency untouched as there; grayscale within a level of
// Pillow's convert("L"), sepia within a level of the matrix; the values that change nothing
// leave the picture as it is, and values past each range are refused with what it takes.
#include "stepjudge.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;
using stepjudge::Batch;
using stepjudge::Make;
using testsupport::ShellQuote;

namespace {

const struct {
    const char* name;
    const char* make;
} kKinds[] = {
    {"rgb.png", "-size 48x32 gradient:red-blue -fill yellow -draw 'rectangle 4,5 15,12' -depth 8"},
    {"alpha.png", "-size 48x32 gradient:lime-navy -alpha set -channel A -fx 'i/w' +channel -depth 8"},
    {"palette.gif", "-seed 3 -size 48x32 plasma:red-green -colors 64"},
    {"gray.png", "-size 48x32 gradient:white-black -fill gray40 -draw 'circle 10,10 16,16' -colorspace Gray -depth 8"},
    {"grayalpha.png", "-size 48x32 gradient:gray20-gray90 -colorspace Gray -alpha set -channel A -fx 'j/h' +channel "
                      "-depth 8"},
    {"photo.jpg", "-seed 7 -size 48x32 plasma:fuchsia-navy -quality 95"},
    {"deep.png", "-size 48x32 gradient:orange-purple -fill white -draw 'rectangle 5,5 20,15' -depth 16"},
    // Channels of different ranges: a stretch of the three alike is not one of each.
    {"dim.png", "-size 48x32 gradient:'rgb(40,60,80)-rgb(120,200,90)' -depth 8"},
};

std::string Title(const char* name) {
    return fs::path(name).stem().string();
}

/// The pictures of every kind in `dir`, and their paths for the command line.
std::string MakeKinds(const testsupport::TempDir& dir) {
    std::string sources;
    for (const auto& k : kKinds) {
        Make(k.make, dir.File(k.name));
        sources += " " + ShellQuote(dir.File(k.name));
    }
    return sources;
}

} // namespace

TEST(ToneSteps, ComeWithin40DbOfImageMagickAndKeepTransparency) {
    testsupport::TempDir dir;
    const std::string sources = MakeKinds(dir);
    ASSERT_FALSE(HasFailure());
    const struct {
        const char* ours;
        const char* magick;
    } cases[] = {
        {"--unsharp 0.8,0.6", "-unsharp 0x0.8+0.6"}, // the default threshold: 0.05
        {"--unsharp 1,1,0", "-unsharp 0x1+1+0"},
        {"--unsharp 2.5,1.5,0.1", "-unsharp 0x2.5+1.5+0.1"},
        {"--unsharp 0.4,2,0.02", "-unsharp 0x0.4+2+0.02"},
        {"--unsharp 100,50,1", "-unsharp 0x100+50+1"}, // the ranges' ends
        {"--level 10,90,1.5", "-level 10%,90%,1.5"},
        {"--level 0,60", "-level 0%,60%"},
        {"--level 20,100,0.5", "-level 20%,100%,0.5"},
        {"--level 0,100,0.01", "-level 0%,100%,0.01"},
        {"--level 0,100,100", "-level 0%,100%,100"},
        {"--gamma 1.7", "-gamma 1.7"},
        {"--gamma 0.45", "-gamma 0.45"},
        {"--gamma 0.01", "-gamma 0.01"},
        {"--gamma 100", "-gamma 100"},
        {"--brightness-contrast 20,30", "-brightness-contrast 20x30"},
        {"--brightness-contrast -40,-60", "-brightness-contrast -40x-60"},
        {"--brightness-contrast 0,100", "-brightness-contrast 0x100"},
        {"--brightness-contrast 100,-100", "-brightness-contrast 100x-100"},
        {"--brightness-contrast -100,0", "-brightness-contrast -100x0"},
        {"--saturation 150", "-modulate 100,150"},
        {"--saturation 0", "-modulate 100,0"},
        {"--saturation 40", "-modulate 100,40"},
        {"--saturation 1000", "-modulate 100,1000"},
        {"--auto-level", "-auto-level"},
    };
    for (const auto& k : kKinds) {
        std::vector<stepjudge::MagickJob> jobs;
        for (size_t i = 0; i < std::size(cases); ++i)
            jobs.push_back({cases[i].magick, dir.File("ref-" + std::to_string(i) + "-" + Title(k.name) + ".png")});
        stepjudge::MagickResults(dir.File(k.name), jobs);
    }
    ASSERT_FALSE(HasFailure());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].ours);
        const std::string out = dir.File("out-" + std::to_string(i));
        auto r = Batch(dir.Path().string(),
                       "process -q -f png " + std::string(cases[i].ours) + " -o " + ShellQuote(out) + sources);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        for (const auto& k : kKinds) {
            SCOPED_TRACE(k.name);
            const auto ours = testsupport::DecodeWithPillow(out + "/" + Title(k.name) + ".png");
            const auto theirs =
                testsupport::DecodeWithPillow(dir.File("ref-" + std::to_string(i) + "-" + Title(k.name) + ".png"));
            const auto source = testsupport::DecodeWithPillow(dir.File(k.name));
            ASSERT_TRUE(ours.Valid() && theirs.Valid() && source.Valid());
            ASSERT_EQ(ours.width, theirs.width);
            ASSERT_EQ(ours.height, theirs.height);
            EXPECT_GE(testsupport::Psnr(stepjudge::Visible(ours), stepjudge::Visible(theirs)), 40.0);
            // Transparency is the source's, as ImageMagick leaves it.
            EXPECT_EQ(testsupport::Psnr(stepjudge::AlphaAsGray(ours), stepjudge::AlphaAsGray(source)),
                      std::numeric_limits<double>::infinity());
        }
    }
}

// Grey is Rec. 601 luma of the stored values, as Pillow's convert("L") makes it; sepia is the
// classic matrix, computed here. Both are judged against the picture as the program reads it
// (a step-less run), so that only the step is judged; transparency stays.
TEST(ToneSteps, GrayscaleIsPillowsLumaAndSepiaTheMatrix) {
    testsupport::TempDir dir;
    const std::string sources = MakeKinds(dir);
    ASSERT_FALSE(HasFailure());
    for (const char* run : {"plain", "grayscale", "sepia"}) {
        const std::string options = std::string(run) == "plain" ? "" : std::string("--") + run;
        auto r =
            Batch(dir.Path().string(), "process -q -f png " + options + " -o " + ShellQuote(dir.File(run)) + sources);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.name);
        const std::string file = "/" + Title(k.name) + ".png";
        // Pillow's luma of the plain result, written by Pillow itself.
        const std::string luma = dir.File(Title(k.name) + "-L.png");
        auto py = testsupport::Run("/usr/bin/python3 -c " +
                                   ShellQuote("import sys\nfrom PIL import Image\n"
                                              "Image.open(sys.argv[1]).convert('RGB').convert('L').save(sys.argv[2])") +
                                   " " + ShellQuote(dir.File("plain") + file) + " " + ShellQuote(luma) + " 2>&1");
        ASSERT_EQ(py.exitCode, 0) << py.output;
        const auto plain = testsupport::DecodeWithPillow(dir.File("plain") + file);
        const auto pillow = testsupport::DecodeWithPillow(luma);
        const auto gray = testsupport::DecodeWithPillow(dir.File("grayscale") + file);
        const auto sepia = testsupport::DecodeWithPillow(dir.File("sepia") + file);
        ASSERT_TRUE(plain.Valid() && pillow.Valid() && gray.Valid() && sepia.Valid());
        ASSERT_EQ(gray.data.size(), plain.data.size());
        ASSERT_EQ(sepia.data.size(), plain.data.size());
        // A 16-bit source stays 16-bit gray (Pillow's "I").
        if (std::string(k.name) == "deep.png")
            EXPECT_EQ(gray.mode, "I");
        else
            EXPECT_TRUE(gray.mode == "L" || gray.mode == "LA") << gray.mode;
        int grayOff = 0, sepiaOff = 0, alphaOff = 0;
        for (size_t i = 0; i < plain.data.size(); i += 4) {
            const double r = plain.data[i], g = plain.data[i + 1], b = plain.data[i + 2];
            const double m[3] = {.393 * r + .769 * g + .189 * b, .349 * r + .686 * g + .168 * b,
                                 .272 * r + .534 * g + .131 * b};
            for (int c = 0; c < 3; ++c) {
                sepiaOff = std::max(sepiaOff, int(std::fabs(std::min(255.0, std::round(m[c])) - sepia.data[i + c])));
                grayOff = std::max(grayOff, std::abs(int(gray.data[i + c]) - int(pillow.data[i])));
            }
            alphaOff = std::max({alphaOff, std::abs(gray.data[i + 3] - plain.data[i + 3]),
                                 std::abs(sepia.data[i + 3] - plain.data[i + 3])});
        }
        EXPECT_LE(grayOff, 1);
        EXPECT_LE(sepiaOff, 1);
        EXPECT_EQ(alphaOff, 0);
    }
}

// The values that change nothing leave every pixel as a step-less run writes it, and the
// engine does not run the step at all: a JPEG XL output keeps the JPEG's own code then, as it
// does without the step.
TEST(ToneSteps, ValuesThatChangeNothingLeaveThePictureAsItIs) {
    testsupport::TempDir dir;
    const std::string sources = MakeKinds(dir);
    ASSERT_FALSE(HasFailure());
    auto plain = Batch(dir.Path().string(), "process -q -f png -o " + ShellQuote(dir.File("plain")) + sources);
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    const char* const unchanged[] = {"--level 0,100,1",           "--level 0,100",    "--gamma 1",
                                     "--brightness-contrast 0,0", "--saturation 100", "--unsharp 1,0",
                                     "--border 0,none",           "--percent 100"};
    for (const char* options : unchanged) {
        SCOPED_TRACE(options);
        const std::string out = dir.File(std::string("out") + std::to_string(&options - unchanged));
        auto r = Batch(dir.Path().string(),
                       "process -q -f png " + std::string(options) + " -o " + ShellQuote(out) + sources);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        for (const auto& k : kKinds) {
            SCOPED_TRACE(k.name);
            EXPECT_EQ(testsupport::ReadBytes(out + "/" + Title(k.name) + ".png"),
                      testsupport::ReadBytes(dir.File("plain") + "/" + Title(k.name) + ".png"));
        }
    }
    // A JPEG through a step that changes nothing keeps its own code in a JPEG XL file, as it
    // does through no step: the engine knows the step leaves the pixels as they came.
    const std::string jpeg = ShellQuote(dir.File("photo.jpg"));
    auto kept = Batch(dir.Path().string(), "process -q -f jxl --recompress-jpeg --gamma 1 --level 0,100 -o " +
                                               ShellQuote(dir.File("jxl")) + " " + jpeg);
    auto bare = Batch(dir.Path().string(),
                      "process -q -f jxl --recompress-jpeg -o " + ShellQuote(dir.File("bare")) + " " + jpeg);
    ASSERT_EQ(kept.exitCode, 0) << kept.output;
    ASSERT_EQ(bare.exitCode, 0) << bare.output;
    EXPECT_EQ(testsupport::ReadBytes(dir.File("jxl/photo.jxl")), testsupport::ReadBytes(dir.File("bare/photo.jxl")));
}

// Every option's range: a value just past either end, or of the wrong form, is a usage error
// that names the option and says what it takes; the ends themselves are taken.
TEST(ToneSteps, ValuesPastTheRangesAreRefusedWithWhatTheOptionTakes) {
    testsupport::TempDir dir;
    Make("-size 6x4 gradient:red-blue", dir.File("a.png"));
    const struct {
        const char* options;
        const char* message; ///< empty: taken
    } cases[] = {
        {"--level 0,100,0.01", ""},
        {"--level 0,100,100", ""},
        {"--level 99.9,100", ""},
        {"--level -1,100", "invalid value '-1,100' for --level (expected BLACK,WHITE[,GAMMA]"},
        {"--level 0,100.5", "for --level"},
        {"--level 50,50", "for --level"},
        {"--level 60,40", "for --level"},
        {"--level 0,100,0.009", "for --level"},
        {"--level 0,100,100.1", "for --level"},
        {"--level 10", "for --level"},
        {"--level 1,2,3,4", "for --level"},
        {"--gamma 0.01", ""},
        {"--gamma 100", ""},
        {"--gamma 0", "invalid value '0' for --gamma (expected a number from 0.01 to 100)"},
        {"--gamma 100.5", "for --gamma"},
        {"--gamma nan", "for --gamma"},
        {"--gamma 0x1p1", "for --gamma"},
        {"--brightness-contrast -100,100", ""},
        {"--brightness-contrast 100,-100", ""},
        {"--brightness-contrast 100.1,0", "invalid value '100.1,0' for --brightness-contrast (expected B,C"},
        {"--brightness-contrast 0,-101", "for --brightness-contrast"},
        {"--brightness-contrast 5", "for --brightness-contrast"},
        {"--saturation 0", ""},
        {"--saturation 1000", ""},
        {"--saturation -1", "invalid value '-1' for --saturation (expected a percentage from 0 to 1000)"},
        {"--saturation 1000.5", "for --saturation"},
        {"--unsharp 0.01,0", ""},
        {"--unsharp 5,50,1", ""},
        {"--unsharp 0,1", "invalid value '0,1' for --unsharp (expected SIGMA,AMOUNT[,THRESHOLD]"},
        {"--unsharp 100.5,1", "for --unsharp"},
        {"--unsharp 1,50.5", "for --unsharp"},
        {"--unsharp 1,-1", "for --unsharp"},
        {"--unsharp 1,1,1.5", "for --unsharp"},
        {"--unsharp 1", "for --unsharp"},
        {"--auto-level=1", "--auto-level takes no value"},
        {"--grayscale=on", "--grayscale takes no value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        auto r = Batch(dir.Path().string(), std::string("process -q -f png ") + c.options + " -o " +
                                                ShellQuote(dir.File("out")) + " " + ShellQuote(dir.File("a.png")));
        if (*c.message == '\0') {
            EXPECT_EQ(r.exitCode, 0) << r.output;
        } else {
            EXPECT_EQ(r.exitCode, 2) << r.output;
            EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        }
    }
}
