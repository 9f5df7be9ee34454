// SPDX-License-Identifier: GPL-3.0-or-later
// The flip step: a mirror image left to right or top to bottom, run by `process` where it
// stands in the chain and kept in presets; judged against ImageMagick's -flop and -flip.
#include "support/testsupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

void Make(const std::string& args, const std::string& path) {
    auto r = testsupport::Run("/usr/bin/convert " + args + " " + ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

/// lumenstack-batch with its settings (and presets) in `home`.
testsupport::CommandResult Batch(const std::string& home, const std::string& args) {
    return testsupport::Run("env HOME=" + ShellQuote(home) + " XDG_CONFIG_HOME=" + ShellQuote(home + "/config") + " " +
                            ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " " + args + " </dev/null 2>&1");
}

} // namespace

TEST(FlipStep, MirrorsEveryKindOfPictureAsImageMagickDoes) {
    testsupport::TempDir dir;
    const struct {
        const char* name;
        const char* make;
    } kinds[] = {
        {"rgb.png", "-size 37x23 gradient:red-blue -fill yellow -draw 'rectangle 2,3 9,6'"},
        {"alpha.png", "-size 31x17 gradient:lime-navy -alpha set -channel A -fx 'i/w' +channel"},
        {"palette.gif", "-size 29x19 plasma:red-green -colors 16"},
        {"gray.png", "-size 33x21 gradient:white-black -fill gray40 -draw 'circle 5,5 8,8' -colorspace Gray"},
        {"photo.jpg", "-size 40x30 plasma:fuchsia-navy -quality 95"},
    };
    // 8 bits a channel: what both sides hold exactly.
    for (const auto& k : kinds) Make(std::string(k.make) + " -depth 8", dir.File(k.name));
    ASSERT_FALSE(HasFailure());
    for (const auto& [word, imageMagick] : {std::pair{"horizontal", "-flop"}, std::pair{"vertical", "-flip"}}) {
        const std::string out = dir.File(std::string("out-") + word);
        std::string args = "process -q -f png --flip " + std::string(word) + " -o " + ShellQuote(out);
        for (const auto& k : kinds) args += " " + ShellQuote(dir.File(k.name));
        auto r = Batch(dir.Path().string(), args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(word) + " " + k.name);
            const std::string title = fs::path(k.name).stem().string();
            const std::string reference = dir.File(std::string("ref-") + word + "-" + title + ".png");
            Make(ShellQuote(dir.File(k.name)) + " " + imageMagick + " -depth 8", reference);
            const auto ours = testsupport::DecodeWithPillow(out + "/" + title + ".png");
            const auto theirs = testsupport::DecodeWithPillow(reference);
            ASSERT_TRUE(ours.Valid() && theirs.Valid());
            EXPECT_EQ(testsupport::MaxDifference(ours, theirs), 0);
        }
    }
}

// `process` runs the step where it stands: a flip before a resize and after it give the same
// size, and a preset keeps the chain, so that the preset alone runs it again.
TEST(FlipStep, StandsInTheChainAndIsKeptInPresets) {
    testsupport::TempDir dir;
    Make("-size 60x40 gradient:red-blue -fill white -draw 'rectangle 0,0 9,9'", dir.File("a.png"));
    auto saved = Batch(dir.Path().string(), "process -q -f png --width 30 --flip vertical --save-preset Mirror");
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    // The preset file says the chain and the direction in words a person can read.
    std::ifstream file(dir.File("config/Vellorin/presets/Mirror.ini"));
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Steps=orient, resize, flip"), std::string::npos) << text;
    EXPECT_NE(text.find("[flip]\ndirection=1"), std::string::npos) << text;

    auto run = Batch(dir.Path().string(), "process -q --preset Mirror -o " + ShellQuote(dir.File("out")) + " " +
                                              ShellQuote(dir.File("a.png")));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    Make(ShellQuote(dir.File("a.png")) + " -resize 30x20 -flip", dir.File("ref.png"));
    const auto ours = testsupport::DecodeWithPillow(dir.File("out/a.png"));
    ASSERT_TRUE(ours.Valid());
    EXPECT_EQ(ours.width, 30);
    EXPECT_EQ(ours.height, 20);
    // The white corner went from the top left to the bottom left.
    auto at = [&](int x, int y) { return ours.data[(size_t(y) * size_t(ours.width) + size_t(x)) * 4 + 1]; };
    EXPECT_GT(at(1, 18), 200);
    EXPECT_LT(at(1, 1), 60);

    // The other commands keep their steps: a flip given to one of them says where it belongs.
    auto wrong = Batch(dir.Path().string(), "convert -f png --flip horizontal " + ShellQuote(dir.File("a.png")));
    EXPECT_EQ(wrong.exitCode, 2) << wrong.output;
    EXPECT_NE(wrong.output.find("--flip is an option of process, not of convert"), std::string::npos) << wrong.output;
    // A direction that is none: the words it takes.
    auto bad = Batch(dir.Path().string(), "process --flip sideways " + ShellQuote(dir.File("a.png")));
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.output.find("expected horizontal or vertical"), std::string::npos) << bad.output;
}
