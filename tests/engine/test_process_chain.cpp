// SPDX-License-Identifier: GPL-3.0-or-later
// A step named in a `process` chain is the step its own command runs: the same options give the
// same file, byte for byte, with every default the command's help states.
#include "support/testsupport.h"

#include <filesystem>
#include <gtest/gtest.h>

using testsupport::ShellQuote;

namespace {

// Runs the program with a home inside the test's folder, so settings saved by the user cannot
// change a default. With input from /dev/null a question finds end of file and cannot wait for an
// answer.
testsupport::CommandResult Batch(const testsupport::TempDir& home, const std::string& args) {
    return testsupport::Run("env HOME=" + ShellQuote(home.File("")) + " XDG_CONFIG_HOME=" + ShellQuote(home.File("config")) +
                            " " + ShellQuote(testsupport::BinDir() + "/lumenstack-batch") + " " + args + " </dev/null 2>&1");
}

} // namespace

// Each set of options is run twice, once under its own command and once under `process`, which is
// given no step by name and has to find it from the options.
TEST(ProcessChain, AStepInAChainIsItsCommandsStep) {
    testsupport::TempDir dir;
    const std::string photo = dir.File("photo.png");
    auto made = testsupport::Run("/usr/bin/convert -size 160x90 gradient:navy-orange -depth 8 " + ShellQuote(photo) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const struct {
        const char* command;
        const char* options;
    } cases[] = {
        {"watermark", "--text Hello"}, // the font's default height
        {"watermark", "--text Hi --font-size 30 --text-anchor br --shadow 000000 --box FFFFFF --box-opacity 40"},
        {"rotate", "--angle 30"},
        {"rotate", "--angle 90 --keep-size --fill 00FF00"},
        {"convert", "--long-edge 50"},
        {"convert", "--width 40 --height 40 --background 112233"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Both runs write photo.png, so each needs a folder of its own to avoid a clash.
        const std::string one = dir.File("cmd" + std::to_string(n)), two = dir.File("chain" + std::to_string(n));
        ++n;
        // Shared by both runs, which leaves the command word and the output folder as the only
        // differences.
        const std::string tail = std::string(" ") + c.options + " -f png " + ShellQuote(photo);
        auto byCommand = Batch(dir, std::string(c.command) + " -o " + ShellQuote(one) + tail);
        auto byChain = Batch(dir, "process -o " + ShellQuote(two) + tail);
        // Both runs must have succeeded before the bytes are compared, or two failures might look
        // like two equal results.
        ASSERT_EQ(byCommand.exitCode, 0) << c.command << c.options << byCommand.output;
        ASSERT_EQ(byChain.exitCode, 0) << c.options << byChain.output;
        EXPECT_EQ(testsupport::ReadBytes(one + "/photo.png"), testsupport::ReadBytes(two + "/photo.png"))
            << c.command << " " << c.options;
    }
}
