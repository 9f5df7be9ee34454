// SPDX-License-Identifier: GPL-3.0-or-later
// Batches that must never lose or mix up a user's file: a source reached through another
// spelling of its folder, sources that come to the same output name, a folder name that ends
// in a blank, and a step that fails. Each runs the real command line on a real folder and
// compares every file's bytes before and after.
#include "support/testsupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::ShellQuote;

namespace {

using testsupport::Batch;

void Make(const std::string& args, const std::string& path) {
    auto r = testsupport::Run("convert " + args + " " + ShellQuote(path) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

/// Every regular file under `root` with its size and a hash of its bytes.
std::map<std::string, std::pair<size_t, size_t>> Snapshot(const fs::path& root) {
    std::map<std::string, std::pair<size_t, size_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string all = bytes.str();
        files[fs::relative(e.path(), root).string()] = {all.size(), std::hash<std::string>()(all)};
    }
    return files;
}

} // namespace

TEST(DataLoss, ASourceIsNeverWrittenOverThroughAnotherSpellingOfItsFolder) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("same"));
    Make("-size 300x200 plasma:", dir.File("same/photo.jpg"));
    fs::create_directory_symlink(dir.File("same"), dir.File("link"));
    const auto before = Snapshot(dir.File("same"));
    for (const std::string out : {dir.File("same/../same"), dir.File("same/."), dir.File("link")}) {
        SCOPED_TRACE(out);
        auto r = Batch("convert -q -f jpg --quality 5 --if-exists overwrite -o " + ShellQuote(out) + " " +
                       ShellQuote(dir.File("same/photo.jpg")));
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find("replace the source"), std::string::npos) << r.output;
        EXPECT_EQ(Snapshot(dir.File("same")), before);
    }
    // Asked for, writing over the sources still works.
    auto r = Batch("convert -q -f jpg --quality 5 --overwrite-sources --if-exists overwrite " +
                   ShellQuote(dir.File("same/photo.jpg")));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(Snapshot(dir.File("same")), before);
}

TEST(DataLoss, SourcesThatComeToOneNameAllComeOut) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("in"));
    // Files without an extension keep their names; two sources with one title get two names.
    Make("-size 40x30 xc:red", "png:" + dir.File("in/d1"));
    Make("-size 40x30 xc:lime", "png:" + dir.File("in/d2"));
    Make("-size 40x30 xc:blue", dir.File("in/a.png"));
    Make("-size 40x30 xc:yellow", dir.File("in/a.gif"));
    const auto sources = Snapshot(dir.File("in"));
    auto r = Batch("convert -f png -o " + ShellQuote(dir.File("out")) + " " + ShellQuote(dir.File("in/d1")) + " " +
                   ShellQuote(dir.File("in/d2")) + " " + ShellQuote(dir.File("in/a.png")) + " " +
                   ShellQuote(dir.File("in/a.gif")));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("4 written"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("a (2).png"), std::string::npos) << "the report names the free name\n" << r.output;
    const auto out = Snapshot(dir.File("out"));
    ASSERT_EQ(out.size(), 4u);
    // Each output holds its own source's colour (Pillow decodes them).
    const std::pair<const char*, uint8_t> colours[] = {{"d1.png", 0}, {"d2.png", 1}, {"a.png", 2}};
    for (const auto& [name, channel] : colours) {
        auto px = testsupport::DecodeWithPillow(dir.File(std::string("out/") + name));
        ASSERT_TRUE(px.Valid()) << name;
        EXPECT_GT(px.data[channel], 200) << name;
    }
    auto yellow = testsupport::DecodeWithPillow(dir.File("out/a (2).png"));
    ASSERT_TRUE(yellow.Valid());
    EXPECT_GT(yellow.data[0], 200);
    EXPECT_GT(yellow.data[1], 200);
    EXPECT_EQ(Snapshot(dir.File("in")), sources);
}

TEST(DataLoss, AFolderNameEndingInABlankIsUsedAsGiven) {
    testsupport::TempDir dir;
    fs::create_directories(dir.File("tsp/victim"));
    Make("-size 40x30 xc:red", dir.File("tsp/victim/a.png"));
    Make("-size 40x30 xc:blue", dir.File("a.png"));
    const auto victim = Snapshot(dir.File("tsp/victim"));
    auto r = Batch("convert -q -f png --if-exists overwrite -o " + ShellQuote(dir.File("tsp/victim ")) + " " +
                   ShellQuote(dir.File("a.png")));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Snapshot(dir.File("tsp/victim")), victim);
    EXPECT_TRUE(fs::exists(dir.File("tsp/victim /a.png")));
}

TEST(DataLoss, AFailedStepFailsTheFileAndWritesNothing) {
    testsupport::TempDir dir;
    Make("-size 20x2000 xc:red", dir.File("tall.png"));
    // 30000 wide makes it 3,000,000 high: more than any image may be.
    auto r = Batch("resize -q -f png --width 30000 -o " + ShellQuote(dir.File("out")) + " " +
                   ShellQuote(dir.File("tall.png")));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("cannot process"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(dir.File("out/tall.png")));
}

// Writing over a source that is a link changes the photo it leads to (the link stays): a new
// file in the link's place would leave the photo as it was while "written" is reported.
TEST(DataLoss, WritingOverALinkedSourceChangesThePhotoItLeadsTo) {
    testsupport::TempDir dir;
    fs::create_directories(dir.File("photos"));
    fs::create_directories(dir.File("album"));
    Make("-size 40x30 xc:red", dir.File("photos/real.png"));
    fs::create_symlink("../photos/real.png", dir.File("album/link.png"));
    auto r = Batch("resize -q --overwrite-sources --if-exists overwrite --width 20 " +
                   ShellQuote(dir.File("album/link.png")));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(fs::is_symlink(dir.File("album/link.png")));
    EXPECT_EQ(fs::read_symlink(dir.File("album/link.png")).string(), "../photos/real.png");
    const auto px = testsupport::DecodeWithPillow(dir.File("photos/real.png"));
    ASSERT_TRUE(px.Valid());
    EXPECT_EQ(px.width, 20) << "the photo itself was resized";
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.File("album"))) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"link.png"}) << "no file beside the link";
}

// Run by root over other users' files, the sources stay theirs: owner, group and mode, but
// never a set-user-ID bit on the new content.
TEST(DataLoss, WritingOverSourcesAsRootKeepsThemTheirOwners) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser, to write over another user's files";
    testsupport::TempDir dir;
    fs::permissions(dir.Path(), fs::perms::all);
    const struct {
        const char* name;
        mode_t mode, kept;
    } files[] = {{"shared.png", 0660, 0660}, {"tool.png", 06755, 0755}};
    std::string args;
    for (const auto& f : files) {
        Make("-size 40x30 xc:blue", dir.File(f.name));
        ASSERT_EQ(chown(dir.File(f.name).c_str(), testsupport::kOtherUserA, testsupport::kOtherUserB), 0);
        ASSERT_EQ(chmod(dir.File(f.name).c_str(), f.mode), 0);
        args += " " + ShellQuote(dir.File(f.name));
    }
    auto r = Batch("resize -q --overwrite-sources --if-exists overwrite --width 20" + args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const auto& f : files) {
        struct stat st {};
        ASSERT_EQ(stat(dir.File(f.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, testsupport::kOtherUserA) << f.name;
        EXPECT_EQ(st.st_gid, testsupport::kOtherUserB) << f.name;
        EXPECT_EQ(st.st_mode & 07777, f.kept) << f.name;
        EXPECT_EQ(testsupport::DecodeWithPillow(dir.File(f.name)).width, 20) << f.name;
    }
    // Its owner reads the rewritten file as before.
    const std::string shared = dir.File("shared.png");
    EXPECT_EQ(testsupport::AsUser(testsupport::kOtherUserA, testsupport::kOtherUserA,
                                  [&] { return testsupport::ReadBytes(shared).empty() ? 1 : 0; }),
              0);
}
