// SPDX-License-Identifier: GPL-3.0-or-later
// Every save goes through the safe write: a failed save leaves nothing under the target's
// name and the file that stood there untouched, and a killed writer leaves no temporary.
#include "imaging/fileio.h"
#include "imaging/image.h"
#include "support/testsupport.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/time.h>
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

namespace {

/// Our temporaries in `dir` (names starting ".lumenstack-").
std::vector<std::string> Temporaries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const std::string& name : Names(dir))
        if (name.rfind(".lumenstack-", 0) == 0) names.push_back(name);
    return names;
}

/// Size of the file `pid` is writing into `dir` (an unnamed file or one of our temporaries),
/// or -1 while it has none open.
long long SizeBeingWritten(pid_t pid, const fs::path& dir) {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fds, ec)) {
        std::error_code linkEc;
        const std::string target = fs::read_symlink(e.path(), linkEc).string();
        if (linkEc || target.rfind(dir.string() + "/", 0) != 0) continue;
        const std::string name = target.substr(dir.string().size() + 1);
        // an unnamed file shows as "/folder/#inode (deleted)"
        if (name[0] != '#' && name.rfind(".lumenstack-", 0) != 0) continue;
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0) return st.st_size;
    }
    return -1;
}

/// A process that dies at the start of a disk-flushing 96 MB save, writing `target` through
/// unnamed or named temporaries. Returns true when it was killed while writing the file (it
/// could, on a fast disk, have finished first: then the caller tries again).
bool KillWhileWriting(const std::string& target, bool unnamed) {
    const fs::path dir = fs::path(target).parent_path();
    pid_t pid = fork();
    if (pid == 0) {
        imaging::UseUnnamedTemporaries(unnamed);
        std::vector<uint8_t> bytes(96u << 20, 0x5A);
        _exit(imaging::SafeWriteFile(target, bytes).empty() ? 0 : 3);
    }
    long long seen = -1;
    for (int i = 0; i < 20000 && seen < (1 << 20); ++i) {
        seen = SizeBeingWritten(pid, dir);
        if (seen < (1 << 20)) usleep(500);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return seen >= (1 << 20) && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace

TEST(SafeWrite, AWriterKilledMidWriteLeavesNothingBehind) {
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    const struct {
        const char* what;
        bool unnamed;
        bool overExisting;
    } cases[] = {
        {"unnamed file, new target", true, false},
        {"unnamed file, over the source", true, true},
        {"named temporary, new target", false, false},
        {"named temporary, over the source", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string target = dir.File("photo.jpg");
        if (c.overExisting) testsupport::WriteBytes(target, old);
        bool killedMidWrite = false;
        for (int attempt = 0; attempt < 5 && !killedMidWrite; ++attempt) {
            fs::remove(target);
            if (c.overExisting) testsupport::WriteBytes(target, old);
            killedMidWrite = KillWhileWriting(target, c.unnamed);
        }
        ASSERT_TRUE(killedMidWrite) << "the writer always finished before it could be killed";
        // The target is as it was: absent, or the untouched source.
        if (c.overExisting)
            EXPECT_EQ(testsupport::ReadBytes(target), old);
        else
            EXPECT_FALSE(fs::exists(target));

        if (c.unnamed) {
            // Nothing was ever named: nothing is left.
            EXPECT_EQ(Temporaries(dir.Path()), std::vector<std::string>{});
        } else {
            // A named temporary stays until the next write into the folder, which removes it
            // because its writer is gone.
            ASSERT_EQ(Temporaries(dir.Path()).size(), 1u);
            const std::vector<uint8_t> next = {1, 2, 3};
            EXPECT_EQ(imaging::SafeWriteFile(dir.File("next.png"), next), "");
            EXPECT_EQ(Temporaries(dir.Path()), std::vector<std::string>{});
            EXPECT_EQ(testsupport::ReadBytes(dir.File("next.png")), next);
        }
    }
}

namespace {

/// The temporaries that a writer killed while writing `targets` left in their folder: a child
/// writes through named temporaries and ends without its commits or its destructors. (One
/// process for all: each new one would sweep the folder first.)
std::vector<std::string> LeftByAKilledWriter(const fs::path& dir, const std::vector<std::string>& targets) {
    const auto before = Temporaries(dir);
    pid_t pid = fork();
    if (pid == 0) {
        imaging::UseUnnamedTemporaries(false);
        const uint8_t bytes[] = {1, 2, 3};
        for (const std::string& target : targets) {
            auto* writer = new imaging::SafeFileWriter; // never deleted: as if killed
            if (!writer->Open((dir / target).string()).empty() || !writer->Write(bytes, sizeof bytes)) _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::vector<std::string> left;
    for (const std::string& name : Temporaries(dir))
        if (std::find(before.begin(), before.end(), name) == before.end()) left.push_back(name);
    return left;
}

/// A child that opens a named temporary for `target` and stays; killed and reaped on
/// destruction.
class RunningWriter {
  public:
    explicit RunningWriter(const std::string& target) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            imaging::UseUnnamedTemporaries(false);
            imaging::SafeFileWriter writer;
            writer.Open(target);
            (void)!write(ready[1], "x", 1);
            pause();
            _exit(0);
        }
        char byte = 0;
        (void)!read(ready[0], &byte, 1);
        close(ready[0]);
        close(ready[1]);
    }
    ~RunningWriter() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = -1;
};

/// A child that holds `path` locked, as a writer on another machine sharing the folder would.
class LockHolder {
  public:
    explicit LockHolder(const std::string& path) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(path.c_str(), O_RDONLY);
            flock(fd, LOCK_EX);
            (void)!write(ready[1], "x", 1);
            pause();
            _exit(0);
        }
        char byte = 0;
        (void)!read(ready[0], &byte, 1);
        close(ready[0]);
        close(ready[1]);
    }
    ~LockHolder() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = -1;
};

} // namespace

// The sweep removes only what it can tell is its own: a temporary whose name passes its check,
// of the running user, whose writer is gone. A user's file that merely looks alike, another
// user's, and the names of earlier versions (which carried no check) stay.
TEST(SafeWrite, TheSweepRemovesOnlyTemporariesItCanTellAreItsOwn) {
    // A pid that surely ran and ended.
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);

    testsupport::TempDir dir;
    // The running writer first: the first write of every process sweeps the folder.
    RunningWriter writer(dir.File("e.png"));
    const auto running = Temporaries(dir.Path());
    ASSERT_EQ(running.size(), 1u);
    const std::string alive = running[0];
    const auto leftovers = LeftByAKilledWriter(dir.Path(), {"a.png", "b.png", "c.png", "d.png"});
    ASSERT_EQ(leftovers.size(), 4u);
    const std::string &left = leftovers[0], &locked = leftovers[1], &linked = leftovers[2], &another = leftovers[3];
    // One character of a real name changed: the check no longer holds.
    std::string alike = left;
    alike.back() = alike.back() == 'a' ? 'b' : 'a';
    fs::create_hard_link(dir.File(linked), dir.File("kept copy.png"));
    const bool root = geteuid() == 0;
    if (root) ASSERT_EQ(chown(dir.File(another).c_str(), testsupport::kOtherUserA, testsupport::kOtherUserA), 0);

    const struct {
        std::string name;
        bool removed;
    } files[] = {
        {left, true},                          // a killed writer's
        {alive, false},                        // a writer still running
        {locked, false},                       // pid gone here, file still locked: a writer
                                               // on another machine sharing the folder
        {linked, false},                       // it has another name: not a bare temporary
        {another, !root},                      // (as root) another user's
        {alike, false},                        // looks like ours, fails the check
        {".lumenstack-" + dead + "-aB3dE9", false}, // an earlier version's: no check
        {".lumenstack-Q7xk2P", false},         // an earlier version's, two hours old
        {".lumenstack-notes.txt", false},      // not a name we make
        {"photo.jpg", false},
    };
    for (const auto& f : files)
        if (!fs::exists(dir.File(f.name))) testsupport::WriteBytes(dir.File(f.name), {1});
    fs::create_directory(dir.File(".lumenstack-" + dead + "-folder"));
    const time_t twoHoursAgo = time(nullptr) - 7200;
    const timeval times[2] = {{twoHoursAgo, 0}, {twoHoursAgo, 0}};
    for (const auto& f : files) ASSERT_EQ(utimes(dir.File(f.name).c_str(), times), 0);
    LockHolder holder(dir.File(locked));

    EXPECT_EQ(imaging::SweepStaleTemporaries(dir.Path().string()), root ? 1 : 2);
    for (const auto& f : files) EXPECT_EQ(fs::exists(dir.File(f.name)), !f.removed) << f.name;
    EXPECT_TRUE(fs::is_directory(dir.File(".lumenstack-" + dead + "-folder")));
    EXPECT_TRUE(fs::exists(dir.File("kept copy.png")));
}

TEST(SafeWrite, NamedTemporariesKeepTheContract) {
    // Where the file system has no unnamed files: the same results through a named temporary.
    imaging::UseUnnamedTemporaries(false);
    testsupport::TempDir dir;
    const std::string target = dir.File("out.bin");
    testsupport::WriteBytes(target, {1, 2, 3});
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::vector<uint8_t> bytes(5000, 7);
    EXPECT_EQ(imaging::SafeWriteFile(target, bytes), "");
    EXPECT_EQ(imaging::SafeWriteFile(dir.File("new.bin"), bytes), "");
    int code = WithFileSizeLimit(4096, [&] {
        std::vector<uint8_t> big(100000, 1);
        return imaging::SafeWriteFile(target, big).empty() ? 0 : 3;
    });
    imaging::UseUnnamedTemporaries(true);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(testsupport::ReadBytes(target), bytes);
    EXPECT_EQ(testsupport::ReadBytes(dir.File("new.bin")), bytes);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"new.bin", "out.bin"}));
}

TEST(SafeWrite, NewFilesFollowTheUmask) {
    testsupport::TempDir dir;
    const mode_t before = umask(027);
    const std::vector<uint8_t> bytes = {1};
    std::string a = imaging::SafeWriteFile(dir.File("a.bin"), bytes);
    imaging::UseUnnamedTemporaries(false);
    std::string b = imaging::SafeWriteFile(dir.File("b.bin"), bytes);
    imaging::UseUnnamedTemporaries(true);
    umask(before);
    EXPECT_EQ(a, "");
    EXPECT_EQ(b, "");
    for (const char* name : {"a.bin", "b.bin"})
        EXPECT_EQ(fs::status(dir.File(name)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
            << name;
}

// A file written in pieces as it is made keeps the same contract: it stands at its name, with
// the replaced file's permissions, only once committed; a full disk or a writer dropped
// before its commit leaves the old file and no temporary.
TEST(SafeWrite, FileWrittenInPiecesStandsOnlyOnceCommitted) {
    testsupport::TempDir dir;
    const std::string target = dir.File("photo.jpg");
    const std::vector<uint8_t> old = {9, 9, 9, 9};
    testsupport::WriteBytes(target, old);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::vector<uint8_t> piece(3000, 5);
    {
        imaging::SafeFileWriter writer;
        ASSERT_EQ(writer.Open(target), "");
        EXPECT_TRUE(writer.Write(piece.data(), piece.size()));
        EXPECT_EQ(testsupport::ReadBytes(target), old); // not yet
    }
    EXPECT_EQ(testsupport::ReadBytes(target), old);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"photo.jpg"});

    const int code = WithFileSizeLimit(4096, [&] {
        imaging::SafeFileWriter writer;
        if (!writer.Open(target).empty()) return 5;
        writer.Write(piece.data(), piece.size());
        // Past the limit: the writer holds pieces in blocks, so the failure may show at this
        // write or only at the Commit, which must not put the file in place either way.
        writer.Write(piece.data(), piece.size());
        return writer.Commit().empty() ? 0 : 3;
    });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(testsupport::ReadBytes(target), old);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"photo.jpg"});

    imaging::SafeFileWriter writer;
    ASSERT_EQ(writer.Open(target), "");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(writer.Write(piece.data(), piece.size()));
    EXPECT_EQ(writer.Commit(), "");
    std::vector<uint8_t> whole;
    for (int i = 0; i < 3; ++i) whole.insert(whole.end(), piece.begin(), piece.end());
    EXPECT_EQ(testsupport::ReadBytes(target), whole);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"photo.jpg"});
}
