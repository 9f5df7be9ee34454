// SPDX-License-Identifier: GPL-3.0-or-later
// The path block: what the library writes, how the program reads it, and how the program
// turns records into the files of its batch.
#include "fuzz/handoffentry.h"
#include "shellext/handoffblock.h"
#include "shellext/handoffnames.h"
#include "shellext/handoffwriter.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;
using handoff::BuildHandoffBlock;
using handoff::ExpandHandoffPaths;
using handoff::ParseHandoffBlock;

namespace {

// Copies by the string's length, so NUL bytes inside a block are kept.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The content is a single letter even for image names, which is enough because expansion goes by
// the extension.
void Touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

} // namespace

TEST(HandoffBlock, OneFileAndTwoFoldersGiveThreeRecordsAndANul) {
    const std::vector<std::string> paths = {"/home/me/a photo.jpg", "/home/me/pics",
                                            "/mnt/Übersicht"};
    std::vector<uint8_t> block = BuildHandoffBlock(paths);
    size_t lengths = paths[0].size() + paths[1].size() + paths[2].size();
    // One carriage return per path and one closing NUL: 20 + 13 + 15 bytes of paths, where Ü
    // counts as two, plus 3 + 1 gives 52.
    ASSERT_EQ(block.size(), lengths + 3 + 1);
    EXPECT_EQ(block, Bytes("/home/me/a photo.jpg\r/home/me/pics\r/mnt/Übersicht\r" +
                           std::string(1, '\0')));
    EXPECT_EQ(ParseHandoffBlock(block), paths);
    // Without paths the block is still one byte long, the NUL alone.
    EXPECT_EQ(BuildHandoffBlock({}), Bytes(std::string(1, '\0')));
}

TEST(HandoffBlock, ParsingFollowsCarriageReturnsUpToTheFirstNul) {
    // Built by length, because a NUL written inside a string literal would end the text when it is
    // appended.
    const std::string nul(1, '\0');
    // PATH_MAX counts the terminating NUL, so the longest usable path has one byte less. The next
    // string is exactly one byte over that limit.
    const std::string longest(PATH_MAX - 1, 'a');
    const std::string tooLong(PATH_MAX, 'b');
    struct Case {
        const char* what;
        std::string block;
        std::vector<std::string> records;
    } cases[] = {
        {"last path without CR is lost", "/a.jpg\r/b.jpg" + nul, {"/a.jpg"}},
        {"no NUL at all", "/a.jpg\r/b.jpg\r", {"/a.jpg", "/b.jpg"}},
        {"bytes after the NUL are ignored", "/a.jpg\r" + nul + "/b.jpg\r", {"/a.jpg"}},
        {"case duplicates are kept", "/x/A.JPG\r/x/a.jpg\r/x/a.jpg\r" + nul,
         {"/x/A.JPG", "/x/a.jpg", "/x/a.jpg"}},
        {"an empty record is no path", "\r/a.jpg\r\r" + nul, {"/a.jpg"}},
        {"a line feed is part of the name", "/a\n.jpg\r" + nul, {"/a\n.jpg"}},
        {"a record longer than a path is skipped, its neighbours stay",
         "/a.jpg\r" + tooLong + "\r/b.jpg\r" + nul, {"/a.jpg", "/b.jpg"}},
        {"the longest possible path is kept", longest + "\r" + nul, {longest}},
        {"empty block", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseHandoffBlock(Bytes(c.block)), c.records) << c.what;
}

TEST(HandoffBlock, FoldersAreExpandedOneLevelToKnownImages) {
    testsupport::TempDir dir;
    const fs::path a = dir.Path() / "a.jpg";
    const fs::path pics = dir.Path() / "pics";
    Touch(a);
    Touch(pics / "x.png");
    Touch(pics / "y.txt");
    // Sits two levels below the given folder and must not appear, although its extension is a
    // known one.
    Touch(pics / "z" / "deep.png");
    Touch(pics / "z" / "deeper.jpg");
    fs::create_directories(pics / "folder.jpg"); // a folder named like an image

    // A file, a folder and a missing path go in. The missing one is dropped without spoiling the
    // others, despite its image extension.
    std::vector<std::string> files =
        ExpandHandoffPaths({a.string(), pics.string(), (dir.Path() / "gone.jpg").string()});
    EXPECT_EQ(files, (std::vector<std::string>{a.string(), (pics / "x.png").string()}));
}

TEST(HandoffBlock, ExpansionKeepsOrderAndDuplicatesAndSkipsUnknownFiles) {
    testsupport::TempDir dir;
    // The two names differ only in case, so this test needs a file system that tells them apart.
    // P.JPG also shows that the extension is matched regardless of case.
    const fs::path upper = dir.Path() / "P.JPG";
    const fs::path lower = dir.Path() / "p.jpg";
    const fs::path text = dir.Path() / "notes.txt";
    const fs::path noExt = dir.Path() / "README";
    for (const fs::path& p : {upper, lower, text, noExt}) Touch(p);

    // lower is passed twice and must come back twice, in the places it was given. The text file
    // and the name without an extension drop out.
    std::vector<std::string> files = ExpandHandoffPaths(
        {lower.string(), upper.string(), text.string(), lower.string(), noExt.string()});
    EXPECT_EQ(files,
              (std::vector<std::string>{lower.string(), upper.string(), lower.string()}));
}

TEST(HandoffBlock, FolderEntriesComeInNameOrder) {
    testsupport::TempDir dir;
    const fs::path pics = dir.Path() / "pics";
    for (const char* name : {"c.gif", "a.bmp", "B.tif", "skip.doc"}) Touch(pics / name);
    // Names are ordered by byte value, so the capital B (66) comes before the small a (97). An
    // order that ignores case would put a.bmp first.
    const std::vector<std::string> expected = {(pics / "B.tif").string(), (pics / "a.bmp").string(),
                                               (pics / "c.gif").string()};
    EXPECT_EQ(ExpandHandoffPaths({pics.string()}), expected);
}

TEST(HandoffBlock, WithoutABlockOrAWaitingLibraryNothingHappens) {
    // Filled beforehand to show that a failed open empties the list instead of leaving old paths
    // in it.
    std::vector<std::string> paths = {"left over"};
    // Relies on the channel variable being unset, so the tests that change it must restore or
    // unset it at the end.
    EXPECT_FALSE(handoff::OpenHandoffBlock(paths));
    EXPECT_TRUE(paths.empty());
    EXPECT_FALSE(handoff::SignalHandoff());
}

TEST(HandoffBlock, OnlyRealPathsCanTravel) {
    EXPECT_TRUE(handoff::IsHandoffPath("/home/me/a.jpg"));
    EXPECT_FALSE(handoff::IsHandoffPath(""));
    // A carriage return ends a record, so this name would arrive as two paths.
    EXPECT_FALSE(handoff::IsHandoffPath("/home/me/bad\rname.jpg"));
    EXPECT_FALSE(handoff::IsHandoffPath(std::string(PATH_MAX, 'a')));
    EXPECT_TRUE(handoff::IsHandoffPath(std::string(PATH_MAX - 1, 'a')));
}

// The blocks kept for fuzz_handoff (fuzz/corpus/handoff, fuzz/crashes/handoff) go through that
// target's own calls: parse, write again, and the whole way through a channel.
TEST(HandoffBlock, KeptFuzzInputsReplayThroughTheFuzzTarget) {
    const auto inputs = testsupport::KeptFuzzInputs("handoff");
    ASSERT_FALSE(inputs.empty()) << "the hand-off seeds are missing";
    const char* before = std::getenv(handoff::kChannelVariable);
    // Copied at once, because a later setenv may invalidate the pointer getenv returned.
    const std::string saved = before ? before : "";
    for (const auto& path : inputs)
        EXPECT_EQ(fuzzentry::ReplayHandoffBlock(testsupport::ReadBytes(path.string())), "") << path;
    // Here the pointer only tells whether the variable existed. One that was set but empty is put
    // back as empty rather than removed.
    if (before) setenv(handoff::kChannelVariable, saved.c_str(), 1);
    else unsetenv(handoff::kChannelVariable);
}

// The program reads the descriptors the variable names at whatever numbers the library's
// process gave them: a file manager that has run for long has hundreds open.
TEST(HandoffBlock, DescriptorsOfThreeDigitsAndMoreAreRead) {
    // The last pair has the block above the event, so nothing may depend on their order or on
    // equal digit counts.
    const struct {
        int block, event;
    } cases[] = {{100, 101}, {123, 999}, {1000, 4567}, {19999, 120}};
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit raised = saved;
    // Raises only the soft limit, and never above the hard one. Descriptors run from 0 to the
    // limit minus one, so 20000 is just enough for 19999.
    if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < 20000) raised.rlim_cur = std::min<rlim_t>(raised.rlim_max, 20000);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    const std::vector<std::string> paths = {"/home/me/a.jpg", "/home/me/pictures"};
    for (const auto& c : cases) {
        const std::string numbers = std::to_string(c.block) + "," + std::to_string(c.event);
        SCOPED_TRACE(numbers);
        // dup2 fails for a number at or above the limit, so a hard limit that is too low is
        // reported here with a clear reason.
        ASSERT_LT(rlim_t(std::max(c.block, c.event)), raised.rlim_cur) << "the system allows too few open files";
        handoff::HandoffChannel channel;
        ASSERT_TRUE(channel.Create(BuildHandoffBlock(paths)));
        // The numbers are noted before the hand-over, after which this test moves and closes the
        // descriptors itself.
        const int block = channel.BlockDescriptor(), event = channel.EventDescriptor();
        (void)channel.HandOverProgramEnds();
        // The program's two ends moved to the numbers of the case, as the program inherits them.
        ASSERT_EQ(dup2(block, c.block), c.block);
        ASSERT_EQ(dup2(event, c.event), c.event);
        // The copies at the case's numbers stay open, so the originals can go. Keeping them would
        // let a wrongly parsed number go unnoticed more easily.
        close(block);
        close(event);
        // The variable holds the block's number, a comma and the event's number, for example
        // "100,101".
        setenv(handoff::kChannelVariable, numbers.c_str(), 1);
        std::vector<std::string> read;
        EXPECT_TRUE(handoff::OpenHandoffBlock(read));
        EXPECT_EQ(read, paths);
        EXPECT_TRUE(handoff::SignalHandoff());
        // A wait of zero milliseconds cannot give a late signal time to arrive, so the event must
        // already be set when SignalHandoff returns.
        EXPECT_EQ(channel.Wait(std::chrono::milliseconds(0)), handoff::HandoffChannel::State::Signalled);
    }
    unsetenv(handoff::kChannelVariable);
    // The limit applies to the whole process, so the old value is put back for the tests that
    // follow.
    setrlimit(RLIMIT_NOFILE, &saved);
}
