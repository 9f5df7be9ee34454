// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding JPEGs at a reduced scale when the size step shrinks them: the output sizes must be
// exactly those of a full-size decode.
#include "engine/imagejob.h"
#include "support/jobsupport.h"
#include "engine/loadplan.h"
#include "engine/sizestep.h"
#include "support/testsupport.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

TEST(ShrinkOnLoad, FactorLeavesTheFilterTwiceTheTarget) {
    ResizeOptions s;
    s.fill = false;
    s.byWidth = true;
    s.filter = jobsupport::FilterOf(2);
    const struct {
        int width, w, h, factor;
    } cases[] = {
        // the scaled decode keeps at least twice the target on both sides
        {800, 4000, 3000, 2},  // 1000 < 1600
        {250, 4000, 3200, 8},  // exactly twice
        {250, 4000, 3000, 4},  // 375 rows are not twice 188
        {500, 4000, 3000, 4},  // exactly twice
        {501, 4000, 3000, 2},
        {800, 1600, 1200, 1},  // a 2x reduction is left to the filter
        {400, 1600, 1200, 2},
        {120, 640, 480, 2},
        {2000, 1000, 750, 1},  // enlarging
    };
    for (const auto& c : cases) {
        s.width = c.width;
        EXPECT_EQ(ShrinkOnLoadFactor(s, c.w, c.h), c.factor) << c.width << " from " << c.w;
    }
    // A reader with a clean half size only (camera RAW): any shrink by two takes it, and
    // nothing smaller is offered.
    const struct {
        int width, w, h, factor;
    } halves[] = {{2000, 4000, 3000, 2}, {2001, 4000, 3000, 1}, {250, 4000, 3000, 2}, {800, 1600, 1200, 2}};
    for (const auto& c : halves) {
        s.width = c.width;
        EXPECT_EQ(ShrinkOnLoadFactor(s, c.w, c.h, 2, true), c.factor) << c.width << " from " << c.w;
    }
    s.width = 500;
    s.filter = jobsupport::FilterOf(1); // nearest neighbour always decodes at full size
    EXPECT_EQ(ShrinkOnLoadFactor(s, 4000, 3000), 1);
    s.filter = jobsupport::FilterOf(2);
    // fit into a box: the resample size decides
    s.fill = true;
    s.fillColor = 0;
    s.width = 120;
    s.height = 120;
    EXPECT_EQ(ShrinkOnLoadFactor(s, 4000, 3000), 8);
    EXPECT_EQ(ShrinkOnLoadFactor(s, 100, 50), 1);
    // a side that rounds to nothing is left to fail as at full size
    s.fill = false;
    EXPECT_EQ(ShrinkOnLoadFactor(s, 10000, 10), 1);
}

// Only a size step that is on and comes first on the pixels (after a turn upright at most) may
// decode pictures at a reduced scale: a turn by an angle before it changes the size it plans.
TEST(ShrinkOnLoad, TheSizeStepShrinksOnLoadOnlyWhenItComesFirst) {
    const struct {
        const char* what;
        Recipe recipe;
        bool first;
    } cases[] = {
        {"convert, size off", ConvertRecipe(), false},
        {"convert, size on", [] {
             Recipe r = ConvertRecipe();
             r.SetOn(ResizeStep::kType, true);
             return r;
         }(), true},
        {"convert, size on, no turn upright", [] {
             Recipe r = ConvertRecipe();
             r.SetOn(ResizeStep::kType, true);
             r.SetOn(OrientStep::kType, false);
             return r;
         }(), true},
        {"watermark after the size", [] {
             Recipe r = WatermarkRecipe();
             r.SetOn(ResizeStep::kType, true);
             return r;
         }(), true},
        {"rotate before the size", [] {
             Recipe r = RotateRecipe();
             r.SetOn(ResizeStep::kType, true);
             return r;
         }(), false},
        {"watermark before the size", [] {
             Recipe r = ProcessRecipe();
             r.Add(WatermarkStep::kType);
             r.Add(ResizeStep::kType);
             return r;
         }(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(LoadPlanner(c.recipe).SizeStepFirst() != nullptr, c.first) << c.what;
}

TEST(ShrinkOnLoad, OutputSizesMatchTheFullSizeRules) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("out"));
    const struct {
        int w, h;
        bool fit;
        int expectW, expectH;
    } cases[] = {
        {4001, 3001, false, 800, 600},
        {3999, 2251, false, 800, 450},
        {2047, 1535, true, 800, 800},
    };
    for (const auto& c : cases) {
        std::string src = dir.File("p" + std::to_string(c.w) + ".jpg");
        auto r = testsupport::Run("convert -size " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                  " gradient:red-blue -quality 90 " + testsupport::ShellQuote(src) + " 2>&1");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        CImageJob job(ConvertRecipe());
        jobsupport::OneAtATime(job);
        job.recipe.files = {src};
        job.recipe.output.outputDir = dir.File("out");
        jobsupport::SetFormat(job, 4);
        job.recipe.SetOn(ResizeStep::kType, true);
        jobsupport::Size(job).width = 800;
        jobsupport::Size(job).height = 800;
        jobsupport::Size(job).byWidth = true;
        jobsupport::Size(job).fill = c.fit;
        jobsupport::Size(job).fillColor = 0xFFFFFF;
        job.Start();
        for (int i = 0; i < 60000 && !job.m_bFinished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(job.m_bFinished);
        auto out = testsupport::DecodeWithPillow(dir.File("out/p" + std::to_string(c.w) + ".png"));
        EXPECT_EQ(out.width, c.expectW) << c.w;
        EXPECT_EQ(out.height, c.expectH) << c.w;
        if (c.fit) { // 2047 x 1535 fits as 800 x 599 (trunc), centred with the spare row below
            auto white = [&](int y) { return out.data[(size_t(y) * out.width + 400) * 4 + 1] == 255; };
            EXPECT_TRUE(white(99));
            EXPECT_FALSE(white(100));
            EXPECT_FALSE(white(698));
            EXPECT_TRUE(white(699));
        }
    }
}
