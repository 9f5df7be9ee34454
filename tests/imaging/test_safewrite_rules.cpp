// SPDX-License-Identifier: GPL-3.0-or-later
// What the safe write does to the file it replaces: a name that must not be replaced stays as
// it is even when it appears at the last moment, a write-protected file is left for the
// caller to ask about, owner and group stay and set-user-ID bits go, and a link is written
// through to its file.
#include "imaging/fileio.h"
#include "imaging/image.h"
#include "support/testsupport.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using imaging::WriteResult;

namespace {

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};
const std::vector<uint8_t> kTheirs = {'t', 'h', 'e', 'i', 'r', 's'};
const std::vector<uint8_t> kNew(5000, 0x5A);

/// One way of writing: whole, or in pieces, through an unnamed or a named temporary.
struct Way {
    const char* what;
    bool unnamed;
    bool inPieces;
};
constexpr Way kWays[] = {
    {"whole, unnamed temporary", true, false},
    {"whole, named temporary", false, false},
    {"in pieces, unnamed temporary", true, true},
    {"in pieces, named temporary", false, true},
};

/// Writes kNew to `path` the given way.
imaging::WriteOutcome WriteAway(const Way& way, const std::string& path, const imaging::WriteRules& rules) {
    imaging::UseUnnamedTemporaries(way.unnamed);
    imaging::WriteOutcome outcome;
    if (!way.inPieces) {
        outcome = imaging::SafeWrite(path, kNew, rules);
    } else {
        imaging::SafeFileWriter writer;
        if (writer.Open(path, rules).empty()) {
            writer.Write(kNew.data(), 1000);
            writer.Write(kNew.data() + 1000, kNew.size() - 1000);
            writer.Commit();
        }
        outcome = writer.Outcome();
    }
    imaging::UseUnnamedTemporaries(true);
    return outcome;
}

/// Removes the hook however the test ends.
struct HookGuard {
    ~HookGuard() { imaging::SetBeforePublishHook({}); }
};

} // namespace

// Two writers that both found a name free (two shards of one batch, another program) must not
// both report "written" to one file: under "never replace" the later one gives way.
TEST(SafeWriteRules, ATargetThatAppearsWhileWritingIsNeverReplacedUnlessAsked) {
    HookGuard guard;
    for (const Way& way : kWays) {
        for (const bool replace : {false, true}) {
            SCOPED_TRACE(std::string(way.what) + (replace ? ", replacing allowed" : ", never replacing"));
            testsupport::TempDir dir;
            const std::string target = dir.File("IMG_1.png");
            imaging::SetBeforePublishHook([&](const std::string& path) {
                EXPECT_EQ(path, target);
                testsupport::WriteBytes(path, kTheirs);
            });
            imaging::WriteRules rules;
            rules.replaceExisting = replace;
            const imaging::WriteOutcome outcome = WriteAway(way, target, rules);
            if (replace) {
                EXPECT_EQ(outcome.result, WriteResult::Written) << outcome.error;
                EXPECT_EQ(testsupport::ReadBytes(target), kNew);
            } else {
                EXPECT_EQ(outcome.result, WriteResult::TargetExists) << outcome.error;
                EXPECT_FALSE(outcome.error.empty());
                EXPECT_EQ(testsupport::ReadBytes(target), kTheirs) << "the file that appeared is kept";
            }
            EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"IMG_1.png"}) << "no temporary is left";
        }
    }
}

TEST(SafeWriteRules, NeverReplacingWritesANewNameAndRefusesAnyExistingOne) {
    imaging::WriteRules never;
    never.replaceExisting = false;
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.what);
        testsupport::TempDir dir;
        // a free name is written as ever
        imaging::WriteOutcome outcome = WriteAway(way, dir.File("new.png"), never);
        EXPECT_EQ(outcome.result, WriteResult::Written) << outcome.error;
        EXPECT_EQ(testsupport::ReadBytes(dir.File("new.png")), kNew);
        // a file, a link to one and a link to nothing all hold the name
        testsupport::WriteBytes(dir.File("old.png"), kOld);
        fs::create_symlink("old.png", dir.File("link.png"));
        fs::create_symlink("nowhere.png", dir.File("dangling.png"));
        for (const char* name : {"old.png", "link.png", "dangling.png"}) {
            outcome = WriteAway(way, dir.File(name), never);
            EXPECT_EQ(outcome.result, WriteResult::TargetExists) << name << ": " << outcome.error;
        }
        EXPECT_EQ(testsupport::ReadBytes(dir.File("old.png")), kOld);
        EXPECT_TRUE(fs::is_symlink(dir.File("link.png")));
        EXPECT_TRUE(fs::is_symlink(dir.File("dangling.png")));
        EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"dangling.png", "link.png", "new.png", "old.png"}));
    }
}

// rm and editors ask before they replace a file its owner made read-only; the writer leaves
// that question to its caller. Permissions do not stop the superuser (nor does rm ask it), so a
// root run writes as another user in a child process.
TEST(SafeWriteRules, AWriteProtectedFileIsLeftForTheCallerToAskAbout) {
    testsupport::TempDir dir;
    fs::permissions(dir.Path(), fs::perms::all);
    const std::string target = dir.File("photo.jpg");
    testsupport::WriteBytes(target, kOld);
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const uid_t user = geteuid() == 0 ? testsupport::kOtherUserA : geteuid();
    const gid_t group = geteuid() == 0 ? testsupport::kOtherUserA : getegid();
    ASSERT_EQ(chown(target.c_str(), user, group), 0);
    const int code = testsupport::AsUser(user, group, [&] {
        int failures = 0;
        for (const Way& way : kWays) {
            imaging::WriteRules ask;
            ask.keepReadOnly = true;
            const imaging::WriteOutcome outcome = WriteAway(way, target, ask);
            if (outcome.result != WriteResult::ReadOnlyTarget || outcome.error.empty()) ++failures;
            if (testsupport::ReadBytes(target) != kOld) return 50;
        }
        // Answered "write it anyway": the default rules replace it, keeping its mode.
        if (!imaging::SafeWrite(target, kNew, {}).error.empty()) return 60;
        return failures;
    });
    if (code == testsupport::kCannotBecomeUser) GTEST_SKIP() << "cannot run as the file's owner";
    EXPECT_EQ(code, 0) << "1-4: not refused as write-protected, 50: changed, 60: not written when allowed";
    EXPECT_EQ(testsupport::ReadBytes(target), kNew);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"photo.jpg"});
}

// Written over by root, a user's file stays that user's: owner and group as they were, and no
// set-user-ID or set-group-ID bit on content its owner never made.
TEST(SafeWriteRules, RootWritingOverAUsersFileKeepsItsOwnerAndDropsSetIdBits) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser, to write over another user's file";
    const uid_t owner = testsupport::kOtherUserA;
    const gid_t group = testsupport::kOtherUserB;
    const struct {
        mode_t mode;
        mode_t kept;
        const char* notice; // part of the notice, or "" for none
    } modes[] = {
        {0660, 0660, ""},
        {0640, 0640, ""},
        {04755, 0755, "set-user-ID"},
        {06755, 0755, "set-user-ID"},
        {02750, 0750, "set-group-ID"},
    };
    for (const Way& way : kWays) {
        for (const auto& m : modes) {
            SCOPED_TRACE(std::string(way.what) + ", mode " + std::to_string(m.mode));
            testsupport::TempDir dir;
            fs::permissions(dir.Path(), fs::perms::all);
            const std::string target = dir.File("shared.png");
            testsupport::WriteBytes(target, kOld);
            ASSERT_EQ(chown(target.c_str(), owner, group), 0);
            ASSERT_EQ(chmod(target.c_str(), m.mode), 0);
            const imaging::WriteOutcome outcome = WriteAway(way, target, {});
            ASSERT_EQ(outcome.result, WriteResult::Written) << outcome.error;
            struct stat st {};
            ASSERT_EQ(stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, owner);
            EXPECT_EQ(st.st_gid, group);
            EXPECT_EQ(st.st_mode & 07777, m.kept);
            if (*m.notice)
                EXPECT_NE(outcome.notice.find(m.notice), std::string::npos) << outcome.notice;
            else
                EXPECT_EQ(outcome.notice, "");
            EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"shared.png"});
        }
    }
    // And its owner can still read it.
    testsupport::TempDir dir;
    fs::permissions(dir.Path(), fs::perms::all);
    const std::string target = dir.File("mine.png");
    testsupport::WriteBytes(target, kOld);
    ASSERT_EQ(chown(target.c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(imaging::SafeWriteFile(target, kNew), "");
    EXPECT_EQ(testsupport::AsUser(owner, owner, [&] { return testsupport::ReadBytes(target) == kNew ? 0 : 1; }), 0);
}

// A link is written through to its file: the photo it leads to gets the new content, the link
// stays a link, and the notice says where the bytes went.
TEST(SafeWriteRules, ALinkIsWrittenThroughToTheFileItLeadsTo) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.what);
        testsupport::TempDir dir;
        fs::create_directories(dir.File("photos"));
        fs::create_directories(dir.File("links"));
        const std::string photo = dir.File("photos/real.jpg");
        testsupport::WriteBytes(photo, kOld);
        fs::permissions(photo, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        const struct {
            const char* link;
            std::string to;
        } links[] = {
            {"photos/near.jpg", "real.jpg"},                // beside its file
            {"links/far.jpg", "../photos/real.jpg"},        // another folder, relative
            {"links/absolute.jpg", photo},                  // absolute
            {"links/chain.jpg", "far.jpg"},                 // a link to a link
        };
        for (const auto& l : links) fs::create_symlink(l.to, dir.File(l.link));
        int round = 0;
        for (const auto& l : links) {
            SCOPED_TRACE(l.link);
            testsupport::WriteBytes(photo, kOld);
            imaging::WriteOutcome outcome = WriteAway(way, dir.File(l.link), {});
            ASSERT_EQ(outcome.result, WriteResult::Written) << outcome.error;
            EXPECT_EQ(testsupport::ReadBytes(photo), kNew);
            EXPECT_TRUE(fs::is_symlink(dir.File(l.link)));
            EXPECT_EQ(fs::read_symlink(dir.File(l.link)).string(), l.to);
            EXPECT_NE(outcome.notice.find("link"), std::string::npos) << outcome.notice;
            EXPECT_NE(outcome.notice.find("real.jpg"), std::string::npos) << outcome.notice;
            EXPECT_EQ(fs::status(photo).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
            ++round;
        }
        EXPECT_EQ(round, 4);
        EXPECT_EQ(Names(dir.File("photos")), (std::vector<std::string>{"near.jpg", "real.jpg"}));
        EXPECT_EQ(Names(dir.File("links")), (std::vector<std::string>{"absolute.jpg", "chain.jpg", "far.jpg"}));
    }
}

TEST(SafeWriteRules, ALinkToNothingIsNotWrittenThrough) {
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.what);
        testsupport::TempDir dir;
        fs::create_symlink("gone.jpg", dir.File("link.jpg"));
        const imaging::WriteOutcome outcome = WriteAway(way, dir.File("link.jpg"), {});
        EXPECT_EQ(outcome.result, WriteResult::Failed);
        EXPECT_NE(outcome.error.find("does not exist"), std::string::npos) << outcome.error;
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"link.jpg"});
        EXPECT_EQ(fs::read_symlink(dir.File("link.jpg")).string(), "gone.jpg");
    }
}

// In a folder all may write (sticky, as /tmp), another user's link must not send the bytes to
// wherever that user chose; the owner's own link, or one the folder's owner made, is followed.
TEST(SafeWriteRules, AnotherUsersLinkInASharedFolderIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser, to make another user's link";
    testsupport::TempDir dir;
    fs::permissions(dir.Path(), fs::perms::all | fs::perms::sticky_bit);
    const std::string victim = dir.File("victim.conf");
    testsupport::WriteBytes(victim, kOld);
    fs::create_symlink(victim, dir.File("theirs.png"));
    ASSERT_EQ(lchown(dir.File("theirs.png").c_str(), testsupport::kOtherUserA, testsupport::kOtherUserA), 0);
    fs::create_symlink(victim, dir.File("mine.png"));
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.what);
        const imaging::WriteOutcome outcome = WriteAway(way, dir.File("theirs.png"), {});
        EXPECT_EQ(outcome.result, WriteResult::Failed);
        EXPECT_NE(outcome.error.find("another user"), std::string::npos) << outcome.error;
        EXPECT_EQ(testsupport::ReadBytes(victim), kOld);
        EXPECT_TRUE(fs::is_symlink(dir.File("theirs.png")));
    }
    EXPECT_EQ(imaging::SafeWrite(dir.File("mine.png"), kNew, {}).result, WriteResult::Written);
    EXPECT_EQ(testsupport::ReadBytes(victim), kNew);
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"mine.png", "theirs.png", "victim.conf"}));
}

// The kit's own saves take the rules and tell the outcome.
TEST(SafeWriteRules, ImageSavesFollowTheRules) {
    testsupport::TempDir dir;
    imaging::Image image;
    testsupport::MakePhoto(image, 30, 20);
    testsupport::WriteBytes(dir.File("taken.bmp"), kOld);
    imaging::WriteRules never;
    never.replaceExisting = false;
    imaging::WriteOutcome outcome;
    EXPECT_FALSE(image.Save(dir.File("taken.bmp"), imaging::kFormatBmp, never, &outcome));
    EXPECT_EQ(outcome.result, WriteResult::TargetExists);
    EXPECT_FALSE(image.LastError().empty());
    EXPECT_EQ(testsupport::ReadBytes(dir.File("taken.bmp")), kOld);
    EXPECT_TRUE(image.Save(dir.File("free.bmp"), imaging::kFormatBmp, never, &outcome)) << image.LastError();
    EXPECT_EQ(outcome.result, WriteResult::Written);
    EXPECT_TRUE(testsupport::DecodeWithPillow(dir.File("free.bmp")).Valid());
}
