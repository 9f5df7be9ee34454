// SPDX-License-Identifier: GPL-3.0-or-later
// Output names, the overwrite decision and the folder helpers.
#include "engine/imagejob.h"
#include "support/jobsupport.h"
#include "engine/commit.h"
#include "engine/namebook.h"
#include "engine/naming.h"
#include "engine/pathimage.h"
#include "support/testsupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace fs = std::filesystem;

TEST(MakeOutputName, NamingOptions) {
    const struct {
        int option;
        const char* prefix;
        int digits;
        const char* extension;
        const char* outputDir;
        const char* source;
        int number;
        const char* expected;
    } cases[] = {
        {2, "NewImage", 4, ".jpg", "/out", "/pics/a.png", 7, "/out/NewImage0007.jpg"},
        {2, "NewImage", 4, ".jpg", "/out", "/pics/a.png", 12345, "/out/NewImage12345.jpg"},
        {2, "Img", 3, ".png", "/out/", "/pics/a.png", 1, "/out/Img001.png"},
        {2, "", 1, ".bmp", "/out", "/pics/a.png", 0, "/out/0.bmp"},
        {2, "p%s%d", 2, ".bmp", "/out", "/x", 5, "/out/p%s%d05.bmp"}, // a prefix is never a format
        {0, "", 4, ".png", "/out", "/pics/a.b.jpg", 1, "/out/a.b.png"},
        {1, "", 4, ".png", "/out", "/pics/a.b.jpg", 1, "/out/a.b.jpg.png"},
        {0, "", 4, ".png", "/out", "/pics/README", 1, "/out/README.png"}, // no extension: all title
        {0, "", 4, ".png", "/out", "/pics/.hidden", 1, "/out/.hidden.png"},
        {0, "", 4, ".png", "/out ", "/pics/a.jpg", 1, "/out /a.png"},   // the folder as given
        {0, "", 4, ".png", "/out", "a.jpg", 1, "/out/a.png"},           // no folder in the source
        {7, "", 4, ".tga", "/out", "/pics/a.jpg", 1, "/out/a.jpg.tga"}, // unknown acts as 1
    };
    for (const auto& c : cases) {
        CImageJob job(ConvertRecipe());
        jobsupport::OneAtATime(job);
        job.recipe.output.formatRow = jobsupport::RowOf(imaging::FormatFromPath(std::string("x") + c.extension));
        job.recipe.output.nameOption = c.option;
        job.recipe.output.prefix = c.prefix;
        job.recipe.output.digits = c.digits;
        job.recipe.output.outputDir = c.outputDir;
        EXPECT_EQ(MakeOutputName(job.recipe, c.source, c.number), c.expected) << c.source << " option " << c.option;
    }
}

TEST(MakeOutputName, WritingOverTheSourcesNamesTheSourceWhateverTheNaming) {
    for (int option : {kNameAfterTitle, kNameAfterFullName, kNameNumbered}) {
        Recipe recipe = ConvertRecipe();
        recipe.output.overSources = true;
        recipe.output.nameOption = option;
        recipe.output.outputDir = "/out";
        EXPECT_EQ(MakeOutputName(recipe, "/pics/a.jpg", 9), "/pics/a.jpg") << option;
    }
}

// The answers the user gives to successive existing targets, and what the decision does.
TEST(ConfirmOverwrite, AnswerSequences) {
    testsupport::TempDir dir;
    const std::string existing = dir.File("exists.png");
    testsupport::WriteBytes(existing, {1, 2, 3});
    const std::string absent = dir.File("absent.png");

    using A = OverwriteAnswer;
    const struct {
        std::vector<A> userAnswers; // given at each question, in order
        std::vector<bool> expected; // ConfirmOverwrite results for four existing targets
        int questions;
    } cases[] = {
        {{A::Yes, A::Yes, A::Yes, A::Yes}, {true, true, true, true}, 4},
        {{A::YesForAll}, {true, true, true, true}, 1},
        {{A::Skip, A::Yes, A::Skip, A::Yes}, {false, true, false, true}, 4},
        {{A::SkipForAll}, {false, false, false, false}, 1},
        {{A::Yes, A::SkipForAll}, {true, false, false, false}, 2},
        {{A::Stop}, {false, false, false, false}, 1},
        {{A::Skip, A::Stop}, {false, false, false, false}, 2},
    };
    for (const auto& c : cases) {
        const Recipe recipe = ConvertRecipe();
        size_t asked = 0;
        OrderedCommit commit(recipe, false, A::None, [&](const std::string& target) {
            EXPECT_EQ(target, existing);
            return c.userAnswers.at(asked++);
        });
        EXPECT_TRUE(commit.Confirm(absent)); // nothing there: never asks
        EXPECT_EQ(asked, 0u);
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(commit.Confirm(existing), c.expected[i]) << i;
        EXPECT_EQ(int(asked), c.questions);
    }
}

TEST(ConfirmOverwrite, WithoutAQuestionTheStandingAnswerDecides) {
    // No one to ask: None and Yes for All write, Skip for All keeps the file.
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir.File("a"), {1});
    const Recipe recipe = ConvertRecipe();
    const std::pair<OverwriteAnswer, bool> cases[] = {
        {OverwriteAnswer::None, true}, {OverwriteAnswer::YesForAll, true}, {OverwriteAnswer::SkipForAll, false},
        {OverwriteAnswer::Stop, false}};
    for (const auto& [standing, writes] : cases) {
        OrderedCommit commit(recipe, false, standing, nullptr);
        EXPECT_EQ(commit.Confirm(dir.File("a")), writes) << int(standing);
    }
}

TEST(Folders, DirectoryExists) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir.File("file"), {1});
    EXPECT_TRUE(DirectoryExists("/"));
    EXPECT_TRUE(DirectoryExists(dir.Path().string()));
    EXPECT_TRUE(DirectoryExists(dir.Path().string() + "/"));
    // Existing is not enough: a regular file at the path does not count.
    EXPECT_FALSE(DirectoryExists(dir.File("file")));
    EXPECT_FALSE(DirectoryExists(dir.File("none")));
    EXPECT_FALSE(DirectoryExists(""));
}

TEST(Folders, CreateDirectoryChainMakesEveryParent) {
    testsupport::TempDir dir;
    // None of the three levels exists yet in the new temporary folder, so a single call has to
    // make them from the top down.
    const std::string deep = dir.File("Out/New/Deep");
    EXPECT_TRUE(CreateDirectoryChain(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(fs::is_directory(dir.File("Out/New")));
}

TEST(Folders, CreateDirectoryChainRefusesABareRelativeName) {
    testsupport::TempDir dir;
    // The working directory belongs to the whole process, so it is saved here and put back at the
    // end; the checks between are EXPECT, which lets a failing test still reach that restore.
    fs::path old = fs::current_path();
    fs::current_path(dir.Path());
    EXPECT_FALSE(CreateDirectoryChain("Out"));
    // A relative path is refused when its first folder is absent; There/Sub below succeeds because
    // There was made beforehand.
    EXPECT_FALSE(CreateDirectoryChain("Missing/Sub"));
    EXPECT_FALSE(fs::exists(dir.File("Out")));
    fs::create_directory(dir.File("There"));
    EXPECT_TRUE(CreateDirectoryChain("There/Sub"));
    EXPECT_TRUE(fs::is_directory(dir.File("There/Sub")));
    fs::current_path(old);
}

TEST(Folders, CreateDirectoryChainReportsSuccessEvenWhenCreationFails) {
    // A folder that cannot be made is left for the saves to meet; only a path with no root to
    // build from is refused.
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir.File("file"), {1});
    // The parent is a regular file, so no folder can be made under it, yet the result is true. A
    // caller therefore cannot take true as proof that the folder exists.
    EXPECT_TRUE(CreateDirectoryChain(dir.File("file/sub")));
    EXPECT_FALSE(fs::exists(dir.File("file/sub")));
}

// Files of a batch are named while earlier ones are still being written: a name is taken as
// soon as it is given. A folder still to be made (a folder tree's, a pattern's) must not hide
// that, even when the output folder is reached through a link.
TEST(OrderedCommit, TwoFilesOfOneNameInAFolderStillToBeMadeGetTwoNames) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("real"));
    fs::create_directory_symlink(dir.File("real"), dir.File("link"));
    for (bool byPattern : {false, true}) {
        SCOPED_TRACE(byPattern ? "pattern" : "folder tree");
        Recipe recipe = ConvertRecipe();
        recipe.output.outputDir = dir.File(byPattern ? "link/byPattern" : "link/byTree");
        ASSERT_TRUE(CreateDirectoryChain(recipe.output.outputDir));
        if (byPattern) {
            recipe.output.nameOption = kNamePattern;
            recipe.output.pattern = "sub/{name}";
        } else {
            recipe.subfolders = {{"/x/a.png", "sub"}, {"/y/a.png", "sub"}};
        }
        OrderedCommit commit(recipe, false, OverwriteAnswer::YesForAll, nullptr);
        CPathImage image;
        const Decision first = commit.Decide(image, "/x/a.png", 0, 1);
        const Decision second = commit.Decide(image, "/y/a.png", 1, 2);
        ASSERT_TRUE(first.write && second.write);
        EXPECT_EQ(first.target, recipe.output.outputDir + "/sub/a" + recipe.output.Extension());
        EXPECT_EQ(second.target, recipe.output.outputDir + "/sub/a (2)" + recipe.output.Extension());
        EXPECT_TRUE(fs::is_directory(recipe.output.outputDir + "/sub"));
    }
}

TEST(OrderedCommit, APatternThatCannotBeUsedFailsTheFileWithTheReason) {
    Recipe recipe = ConvertRecipe();
    recipe.output.outputDir = "/nonexistent/out";
    recipe.output.nameOption = kNamePattern;
    recipe.output.pattern = "{nope}";
    OrderedCommit commit(recipe, true, OverwriteAnswer::YesForAll, nullptr);
    CPathImage image;
    const Decision d = commit.Decide(image, "/x/a.png", 0, 1);
    EXPECT_FALSE(d.write);
    ASSERT_TRUE(d.report);
    EXPECT_EQ(d.report->outcome, FileReport::Outcome::SaveFailed);
    EXPECT_NE(d.report->reason.find("unknown token {nope}"), std::string::npos) << d.report->reason;
}

// The book of a batch's names: what each output that wants a name is given, in turn.
TEST(NameBook, EachOutputGetsTheFirstNameNoEarlierOneHasAndNoSourceHolds) {
    const struct {
        const char* what;
        std::vector<std::string> wanted;
        std::set<std::string> barred; // sources of the batch stand there
        std::vector<std::string> given;
    } cases[] = {
        {"one name thrice", {"/o/a.jpg", "/o/a.jpg", "/o/a.jpg"}, {}, {"/o/a.jpg", "/o/a (2).jpg", "/o/a (3).jpg"}},
        {"two names interleaved",
         {"/o/a.jpg", "/o/b.jpg", "/o/a.jpg", "/o/b.jpg"},
         {},
         {"/o/a.jpg", "/o/b.jpg", "/o/a (2).jpg", "/o/b (2).jpg"}},
        {"a free name that a later file wants as its own",
         {"/o/a.jpg", "/o/a.jpg", "/o/a (2).jpg"},
         {},
         {"/o/a.jpg", "/o/a (2).jpg", "/o/a (2) (2).jpg"}},
        {"a file's own name an earlier file was given beside another",
         {"/o/a (2).jpg", "/o/a.jpg", "/o/a.jpg"},
         {},
         {"/o/a (2).jpg", "/o/a.jpg", "/o/a (3).jpg"}},
        {"a source at the name", {"/o/a.jpg", "/o/a.jpg"}, {"/o/a.jpg"}, {"/o/a (2).jpg", "/o/a (3).jpg"}},
        {"a source at a free name", {"/o/a.jpg", "/o/a.jpg"}, {"/o/a (2).jpg"}, {"/o/a.jpg", "/o/a (3).jpg"}},
        {"no extension, a dot file, a dot in the folder",
         {"/o/README", "/o/README", "/o/.hidden", "/o/.hidden", "/o/v1.2/x", "/o/v1.2/x"},
         {},
         {"/o/README", "/o/README (2)", "/o/.hidden", "/o/.hidden (2)", "/o/v1.2/x", "/o/v1.2/x (2)"}},
        {"two spellings of one folder share their names",
         {"/o/a.jpg", "/o/./a.jpg", "/o/./a.jpg"},
         {},
         {"/o/a.jpg", "/o/./a (2).jpg", "/o/./a (3).jpg"}},
    };
    // The key of a name: "/./" is no folder of its own.
    auto key = [](std::string target) {
        for (size_t at; (at = target.find("/./")) != std::string::npos;) target.erase(at, 2);
        return target;
    };
    for (const auto& c : cases) {
        NameBook book(key, [&](const std::string&, const std::string& k) { return c.barred.count(k) > 0; });
        std::vector<std::string> given;
        for (const std::string& wanted : c.wanted) given.push_back(book.Take(wanted));
        EXPECT_EQ(given, c.given) << c.what;
    }
}

// Thousands of outputs of one name: each looks at about one name, not at all the names its
// predecessors were given (which made such a batch quadratic in its length).
TEST(NameBook, TheManyOutputsOfOneNameEachTryAboutOneName) {
    size_t looked = 0; // names looked at: each has its key made
    NameBook book(
        [&](const std::string& t) {
            ++looked;
            return t;
        },
        [](const std::string&, const std::string&) { return false; });
    const int outputs = 3000;
    std::set<std::string> given;
    for (int i = 0; i < outputs; ++i) given.insert(book.Take("/o/IMG.jpg"));
    EXPECT_EQ(given.size(), size_t(outputs));
    EXPECT_TRUE(given.count("/o/IMG (3000).jpg"));
    EXPECT_LE(looked, size_t(3 * outputs));
}

namespace {

/// A recipe naming after the title into `out`, every output a PNG (so that sources of one
/// title in several formats come to one name), overwriting without asking.
Recipe TitleRecipe(const std::string& out) {
    Recipe recipe = ConvertRecipe();
    recipe.output.outputDir = out;
    recipe.output.formatRow = jobsupport::RowOf(imaging::kFormatPng);
    return recipe;
}

} // namespace

// The shares of one list name the outputs of one title as one run of the whole list does: by
// the sources' places in the whole list, though each share sees only its own files.
TEST(OrderedCommit, AShareNamesItsFilesByTheirPlacesInTheWholeList) {
    testsupport::TempDir dir;
    const std::string out = dir.File("out");
    fs::create_directory(out);
    const std::vector<std::string> whole = {"/in/a.png", "/in/a.gif", "/in/b.png", "/in/a.tif", "/in/b.gif"};
    const std::string ext = TitleRecipe(out).output.Extension();
    const std::vector<std::string> names = {"a", "a (2)", "b", "a (3)", "b (2)"};
    for (int count : {1, 2, 3}) {
        for (int index = 1; index <= count; ++index) {
            SCOPED_TRACE(std::to_string(index) + "/" + std::to_string(count));
            Recipe recipe = TitleRecipe(out);
            for (size_t place = size_t(index - 1); place < whole.size(); place += size_t(count))
                recipe.files.push_back(whole[place]);
            if (count > 1) {
                recipe.wholeList = whole;
                recipe.shareIndex = index;
                recipe.shareCount = count;
            }
            OrderedCommit commit(recipe, false, OverwriteAnswer::YesForAll, nullptr);
            CPathImage image;
            for (size_t i = 0; i < recipe.files.size(); ++i) {
                const size_t place = size_t(index - 1) + i * size_t(count);
                const Decision d = commit.Decide(image, recipe.files[i], int(i), int(i) + 1);
                ASSERT_TRUE(d.write) << recipe.files[i];
                EXPECT_EQ(d.target, out + "/" + names[place] + ext) << recipe.files[i];
            }
        }
    }
}

// A file listed twice, under two spellings of its path or two names of it, is taken once: at
// its first place, over the sources or into a folder.
TEST(OrderedCommit, AFileListedTwiceIsTakenOnce) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("d"));
    testsupport::WriteBytes(dir.File("d/x.png"), {1});
    fs::create_hard_link(dir.File("d/x.png"), dir.File("d/hard.png"));
    for (bool overSources : {false, true}) {
        SCOPED_TRACE(overSources ? "over the sources" : "into a folder");
        Recipe recipe = TitleRecipe(dir.File("out"));
        recipe.output.overSources = overSources;
        recipe.files = {dir.File("d/x.png"), dir.File("d/./x.png"), dir.File("d/hard.png"), dir.File("d/x.png")};
        OrderedCommit commit(recipe, false, OverwriteAnswer::YesForAll, nullptr);
        CPathImage image;
        const Decision first = commit.Decide(image, recipe.files[0], 0, 1);
        EXPECT_TRUE(first.write);
        for (int i = 1; i < int(recipe.files.size()); ++i) {
            const Decision again = commit.Decide(image, recipe.files[size_t(i)], i, i + 1);
            EXPECT_FALSE(again.write) << recipe.files[size_t(i)] << " -> " << again.target;
            ASSERT_TRUE(again.report);
            EXPECT_EQ(again.report->outcome, FileReport::Outcome::Skipped);
            EXPECT_NE(again.report->reason.find("the same file as " + recipe.files[0]), std::string::npos)
                << again.report->reason;
        }
    }
}
