// SPDX-License-Identifier: GPL-3.0-or-later
// The running number's digits over the whole range the output page, the command line and the
// pattern's counter allow: 1 to 20, the widest ones as wide as the narrow ones.
#include "engine/imagejob.h"
#include "engine/naming.h"
#include "support/jobsupport.h"
#include "support/testsupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

/// A width of the running number and the number 7 written at that width.
struct Width {
    int digits;
    const char* seven;
};

// Written out, not made the way the code makes them: the width at the top of the range is the
// one a clamp below it would cut.
const Width kWidths[] = {
    {1, "7"},
    {2, "07"},
    {4, "0007"},
    {9, "000000007"},
    {10, "0000000007"},
    {11, "00000000007"},
    {12, "000000000007"},
    {13, "0000000000007"},
    {16, "0000000000000007"},
    {19, "0000000000000000007"},
    {20, "00000000000000000007"},
};

} // namespace

TEST(RunningNumber, EveryWidthTheOptionsAllowIsWrittenInFull) {
    for (const Width& w : kWidths) {
        SCOPED_TRACE(w.digits);
        Recipe numbered = ConvertRecipe();
        numbered.output.formatRow = jobsupport::RowOf(imaging::kFormatPng);
        numbered.output.outputDir = "/out";
        numbered.output.nameOption = kNameNumbered;
        numbered.output.prefix = "P";
        numbered.output.digits = w.digits;
        EXPECT_EQ(MakeOutputName(numbered, "/pics/a.jpg", 7), std::string("/out/P") + w.seven + ".png");

        // The pattern's counter, {n:D}, counts the file's place from the pattern's start.
        Recipe pattern = numbered;
        pattern.output.nameOption = kNamePattern;
        pattern.output.pattern = "{n:" + std::to_string(w.digits) + "}";
        pattern.output.patternStart = 7;
        NameFacts facts;
        facts.index = 0;
        EXPECT_EQ(MakeOutputName(pattern, "/pics/a.jpg", 1, facts), std::string("/out/") + w.seven + ".png");
    }
}

TEST(RunningNumber, TheCommandLineWritesTwentyDigitsAndRefusesTwentyOne) {
    testsupport::TempDir dir;
    const std::string source = dir.File("a.png");
    auto made = testsupport::Run("/usr/bin/convert -size 4x3 xc:red " + ShellQuote(source) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const struct {
        const char* options;
        const char* name; ///< the file written, or none: the line is refused
    } cases[] = {
        {"--name number --prefix n --digits 20", "n00000000000000000001.png"},
        {"--name number --prefix n --digits 13", "n0000000000001.png"},
        {"--name number --prefix n --digits 1", "n1.png"},
        {"--name pattern --pattern 'c{n:20}'", "c00000000000000000001.png"},
        {"--name number --prefix n --digits 21", nullptr},
        {"--name number --prefix n --digits 0", nullptr},
        {"--name pattern --pattern 'c{n:21}'", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string out = dir.File("out" + std::to_string(n++));
        auto r = testsupport::Batch(std::string("convert -q -f png ") + c.options + " -o " + ShellQuote(out) + " " +
                                    ShellQuote(source));
        if (!c.name) {
            EXPECT_EQ(r.exitCode, 2) << r.output;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::vector<std::string> written;
        for (const auto& e : fs::directory_iterator(out)) written.push_back(e.path().filename().string());
        EXPECT_EQ(written, std::vector<std::string>{c.name});
    }
}
