// SPDX-License-Identifier: GPL-3.0-or-later
// The ends of every range the command line documents: each end is taken and reaches the job,
// one step past it is refused; and the help says the range as the table does.
#include "cli/options.h"
#include "engine/steps/resizestep.h"
#include "engine/steps/watermarkstep.h"
#include "support/jobsupport.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct Range {
    const char* command;
    const char* option;
    long long low, high;
    /// How the value is typed ("%" stands for the number); null: the number alone.
    const char* form;
    /// What the job holds for a value typed at `v`.
    std::function<long long(const BatchRequest&)> reached;
    /// The words of the help that state the range; null: the help does not say it.
    const char* documented;
};

std::string Typed(const Range& r, long long v) {
    const std::string number = std::to_string(v);
    if (!r.form) return number;
    std::string text = r.form;
    for (size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, number);
    return text;
}

const ResizeStep& SizeOf(const BatchRequest& r) { return *jobsupport::SizeOf(r.recipe); }
const WatermarkStep& MarkOf(const BatchRequest& r) { return *jobsupport::MarkOf(r.recipe); }

} // namespace

TEST(OptionRanges, EachEndIsTakenAndOneStepPastItRefused) {
    // The ends as the help and the manual state them, written out here.
    const std::vector<Range> ranges = {
        {"resize", "--width", 1, 30000, nullptr, [](const BatchRequest& r) { return SizeOf(r).width; },
         "resize, keeping proportions (1-30000)"},
        {"resize", "--height", 1, 30000, nullptr, [](const BatchRequest& r) { return SizeOf(r).height; },
         "resize to this height, keeping proportions (1-30000)"},
        {"resize", "--long-edge", 1, 30000, nullptr, [](const BatchRequest& r) { return SizeOf(r).width; }, nullptr},
        {"resize", "--short-edge", 1, 30000, nullptr, [](const BatchRequest& r) { return SizeOf(r).width; },
         nullptr},
        {"convert", "--sizes", 1, 30000, nullptr,
         [](const BatchRequest& r) { return r.recipe.output.sizes.empty() ? -1 : r.recipe.output.sizes[0]; },
         "an output at each long edge L (1-30000)"},
        {"convert", "--digits", 1, 20, nullptr, [](const BatchRequest& r) { return r.recipe.output.digits; },
         "digits of the running number, 1-20"},
        {"convert", "--start", 0, 999'999'999, nullptr,
         [](const BatchRequest& r) { return r.recipe.output.patternStart; }, nullptr},
        {"convert", "--quality", 0, 100, nullptr, [](const BatchRequest& r) { return r.recipe.output.codec.jpegQuality; },
         "JPEG, WebP, AVIF and JPEG XL quality 0-100"},
        {"convert", "--speed", 0, 10, nullptr, [](const BatchRequest& r) { return r.recipe.output.codec.avifSpeed; },
         "AVIF encoder speed, slowest (smallest files) to fastest, 0-10"},
        {"convert", "--effort", 1, 9, nullptr, [](const BatchRequest& r) { return r.recipe.output.codec.jxlEffort; },
         "JPEG XL effort, fastest to slowest (smallest files), 1-9"},
        {"convert", "--max-size", 1, 1'000'000, "%k",
         [](const BatchRequest& r) { return r.recipe.output.codec.maxKilobytes; }, nullptr},
        // In MB of 1024 KB, as the program counts file sizes everywhere: 976 MB is the most
        // that stays within 1000000 KB; a count of whole MB only when it is 1024 KB a MB.
        {"convert", "--max-size", 1, 976, "%m",
         [](const BatchRequest& r) {
             const int kb = r.recipe.output.codec.maxKilobytes;
             return kb % 1024 == 0 ? kb / 1024 : -kb;
         },
         nullptr},
        {"convert", "--jobs", 0, 64, nullptr, [](const BatchRequest& r) { return r.recipe.output.workers; }, nullptr},
        {"watermark", "--box-opacity", 0, 100, nullptr, [](const BatchRequest& r) { return MarkOf(r).boxOpacity; },
         "box transparency 0-100"},
        {"watermark", "--mark-opacity", 0, 100, nullptr, [](const BatchRequest& r) { return MarkOf(r).imageOpacity; },
         "picture transparency 0-100"},
        {"watermark", "--shadow-offset", -200, 200, "%,%",
         [](const BatchRequest& r) { return MarkOf(r).shadowOffsetX == MarkOf(r).shadowOffsetY ? MarkOf(r).shadowOffsetX : -9999; },
         nullptr},
    };
    const auto help = testsupport::Batch("--help");
    ASSERT_EQ(help.exitCode, 0);
    for (const Range& r : ranges) {
        SCOPED_TRACE(std::string(r.command) + " " + r.option);
        if (r.documented) {
            EXPECT_NE(help.output.find(r.documented), std::string::npos) << "the help no longer says the range";
        }
        for (long long end : {r.low, r.high}) {
            const std::string typed = Typed(r, end);
            ParseResult parsed = ParseBatchArguments(r.command, {r.option, typed, "a.jpg"}, DefaultRequest(r.command));
            ASSERT_TRUE(parsed.request) << typed << ": " << parsed.error;
            EXPECT_EQ(r.reached(*parsed.request), end) << typed;
        }
        for (long long past : {r.low - 1, r.high + 1}) {
            const std::string typed = Typed(r, past);
            ParseResult parsed = ParseBatchArguments(r.command, {r.option, typed, "a.jpg"}, DefaultRequest(r.command));
            EXPECT_FALSE(parsed.request) << typed << " was taken";
            EXPECT_NE(parsed.error.find(r.option), std::string::npos) << parsed.error;
        }
    }
}
