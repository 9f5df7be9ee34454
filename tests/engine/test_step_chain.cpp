// SPDX-License-Identifier: GPL-3.0-or-later
// The chained steps together: a chain run at once gives the pixels of its steps run one after
// another through lossless PNG; a preset keeps a chain of every step, twice the same kind
// included, so that the preset alone runs it again; the other commands refuse the steps'
// options, naming the command that takes them; and the help, the completion and the manual
// name every option the steps offer.
#include "stepjudge.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using stepjudge::Batch;
using stepjudge::Make;
using testsupport::ShellQuote;

namespace {

const struct {
    const char* name;
    const char* make;
} kKinds[] = {
    {"rgb.png", "-size 60x40 gradient:red-blue -fill yellow -draw 'rectangle 5,5 20,14' -depth 8"},
    {"alpha.png", "-size 60x40 gradient:lime-navy -alpha set -channel A -fx 'i/w' +channel -depth 8"},
    {"palette.gif", "-seed 3 -size 60x40 plasma:red-green -colors 32"},
    {"gray.png", "-size 60x40 gradient:white-black -colorspace Gray -depth 8"},
};

std::string Title(const char* name) {
    return fs::path(name).stem().string();
}

/// The options of the chained steps, as the issue names them.
const char* const kOptions[] = {
    "crop",  "crop-aspect",         "rotate",     "fill",       "short-edge", "percent", "unsharp", "level",
    "gamma", "brightness-contrast", "saturation", "auto-level", "grayscale",  "sepia",   "border",  "canvas"};

} // namespace

TEST(StepChain, AChainGivesThePixelsOfItsStepsOneAfterAnother) {
    testsupport::TempDir dir;
    std::string sources;
    for (const auto& k : kKinds) {
        Make(k.make, dir.File(k.name));
        sources += " " + ShellQuote(dir.File(k.name));
    }
    ASSERT_FALSE(HasFailure());
    const std::vector<std::string> steps = {"--crop-aspect 3:2,tr", "--rotate 20 --fill 102030", "--unsharp 1,0.8",
                                            "--canvas 70x50,bl,none"};
    std::string chain;
    for (const std::string& s : steps)
        chain += " " + s;
    auto all =
        Batch(dir.Path().string(), "process -q -f png" + chain + " -o " + ShellQuote(dir.File("chain")) + sources);
    ASSERT_EQ(all.exitCode, 0) << all.output;
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.name);
        std::string input = dir.File(k.name);
        for (size_t i = 0; i < steps.size(); ++i) {
            const std::string out = dir.File("step" + std::to_string(i));
            auto one = Batch(dir.Path().string(),
                             "process -q -f png " + steps[i] + " -o " + ShellQuote(out) + " " + ShellQuote(input));
            ASSERT_EQ(one.exitCode, 0) << steps[i] << "\n" << one.output;
            input = out + "/" + Title(k.name) + ".png";
        }
        const auto chained = testsupport::DecodeWithPillow(dir.File("chain") + "/" + Title(k.name) + ".png");
        const auto stepwise = testsupport::DecodeWithPillow(input);
        ASSERT_TRUE(chained.Valid() && stepwise.Valid());
        EXPECT_EQ(chained.width, 70);
        EXPECT_EQ(chained.height, 50);
        EXPECT_EQ(testsupport::MaxDifference(chained, stepwise), 0);
    }
}

// A preset keeps the whole chain in its order with each step's options, a kind twice with the
// values of each: the preset alone gives the pixels the options gave.
TEST(StepChain, APresetKeepsAChainOfEveryStep) {
    testsupport::TempDir dir;
    std::string sources;
    for (const auto& k : kKinds) {
        Make(k.make, dir.File(k.name));
        sources += " " + ShellQuote(dir.File(k.name));
    }
    ASSERT_FALSE(HasFailure());
    const std::string chain =
        " --crop-aspect 4:3,br --rotate 30 --fill 00ff00 --percent 150 --unsharp 0.8,0.6 --level 10,90,1.2 --gamma 1.3"
        " --brightness-contrast 10,-5 --saturation 130 --auto-level --sepia --border 2,ff0000 --canvas 90x70,tr,none"
        " --short-edge 40 --crop 30x20-3+4 --grayscale --crop 20x15+2+1 --border 1,none";
    auto direct =
        Batch(dir.Path().string(), "process -q -f png" + chain + " -o " + ShellQuote(dir.File("direct")) + sources);
    ASSERT_EQ(direct.exitCode, 0) << direct.output;
    auto saved = Batch(dir.Path().string(), "process -q -f png" + chain + " --save-preset Everything");
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    auto replay =
        Batch(dir.Path().string(), "process -q --preset Everything -o " + ShellQuote(dir.File("replay")) + sources);
    ASSERT_EQ(replay.exitCode, 0) << replay.output;
    for (const auto& k : kKinds) {
        SCOPED_TRACE(k.name);
        const auto a = testsupport::DecodeWithPillow(dir.File("direct") + "/" + Title(k.name) + ".png");
        const auto b = testsupport::DecodeWithPillow(dir.File("replay") + "/" + Title(k.name) + ".png");
        ASSERT_TRUE(a.Valid() && b.Valid());
        EXPECT_EQ(a.width, 22);
        EXPECT_EQ(a.height, 17);
        EXPECT_EQ(testsupport::MaxDifference(a, b), 0);
    }
    // The file says the chain in words a person reads.
    std::ifstream file(dir.File("config/Vellorin/presets/Everything.ini"));
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Steps=orient, crop-aspect, rotate, resize, unsharp, level, gamma, brightness-contrast, "
                        "saturation, auto-level, sepia, border, canvas, resize, crop, grayscale, crop, border"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[crop-aspect]\nanchor=8\nratio%20height=3\nratio%20width=4"), std::string::npos) << text;
}

// Each command keeps its steps: an option of a step it does not run is a usage error that
// names the command that takes it.
TEST(StepChain, OtherCommandsRefuseTheStepsOptionsNamingProcess) {
    testsupport::TempDir dir;
    Make("-size 8x6 gradient:red-blue", dir.File("a.png"));
    const std::string a = " " + ShellQuote(dir.File("a.png"));
    const struct {
        const char* option;
        const char* value; ///< null for a flag
    } options[] = {
        {"crop", "5x5"},      {"crop-aspect", "1:1"},  {"border", "3"},        {"canvas", "9x9"},
        {"unsharp", "1,1"},   {"level", "0,90"},       {"gamma", "2"},         {"brightness-contrast", "1,1"},
        {"saturation", "50"}, {"auto-level", nullptr}, {"grayscale", nullptr}, {"sepia", nullptr}};
    for (const char* command : {"convert", "resize", "watermark", "rotate"}) {
        for (const auto& o : options) {
            SCOPED_TRACE(std::string(command) + " --" + o.option);
            auto r = Batch(dir.Path().string(), std::string(command) + " -f png --" + o.option +
                                                    (o.value ? std::string(" ") + o.value : "") + a);
            EXPECT_EQ(r.exitCode, 2) << r.output;
            EXPECT_NE(r.output.find(std::string("--") + o.option + " is an option of process, not of " + command),
                      std::string::npos)
                << r.output;
        }
    }
    // --rotate belongs to the rotate step, which the rotate command runs too.
    for (const char* command : {"convert", "watermark"}) {
        auto r = Batch(dir.Path().string(), std::string(command) + " -f png --rotate 30" + a);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find(std::string("--rotate is an option of process, rotate, not of ") + command),
                  std::string::npos)
            << r.output;
    }
    auto both = Batch(dir.Path().string(), "rotate -f png --rotate 30 --angle 10" + a);
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_NE(both.output.find("--rotate and --angle both set the angle: give one"), std::string::npos) << both.output;
}

// --rotate turns clockwise and --angle counter-clockwise: the same turn either way, and the
// rotate command takes --rotate too.
TEST(StepChain, RotateAndAngleTurnOppositeWays) {
    testsupport::TempDir dir;
    Make("-size 30x20 xc:white -fill red -draw 'rectangle 0,0 4,4'", dir.File("a.png"));
    const std::string a = " " + ShellQuote(dir.File("a.png"));
    auto clockwise = Batch(dir.Path().string(), "process -q -f png --rotate 90 -o " + ShellQuote(dir.File("cw")) + a);
    auto angle = Batch(dir.Path().string(), "rotate -q -f png --angle -90 -o " + ShellQuote(dir.File("angle")) + a);
    auto command = Batch(dir.Path().string(), "rotate -q -f png --rotate 90 -o " + ShellQuote(dir.File("command")) + a);
    ASSERT_EQ(clockwise.exitCode, 0) << clockwise.output;
    ASSERT_EQ(angle.exitCode, 0) << angle.output;
    ASSERT_EQ(command.exitCode, 0) << command.output;
    const auto cw = testsupport::DecodeWithPillow(dir.File("cw/a.png"));
    ASSERT_TRUE(cw.Valid());
    ASSERT_EQ(cw.width, 20);
    // The red corner went from the top left to the top right.
    EXPECT_EQ(cw.data[size_t(19) * 4 + 1], 0);
    EXPECT_EQ(cw.data[1], 255);
    EXPECT_EQ(testsupport::MaxDifference(cw, testsupport::DecodeWithPillow(dir.File("angle/a.png"))), 0);
    EXPECT_EQ(testsupport::MaxDifference(cw, testsupport::DecodeWithPillow(dir.File("command/a.png"))), 0);
}

// The help, the completion and the manual are made from the steps' tables: each names every
// option the issue fixes.
TEST(StepChain, HelpCompletionAndManualNameEveryOption) {
    const std::string program = ShellQuote(testsupport::BinDir() + "/lumenstack-batch");
    const std::string help = testsupport::Run(program + " --help").output;
    const std::string words = testsupport::Run(program + " --complete-values options").output;
    std::ifstream page(testsupport::BinDir() + "/../man/lumenstack-batch.1");
    const std::string manual((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(manual.empty());
    for (const char* option : kOptions) {
        SCOPED_TRACE(option);
        const std::string name = std::string("--") + option;
        EXPECT_NE(help.find("  " + name + " "), std::string::npos);
        const bool flag =
            std::string(option) == "auto-level" || std::string(option) == "grayscale" || std::string(option) == "sepia";
        EXPECT_NE(("\n" + words).find("\n" + name + (flag ? "\n" : "=\n")), std::string::npos);
        std::string roff;
        for (char c : name)
            roff += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(manual.find(" " + roff + (flag ? "\n" : " ")), std::string::npos) << roff;
    }
    // The manual tells both rules of a turn.
    EXPECT_NE(manual.find("a positive angle turns the picture counter\\-clockwise"), std::string::npos);
    EXPECT_NE(manual.find("clockwise for a positive angle, as ImageMagick's \\-rotate"), std::string::npos);
}
