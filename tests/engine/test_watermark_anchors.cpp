// SPDX-License-Identifier: GPL-3.0-or-later
// Every corner the command line offers for the text and for the picture mark puts it in that
// corner of the written picture (decoded by Pillow), and is told back as the same word: the two
// corners whose horizontal and vertical sides differ tell a swap of the two axes, which top left
// and bottom right do not.
#include "cli/options.h"
#include "engine/steps/watermarkstep.h"
#include "support/jobsupport.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

using testsupport::ShellQuote;

namespace {

constexpr int kWidth = 240, kHeight = 120;

/// The smallest rectangle holding every pixel that is not the picture's gray.
struct Changed {
    int left = kWidth, top = kHeight, right = -1, bottom = -1;
};

Changed ChangedArea(const testsupport::RgbaPixels& px) {
    Changed c;
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x) {
            const uint8_t* p = &px.data[(size_t(y) * size_t(px.width) + size_t(x)) * 4];
            if (std::abs(p[0] - 0x80) + std::abs(p[1] - 0x80) + std::abs(p[2] - 0x80) <= 6) continue;
            c.left = std::min(c.left, x);
            c.top = std::min(c.top, y);
            c.right = std::max(c.right, x);
            c.bottom = std::max(c.bottom, y);
        }
    return c;
}

struct Corner {
    const char* word;
    bool right;  ///< against the right edge, else the left
    bool bottom; ///< against the bottom edge, else the top
};

const Corner kCorners[] = {{"tl", false, false}, {"tr", true, false}, {"bl", false, true}, {"br", true, true}};

} // namespace

TEST(WatermarkAnchors, TheTextAndThePictureGoToEveryCornerTheyAreAnchoredAt) {
    testsupport::TempDir dir;
    const std::string gray = dir.File("gray.png"), mark = dir.File("mark.png");
    auto made = testsupport::Run("/usr/bin/convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                 " xc:'#808080' PNG24:" + ShellQuote(gray) +
                                 " && /usr/bin/convert -size 40x20 xc:'#0000FF' PNG24:" + ShellQuote(mark) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // A solid box behind the text and a mark drawn solid: each covers a rectangle of its own
    // against the corner's two edges.
    const struct {
        const char* what;
        std::string options; ///< the corner's word follows
        /// Columns and rows left untouched at a right or bottom edge: the picture mark is
        /// counted from the last column and row, as it always was, the text's box grows to the
        /// edge.
        int inset;
    } marks[] = {
        {"text",
         "--text Box --font-size 30 --text-color 00FF00 --shadow none --box FF0000 --box-opacity 0 --text-anchor ", 0},
        {"picture", "--text '' --mark " + ShellQuote(mark) + " --mark-opacity 0 --mark-anchor ", 1},
    };
    int n = 0;
    for (const auto& m : marks)
        for (const Corner& c : kCorners) {
            const std::string what = std::string(m.what) + " at " + c.word;
            const std::string out = dir.File("out" + std::to_string(n++));
            auto r = testsupport::Batch("watermark -q -f png " + m.options + c.word + " -o " + ShellQuote(out) + " " +
                                        ShellQuote(gray));
            ASSERT_EQ(r.exitCode, 0) << what << "\n" << r.output;
            const auto px = testsupport::DecodeWithPillow(out + "/gray.png");
            ASSERT_EQ(px.width, kWidth) << what;
            ASSERT_EQ(px.height, kHeight) << what;
            const Changed area = ChangedArea(px);
            ASSERT_GE(area.right, area.left) << what << ": nothing was drawn";
            // Against its corner's edges, and clear of the opposite ones.
            EXPECT_EQ(c.right ? area.right : area.left, c.right ? kWidth - 1 - m.inset : 0) << what;
            EXPECT_EQ(c.bottom ? area.bottom : area.top, c.bottom ? kHeight - 1 - m.inset : 0) << what;
            EXPECT_GT(c.right ? area.left : kWidth - 1 - area.right, kWidth / 3) << what;
            EXPECT_GT(c.bottom ? area.top : kHeight - 1 - area.bottom, kHeight / 4) << what;
        }
}

// What a corner word makes of the two alignments, and how a recipe says its corner again (a
// preset's text, a plan, the steps page's list): the word given is the word told.
TEST(WatermarkAnchors, EachCornerWordSetsBothSidesAndIsToldBackAsGiven) {
    for (const char* option : {"--text-anchor", "--mark-anchor"}) {
        const bool text = std::string(option) == "--text-anchor";
        for (const Corner& c : kCorners) {
            SCOPED_TRACE(std::string(option) + " " + c.word);
            ParseResult parsed = ParseBatchArguments("watermark", {option, c.word, "a.jpg"}, DefaultRequest("watermark"));
            ASSERT_TRUE(parsed.request) << parsed.error;
            const WatermarkStep& mark = *jobsupport::MarkOf(parsed.request->recipe);
            EXPECT_EQ(text ? mark.horzAlign : mark.imageHorzAlign, c.right ? 1 : 0);
            EXPECT_EQ(text ? mark.vertAlign : mark.imageVertAlign, c.bottom ? 1 : 0);
            const StepField* field = FindField(WatermarkStep::kType, option + 2);
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(FieldText(*field, field->get(mark)), c.word);
        }
    }
}
