// SPDX-License-Identifier: GPL-3.0-or-later
// The tokens of a drawn text, read straight from ExpandTokens: the text's own edge cases, and
// EXIF values exiftool wrote that must come out as one plain line, cut between characters.
#include "engine/exifcarry.h"
#include "engine/steps/texttokens.h"
#include "support/testsupport.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

using testsupport::ShellQuote;

namespace {

/// A run whose picture carries the EXIF block of the JPEG at `path` (none when empty).
StepRun RunWithExifOf(const std::string& path, std::vector<uint8_t>& block) {
    block.clear();
    if (!path.empty()) {
        const std::vector<uint8_t> jpeg = testsupport::ReadBytes(path);
        const auto segment = FindExifSegment(jpeg);
        if (segment.size() > 6) block.assign(segment.begin() + 6, segment.end());
    }
    StepRun run;
    run.exif = [&block]() -> std::span<const uint8_t> { return block; };
    return run;
}

} // namespace

TEST(TextTokens, TheTextsOwnEdgeCases) {
    setenv("TZ", "UTC", 1);
    tzset();
    std::vector<uint8_t> none;
    StepRun run = RunWithExifOf("", none);
    run.source = "/photos/Trip.2024/IMG 0001.JPG";
    run.modified = std::time_t(86400 * 365 + 3600 * 5); // 1971-01-01 05:00 UTC
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"plain text", "plain text"},
        {"{name}", "IMG 0001"},
        {"{", "{"},
        {"{}", "{}"},
        {"}{", "}{"},
        {"a{b", "a{b"},
        {"{date:%Y", "{date:%Y"},
        {"{{{name}", "{IMG 0001"},
        {"{{w}}", "{w}}"},
        {"{w}x{h}", "640x480"},
        {"{date}", "1971-01-01"},
        {"{date:%H.%M}", "05.00"},
        {"{date:}", "1971-01-01"},
        // A format past what one date may print gives nothing rather than part of it.
        {"<{date:" + std::string(400, 'x') + "}>", "<>"},
        {"{camera}", ""},
        {"{name:x}", "{name:x}"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandTokens(c.text, run, 640, 480), c.expected) << c.text;

    // Without a source: nothing for the file's facts.
    StepRun bare;
    EXPECT_EQ(ExpandTokens("[{name}|{date}|{camera}]", bare, 1, 2), "[||]");
}

TEST(TextTokens, ExifValuesArePlainTextOnOneLine) {
    testsupport::TempDir dir;
    const struct {
        std::string model;
        std::string expected;
    } cases[] = {
        {std::string(127, 'A') + "\xC3\xA9" "B", std::string(127, 'A') + "\xC3\xA9"}, // cut after the 128th
        {std::string(126, 'A') + "\xE6\xB0\xB4\xE6\xB0\xB4\xE6\xB0\xB4", std::string(126, 'A') + "\xE6\xB0\xB4\xE6\xB0\xB4"},
        {"x\xC2\x85y\xC2\x9Fz\xC2\xA0w", "x y z\xC2\xA0w"}, // C1 controls, not the no-break space
        {"  padded\r\n", "padded"},
        {"tab\there", "tab here"},
        {"{camera} %s %n", "{camera} %s %n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = dir.File("m" + std::to_string(n++) + ".jpg");
        auto made = testsupport::Run("/usr/bin/convert -size 8x8 xc:white " + ShellQuote(path) + " && exiftool -q -m "
                                     "-overwrite_original -Model=" + ShellQuote(c.model) + " " + ShellQuote(path) + " 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.output;
        std::vector<uint8_t> block;
        const StepRun run = RunWithExifOf(path, block);
        ASSERT_FALSE(block.empty());
        EXPECT_EQ(ExpandTokens("{camera}", run, 8, 8), c.expected) << c.model;
    }
}
