// SPDX-License-Identifier: GPL-3.0-or-later
// The size rules beside width, height and the long edge: --short-edge (the shorter side of
// portraits and landscapes alike) and --percent (as ImageMagick's -resize P%), judged by
// ImageMagick's own sizes (-resize P%, -resize NxN^), with their rules against the other size
// options and their place in presets.
#include "engine/sizestep.h"
#include "stepjudge.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using stepjudge::Batch;
using stepjudge::Make;
using testsupport::ShellQuote;

namespace {

/// ImageMagick's size of `path` after `options`.
std::pair<int, int> MagickSize(const std::string& path, const std::string& options) {
    auto r = testsupport::Run(stepjudge::kMagick + " " + ShellQuote(path) + " " + options + " -format '%w %h' info:");
    std::istringstream in(r.output);
    std::pair<int, int> size{0, 0};
    in >> size.first >> size.second;
    return size;
}

} // namespace

// The sizes, against ImageMagick's for the same rule: landscapes, portraits, squares and odd
// sides, halves that round up, sides that round up to a single pixel, and enlargements. (A
// side that rounds to nothing, which ImageMagick refuses, keeps a pixel: the plan's test.)
TEST(SizeOptions, ShortEdgeAndPercentGiveImageMagicksSizes) {
    testsupport::TempDir dir;
    const char* const sizes[] = {"101x51", "51x101", "64x64", "7x300", "333x249"};
    std::string sources;
    for (const char* s : sizes) {
        Make(std::string("-size ") + s + " gradient:red-blue", dir.File(std::string(s) + ".png"));
        sources += " " + ShellQuote(dir.File(std::string(s) + ".png"));
    }
    ASSERT_FALSE(HasFailure());
    const struct {
        const char* ours;
        const char* magick;
    } cases[] = {
        {"--percent 50", "-resize 50%"},       {"--percent 33.3", "-resize 33.3%"},
        {"--percent 150", "-resize 150%"},     {"--percent 1000", "-resize 1000%"},
        {"--percent 10", "-resize 10%"},       {"--percent 8", "-resize 8%"},
        {"--short-edge 40", "-resize 40x40^"}, {"--short-edge 1", "-resize 1x1^"},
        {"--short-edge 64", "-resize 64x64^"}, {"--short-edge 120", "-resize 120x120^"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ours);
        const std::string out = dir.File("out");
        fs::remove_all(out);
        auto r =
            Batch(dir.Path().string(), std::string("process -q -f png ") + c.ours + " -o " + ShellQuote(out) + sources);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        for (const char* s : sizes) {
            SCOPED_TRACE(s);
            const auto ours = MagickSize(out + "/" + s + ".png", "");
            const auto theirs = MagickSize(dir.File(std::string(s) + ".png"), c.magick);
            EXPECT_EQ(ours, theirs);
        }
    }
}

// The plan: a size the picture has already is no resample at all (the engine then leaves the
// file as it is), shrink-only keeps what would grow, and a reduced-scale decode is allowed
// only where the size shrinks that far.
TEST(SizeOptions, PlansResampleOnlyWhatChanges) {
    const struct {
        double percent;
        int shortEdge; // 0: by percent
        bool shrinkOnly;
        int w, h;
        int expectW, expectH;
        bool resamples;
        int scale; // ShrinkOnLoadFactor
    } cases[] = {
        {100, 0, false, 4000, 3000, 4000, 3000, false, 1}, {25, 0, false, 4000, 3000, 1000, 750, true, 2},
        {10, 0, false, 4000, 3000, 400, 300, true, 4},     {200, 0, true, 800, 600, 800, 600, false, 1},
        {0.01, 0, false, 4000, 3000, 1, 1, true, 8},       {0, 600, false, 4000, 3000, 800, 600, true, 2},
        {0, 600, false, 3000, 4000, 600, 800, true, 2},    {0, 600, false, 600, 900, 600, 900, false, 1},
        {0, 2000, true, 800, 600, 800, 600, false, 1},     {0, 2000, false, 800, 600, 2667, 2000, true, 1},
    };
    for (const auto& c : cases) {
        ResizeOptions s;
        s.percent = c.percent;
        s.byShortEdge = c.shortEdge > 0;
        if (c.shortEdge > 0) s.width = c.shortEdge;
        s.shrinkOnly = c.shrinkOnly;
        const SizePlan plan = PlanSizeStep(s, c.w, c.h);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " percent " +
                                 std::to_string(c.percent) + " short edge " + std::to_string(c.shortEdge);
        EXPECT_EQ(plan.size.width, c.expectW) << what;
        EXPECT_EQ(plan.size.height, c.expectH) << what;
        EXPECT_EQ(plan.resamples, c.resamples) << what;
        EXPECT_EQ(ShrinkOnLoadFactor(s, c.w, c.h), c.scale) << what;
    }
}

// One rule of the size at a time: the new ones take the place of the others and of a box, on
// the line; a preset keeps them, and a rule given on the line replaces the preset's.
TEST(SizeOptions, RulesExcludeEachOtherAndPresetsKeepThem) {
    testsupport::TempDir dir;
    Make("-size 200x100 gradient:red-blue", dir.File("a.png"));
    const std::string a = " " + ShellQuote(dir.File("a.png"));
    const struct {
        const char* options;
        const char* message;
    } wrong[] = {
        {"--percent 50 --width 10",
         "--percent takes the place of --width, --height, --by, --long-edge and --short-edge"},
        {"--long-edge 10 --percent 50", "--percent takes the place of"},
        {"--short-edge 10 --percent 50", "--percent takes the place of"},
        {"--short-edge 10 --height 5", "--short-edge takes the place of --width, --height, --by and --long-edge"},
        {"--long-edge 5 --short-edge 10", "--short-edge takes the place of"},
        {"--background ff0000 --percent 50", "--percent cannot be used with --background"},
        {"--short-edge 10 --background ff0000", "--short-edge cannot be used with --background"},
        {"--short-edge 0", "invalid value '0' for --short-edge (expected an integer between 1 and 30000)"},
        {"--short-edge 30001", "for --short-edge"},
        {"--percent 0", "invalid value '0' for --percent (expected a percentage above 0 and up to 1000)"},
        {"--percent 1000.5", "for --percent"},
        {"--percent 5%", "for --percent"},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.options);
        auto r = Batch(dir.Path().string(), std::string("resize -q -f png ") + w.options + a);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find(w.message), std::string::npos) << r.output;
    }
    const struct {
        const char* save;
        const char* run; ///< options beside the preset
        int w, h;
    } presets[] = {
        {"--percent 30", "", 60, 30},
        {"--short-edge 40", "", 80, 40},
        {"--percent 30", "--width 50", 50, 25}, // the line's rule replaces the preset's
        {"--short-edge 40", "--long-edge 100", 100, 50},
        {"--width 50", "--short-edge 20", 40, 20},
        {"--width 50 --height 50 --background 00ff00", "--percent 10", 20, 10}, // and its box
    };
    for (const auto& p : presets) {
        SCOPED_TRACE(std::string(p.save) + " then " + p.run);
        auto saved = Batch(dir.Path().string(), std::string("resize -q -f png ") + p.save + " --save-preset Size");
        ASSERT_EQ(saved.exitCode, 0) << saved.output;
        const std::string out = dir.File("out");
        fs::remove_all(out);
        auto run =
            Batch(dir.Path().string(), std::string("resize -q --preset Size ") + p.run + " -o " + ShellQuote(out) + a);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(MagickSize(out + "/a.png", ""), std::make_pair(p.w, p.h));
    }
}
