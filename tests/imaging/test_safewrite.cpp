// Every save goes through the safe write: a failed save leaves nothing under the target's
// name and the file that stood there untouched.
#include "imaging/fileio.h"
#include "imaging/image.h"
#include "support/testsupport.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

/// Runs `f` in a child process whose files may not grow beyond `limit` bytes (a full disk, as
/// far as the writer can tell); returns the child's exit code.
int WithFileSizeLimit(rlim_t limit, const std::function<int()>& f) {
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG instead of killing us
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        _exit(f());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr uid_t kNobody = 65534;
constexpr int kCannotDropRights = 99;

/// Runs `f` in a child process without the superuser's rights: as nobody (65534) when we are
/// root, as ourselves otherwise. Returns the child's exit code, kCannotDropRights when the
/// rights could not be given up.
int Unprivileged(const std::function<int()>& f) {
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                               setresuid(kNobody, kNobody, kNobody) != 0))
            _exit(kCannotDropRights);
        _exit(f());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(SafeWrite, ReplacesTheTargetKeepingItsPermissions) {
    testsupport::TempDir dir;
    const std::string target = dir.File("out.bin");
    testsupport::WriteBytes(target, {1, 2, 3});
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::vector<uint8_t> bytes(5000, 7);
    EXPECT_EQ(imaging::SafeWriteFile(target, bytes), "");
    EXPECT_EQ(testsupport::ReadBytes(target), bytes);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.bin"});
}

TEST(SafeWrite, FullDiskLeavesTheOldFileAndNoTemporary) {
    testsupport::TempDir dir;
    const std::string target = dir.File("photo.png");
    const std::vector<uint8_t> old = {9, 9, 9, 9};
    testsupport::WriteBytes(target, old);
    int code = WithFileSizeLimit(4096, [&] {
        std::vector<uint8_t> bytes(100000, 1);
        return imaging::SafeWriteFile(target, bytes).empty() ? 0 : 3;
    });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(testsupport::ReadBytes(target), old);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"photo.png"});

    // the same through a save of the kit, to a new name
    code = WithFileSizeLimit(4096, [&] {
        imaging::Image image;
        testsupport::MakePhoto(image, 400, 300);
        return image.Save(dir.File("new.bmp"), imaging::kFormatBmp) ? 0 : (image.LastError().empty() ? 4 : 3);
    });
    EXPECT_EQ(code, 3);
    EXPECT_FALSE(fs::exists(dir.File("new.bmp")));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"photo.png"});
}

TEST(SafeWrite, UnwritableTargetsFailWithAReason) {
    testsupport::TempDir dir;
    fs::create_directory(dir.File("folder"));
    imaging::Image image;
    testsupport::MakePhoto(image, 20, 10);
    // a missing folder, and a folder standing where the file should go
    EXPECT_FALSE(image.Save(dir.File("missing/x.bmp"), imaging::kFormatBmp));
    EXPECT_FALSE(image.LastError().empty());
    EXPECT_FALSE(image.Save(dir.File("folder"), imaging::kFormatBmp));
    EXPECT_TRUE(fs::is_directory(dir.File("folder")));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"folder"});
}

TEST(SafeWrite, ReadOnlyFolderRefusesTheSaveAndKeepsItsFiles) {
    // Permissions do not stop the superuser, so a root run saves as nobody in a child process.
    testsupport::TempDir dir;
    const std::string folder = dir.File("locked");
    fs::create_directory(folder);
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    testsupport::WriteBytes(folder + "/x.bmp", old);
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const uid_t owner = geteuid() == 0 ? kNobody : geteuid();
    ASSERT_EQ(chown(folder.c_str(), owner, gid_t(-1)), 0);
    ASSERT_EQ(chown((folder + "/x.bmp").c_str(), owner, gid_t(-1)), 0);
    // The file itself stays writable: only a save that writes in place could touch it.
    fs::permissions(folder + "/x.bmp", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    int code = Unprivileged([&] {
        imaging::Image image;
        testsupport::MakePhoto(image, 20, 10);
        int result = 0;
        for (const char* name : {"/new.bmp", "/x.bmp"}) {
            if (image.Save(folder + name, imaging::kFormatBmp)) return 5;
            if (image.LastError().empty()) return 6;
        }
        const std::vector<uint8_t> bytes = {1, 2, 3, 4};
        std::string why = imaging::SafeWriteFile(folder + "/x.bmp", bytes);
        if (why.empty()) result = 7;
        return result;
    });
    fs::permissions(folder, fs::perms::owner_all);
    if (code == kCannotDropRights) GTEST_SKIP() << "cannot give up the superuser's rights";
    EXPECT_EQ(code, 0) << "5: saved, 6: failed without a reason, 7: raw write succeeded";
    EXPECT_EQ(Names(folder), std::vector<std::string>{"x.bmp"});
    EXPECT_EQ(testsupport::ReadBytes(folder + "/x.bmp"), old);
}

TEST(SafeWrite, SameFileIsByIdentity) {
    testsupport::TempDir dir;
    testsupport::WriteBytes(dir.File("a"), {1});
    fs::create_hard_link(dir.File("a"), dir.File("b"));
    fs::create_symlink(dir.File("a"), dir.File("c"));
    testsupport::WriteBytes(dir.File("d"), {1});
    EXPECT_TRUE(imaging::SameFile(dir.File("a"), dir.File("b")));
    EXPECT_TRUE(imaging::SameFile(dir.File("a"), dir.File("c")));
    EXPECT_TRUE(imaging::SameFile(dir.File("a"), dir.Path().string() + "/./a"));
    EXPECT_FALSE(imaging::SameFile(dir.File("a"), dir.File("d")));
    EXPECT_FALSE(imaging::SameFile(dir.File("a"), dir.File("none")));
}
