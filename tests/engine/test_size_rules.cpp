// SPDX-License-Identifier: GPL-3.0-or-later
// The size rules beside width and height: the long edge (portraits and landscapes end at the
// same long side) and shrink-only (a picture already within the size keeps its own), in the
// size step and end to end through lumenstack-batch, judged by Pillow.
#include "engine/sizestep.h"
#include "engine/steps/resizestep.h"
#include "support/jobsupport.h"
#include "settings/store.h"
#include "support/testsupport.h"

#include <QSettings>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

TEST(SizeRules, LongEdgeAndShrinkOnlyPlanTheSizeOfPortraitsLandscapesAndSmallPictures) {
    const struct {
        bool longEdge, shrinkOnly, byWidth;
        int side; // width (long edge: its length), or height when not by width
        int w, h;
        int expectW, expectH;
        bool resamples;
    } cases[] = {
        {true, false, true, 1600, 4000, 3000, 1600, 1200, true},  // landscape: the width is long
        {true, false, true, 1600, 3000, 4000, 1200, 1600, true},  // portrait: the height is long
        {true, false, true, 1600, 2000, 2000, 1600, 1600, true},  // square
        {true, false, true, 1600, 800, 600, 1600, 1200, true},    // small: enlarged
        {true, true, true, 1600, 800, 600, 800, 600, false},      // small, shrink only: kept
        {true, true, true, 1600, 600, 800, 600, 800, false},
        {true, true, true, 1600, 1600, 900, 1600, 900, false},    // already at the size
        {true, true, true, 1600, 3000, 4000, 1200, 1600, true},   // large, shrink only: shrunk
        {false, true, true, 1600, 800, 600, 800, 600, false},     // by width, small: kept
        {false, true, true, 1600, 4000, 3000, 1600, 1200, true},
        {false, true, false, 500, 300, 800, 188, 500, true},      // by height, tall: shrunk
        {false, true, false, 500, 800, 300, 800, 300, false},     // by height, short: kept
        {false, false, false, 500, 800, 300, 1333, 500, true},    // without the rule: enlarged
    };
    for (const auto& c : cases) {
        ResizeOptions s;
        s.fill = false;
        s.byLongEdge = c.longEdge;
        s.shrinkOnly = c.shrinkOnly;
        s.byWidth = c.byWidth;
        s.byHeight = !c.byWidth;
        (c.byWidth ? s.width : s.height) = c.side;
        const SizePlan plan = PlanSizeStep(s, c.w, c.h);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + (c.longEdge ? " long edge" : "") +
                                 (c.shrinkOnly ? " shrink only" : "");
        EXPECT_EQ(plan.size.width, c.expectW) << what;
        EXPECT_EQ(plan.size.height, c.expectH) << what;
        EXPECT_EQ(plan.resamples, c.resamples) << what;
        // A picture kept at its size is decoded at its size too.
        if (!c.resamples) EXPECT_EQ(ShrinkOnLoadFactor(s, c.w, c.h), 1) << what;
    }
}

TEST(SizeRules, TheCommandLineResizesByTheLongEdgeAndNeverEnlargesWhenAsked) {
    testsupport::TempDir dir;
    const std::pair<const char*, const char*> sources[] = {
        {"landscape.png", "80x60"}, {"portrait.png", "60x80"}, {"small.png", "30x20"}};
    for (const auto& [name, size] : sources) {
        auto r = testsupport::Run("convert -size " + std::string(size) + " gradient:red-blue " +
                                  ShellQuote(dir.File(name)) + " 2>&1");
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    const struct {
        const char* options;
        int sizes[3][2]; // landscape, portrait, small
    } cases[] = {
        {"--long-edge 40", {{40, 30}, {30, 40}, {40, 27}}},
        {"--long-edge 40 --shrink-only", {{40, 30}, {30, 40}, {30, 20}}},
        {"--width 50 --shrink-only", {{50, 38}, {50, 67}, {30, 20}}},
        {"--height 70 --shrink-only", {{80, 60}, {53, 70}, {30, 20}}},
    };
    int run = 0;
    for (const auto& c : cases) {
        const std::string out = dir.File("out" + std::to_string(run++));
        auto r = testsupport::Batch("resize -q -f png " + std::string(c.options) + " -o " + ShellQuote(out) + " " +
                                    ShellQuote(dir.File("landscape.png")) + " " + ShellQuote(dir.File("portrait.png")) +
                                    " " + ShellQuote(dir.File("small.png")));
        ASSERT_EQ(r.exitCode, 0) << c.options << ": " << r.output;
        int i = 0;
        for (const char* name : {"landscape", "portrait", "small"}) {
            const auto px = testsupport::DecodeWithPillow(out + "/" + name + ".png");
            EXPECT_EQ(px.width, c.sizes[i][0]) << c.options << " " << name;
            EXPECT_EQ(px.height, c.sizes[i][1]) << c.options << " " << name;
            ++i;
        }
    }
    // The long edge stands in for the sides: naming both is a usage error.
    for (const char* wrong : {"--long-edge 40 --width 30", "--long-edge 40 --background ffffff", "--long-edge 0"}) {
        auto r = testsupport::Batch("resize -q " + std::string(wrong) + " -o " + ShellQuote(dir.File("never")) + " " +
                                    ShellQuote(dir.File("small.png")));
        EXPECT_EQ(r.exitCode, 2) << wrong << ": " << r.output;
        EXPECT_NE(r.output.find("--long-edge"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir.File("never"))) << wrong;
    }
}

TEST(SizeRules, ThePagesChoicesAreStoredForTheDesktopAndTheCommandLineAlike) {
    testsupport::TempDir dir;
    QSettings store(QString::fromStdString(dir.File("settings.ini")), QSettings::IniFormat);
    for (const bool on : {true, false}) {
        // As the format page keeps its size step.
        ResizeStep page;
        page.byLongEdge = on;
        page.shrinkOnly = on;
        SaveStep(store, page);
        SaveStepOn(store, ResizeStep::kType, true);
        store.sync();
        EXPECT_EQ(store.value("Conversion Options/By Long Edge").toInt(), on ? 1 : 0);
        EXPECT_EQ(store.value("Conversion Options/Shrink Only").toInt(), on ? 1 : 0);
        EXPECT_EQ(store.value("Conversion Options/Is Thumb").toInt(), 1);
        // What lumenstack-batch --saved reads.
        Recipe saved = ConvertRecipe();
        LoadRecipe(store, saved);
        EXPECT_TRUE(saved.IsOn(ResizeStep::kType));
        EXPECT_EQ(saved.Find<ResizeStep>()->byLongEdge, on);
        EXPECT_EQ(saved.Find<ResizeStep>()->shrinkOnly, on);
    }
}
