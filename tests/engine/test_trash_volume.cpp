// SPDX-License-Identifier: GPL-3.0-or-later
// The Trash of a second file system, shared by two users: a source goes only into a Trash
// folder of its own user that nobody else may write, whatever another user made there first;
// where there is none, the source stays and the reason says why. Each layout is made on a
// fresh tmpfs, mounted in a mount namespace of a child process, so nothing shows outside it.
#include "engine/trash.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kUser = testsupport::kOtherUserA;  // trashes the file
constexpr uid_t kOther = testsupport::kOtherUserB; // got to the volume first
// Must stand above kLayouts, whose entries are built from it: objects at namespace scope are
// initialised in the order they are defined in a file.
const std::string kUid = std::to_string(kUser);

// An owner of -1 leaves the folder with whoever runs the call, as the callbacks run under a user's
// own id need; a given owner is set as both user and group, which takes root.
void MakeFolder(const std::string& path, mode_t mode, uid_t owner) {
    ::mkdir(path.c_str(), mode);
    ::chmod(path.c_str(), mode); // past the umask
    if (owner != uid_t(-1)) (void)!::chown(path.c_str(), owner, owner);
}

/// What stands on the volume before the user trashes "photo.png" at its top.
struct Layout {
    const char* what;
    // The three callbacks run in this order, each seeing what the earlier ones made; an empty one
    // is skipped.
    std::function<void(const std::string& top)> administrator; // as root
    std::function<void(const std::string& top)> other;         // as the other user
    std::function<void(const std::string& top)> user;          // as the user, before
    std::string trash;  // the Trash folder the photo must go to, from the top; "" = it stays
    std::vector<std::string> reasons; // for a photo that stays: what its reason must say
};

// The test pairs these entries with the child's output lines by position, so both walk the table
// in the same order.
const Layout kLayouts[] = {
    {"nothing yet: the user's own .Trash-UID is made", {}, {}, {}, ".Trash-" + kUid, {}},
    {"the administrator's sticky .Trash: the user's folder is made in it",
     [](const std::string& top) { MakeFolder(top + "/.Trash", 01777, 0); }, {}, {}, ".Trash/" + kUid, {}},
    {"the user's folder in .Trash is there already",
     [](const std::string& top) { MakeFolder(top + "/.Trash", 01777, 0); }, {},
     [](const std::string& top) { MakeFolder(top + "/.Trash/" + kUid, 0700, -1); }, ".Trash/" + kUid, {}},
    {"another user made the user's folder in .Trash, open to all",
     [](const std::string& top) { MakeFolder(top + "/.Trash", 01777, 0); },
     [](const std::string& top) { MakeFolder(top + "/.Trash/" + kUid, 0777, -1); }, {}, ".Trash-" + kUid, {}},
    {"the user's folder in .Trash may be written by others",
     [](const std::string& top) { MakeFolder(top + "/.Trash", 01777, 0); }, {},
     [](const std::string& top) { MakeFolder(top + "/.Trash/" + kUid, 0777, -1); }, ".Trash-" + kUid, {}},
    {"files/ in the user's folder belongs to another user",
     [](const std::string& top) {
         // All three levels are made as root because they end up with different owners. The user's
         // folder itself passes, so only the owner and mode of files/ can rule it out.
         MakeFolder(top + "/.Trash", 01777, 0);
         MakeFolder(top + "/.Trash/" + kUid, 0700, kUser);
         MakeFolder(top + "/.Trash/" + kUid + "/files", 0777, kOther);
     },
     {}, {}, ".Trash-" + kUid, {}},
    {".Trash is not sticky", [](const std::string& top) { MakeFolder(top + "/.Trash", 0777, 0); }, {}, {},
     ".Trash-" + kUid, {}},
    {".Trash is a link to a sticky folder",
     [](const std::string& top) {
         // The link's target is sticky and root's, just like a proper .Trash, so nothing but the
         // link itself sets this layout apart.
         MakeFolder(top + "/elsewhere", 01777, 0);
         fs::create_directory_symlink("elsewhere", top + "/.Trash");
     },
     {}, {}, ".Trash-" + kUid, {}},
    {"another user made .Trash-UID", {},
     [](const std::string& top) { MakeFolder(top + "/.Trash-" + kUid, 0777, -1); }, {}, "",
     {".Trash-" + kUid + " belongs to another user"}},
    {"another user made .Trash-UID a link to a folder of theirs", {},
     [](const std::string& top) {
         // Open to all, so a move through the link could succeed; RunLayout looks in "bait" by
         // name to notice it.
         MakeFolder(top + "/bait", 0777, -1);
         fs::create_directory_symlink("bait", top + "/.Trash-" + kUid);
     },
     {}, "", {".Trash-" + kUid + " is not a folder"}},
    {"neither is the user's",
     [](const std::string& top) { MakeFolder(top + "/.Trash", 01777, 0); },
     [](const std::string& top) {
         MakeFolder(top + "/.Trash/" + kUid, 0777, -1);
         MakeFolder(top + "/.Trash-" + kUid, 0777, -1);
     },
     {}, "", {".Trash/" + kUid + " belongs to another user", ".Trash-" + kUid + " belongs to another user"}},
};

// A file that cannot be opened gives an empty string, which the caller then reports as a wrong
// info file.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Lays out `layout` on a fresh tmpfs at `top` and trashes the photo as the user. One line:
/// "result<TAB>where the photo is<TAB>what is wrong with the Trash used (or nothing)".
std::string RunLayout(const Layout& layout, const std::string& top, const std::string& home) {
    // Mode 1777 lets both users create entries at the top of the volume, while neither can remove
    // or rename the other's.
    if (::mount("lumentest", top.c_str(), "tmpfs", 0, "mode=1777,size=4m") != 0)
        return std::string("SKIP\tcannot mount a tmpfs: ") + std::strerror(errno);
    // A missing callback counts as success, so only a callback that was run and failed leads to a
    // skip.
    auto as = [](uid_t uid, const std::function<void(const std::string&)>& f, const std::string& at) {
        if (!f) return 0;
        return testsupport::AsUser(uid, uid, [&] {
            f(at);
            return 0;
        });
    };
    std::string line;
    if (layout.administrator) layout.administrator(top);
    const int other = as(kOther, layout.other, top);
    int ends[2];
    if (other != 0 || ::pipe(ends) != 0) {
        ::umount2(top.c_str(), MNT_DETACH);
        return "SKIP\tcannot run as another user";
    }
    // AsUser hands back only a number, so the text of the reason travels through the pipe. It is
    // read only after AsUser returns, so it has to fit the pipe's buffer.
    const int user = testsupport::AsUser(kUser, kUser, [&] {
        if (layout.user) layout.user(top);
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        testsupport::WriteBytes(top + "/photo.png", {1, 2, 3});
        const std::string why = MoveToTrash(top + "/photo.png");
        return ::write(ends[1], why.data(), why.size()) == ssize_t(why.size()) ? 0 : 1;
    });
    ::close(ends[1]);
    // With the write end closed above, read returns 0 once the text is drained; an end left open
    // here would make this loop wait forever.
    std::string why;
    char buffer[512];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) why.append(buffer, size_t(n));
    ::close(ends[0]);
    // No early return: the steps below still have to unmount the volume, and a line set here
    // replaces the normal result at the end.
    if (user != 0) line = "SKIP\tthe user's process failed";

    std::string where = "gone";
    std::string wrong;
    if (fs::exists(top + "/photo.png")) where = "stays";
    // The last two are places no layout expects. Listing them makes a photo that went through a
    // link show up under that folder's name instead of as "gone".
    for (const std::string trash : {".Trash/" + kUid, ".Trash-" + kUid, "elsewhere/" + kUid, std::string("bait")}) {
        if (!fs::exists(top + "/" + trash + "/files/photo.png")) continue;
        where = trash;
        // The empty part checks the Trash folder itself. lstat does not follow links, so a link
        // fails the folder test, and the mask 022 picks out group and other write: 0700 & 022 is
        // 0, but 0777 & 022 is 022.
        for (const std::string part : {"", "/files", "/info"}) {
            struct stat st {};
            if (::lstat((top + "/" + trash + part).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
                st.st_uid != kUser || (st.st_mode & 022))
                wrong += trash + part + " is not the user's alone; ";
        }
        // The path has to be relative to the top of the volume, and the newlines on both sides
        // make it match as a whole line.
        const std::string info = ReadText(top + "/" + trash + "/info/photo.png.trashinfo");
        if (info.find("\nPath=photo.png\n") == std::string::npos) wrong += "the info says " + info;
    }
    ::umount2(top.c_str(), MNT_DETACH);
    // Tabs separate the fields and newlines the layouts, so neither may remain in the reason.
    for (char& c : why)
        if (c == '\t' || c == '\n') c = ' ';
    return line.empty() ? why + "\t" + where + "\t" + wrong : line;
}

} // namespace

// A forked child runs every layout and sends back text; the expectations are all checked in the
// parent, where a failure reaches the test runner.
TEST(TrashOnAVolume, OnlyTheUsersOwnTrashFolderIsEverUsed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser, to make a second user and mount a tmpfs";
    testsupport::TempDir dir;
    // Mode 0711: the other users can pass through to the volume and the home folder but cannot
    // list the directory.
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const std::string top = dir.File("volume"), home = dir.File("home");
    fs::create_directory(top);
    MakeFolder(home, 0700, kUser);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        ::close(ends[0]);
        std::string out;
        // Making the mounts private, recursively, keeps the tmpfs mounts below from propagating
        // back to the parent's namespace.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            out = std::string("SKIP\tcannot make a mount namespace: ") + std::strerror(errno) + "\n";
        } else {
            for (const Layout& layout : kLayouts) out += RunLayout(layout, top, home) + "\n";
        }
        (void)!::write(ends[1], out.data(), out.size());
        // _exit keeps the child from running on into its copy of the test runner and from flushing
        // output buffers inherited from the parent.
        _exit(0);
    }
    ::close(ends[1]);
    std::string all;
    char buffer[4096];
    // Drained before waitpid: a child with more output than the pipe holds would block in write,
    // and the two would wait for each other.
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) all.append(buffer, size_t(n));
    ::close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << all;

    std::istringstream lines(all);
    std::string line;
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.what);
        ASSERT_TRUE(std::getline(lines, line)) << all;
        // The first SKIP line ends the whole test, not just its layout; 5 is the length of the
        // prefix with its tab.
        if (line.rfind("SKIP\t", 0) == 0) GTEST_SKIP() << line.substr(5);
        std::istringstream fields(line);
        // A successful move reads as an empty reason, the folder and an empty complaint, such as
        // "\t.Trash/7\t" for a user id of 7.
        std::string result, where, wrong;
        std::getline(fields, result, '\t');
        std::getline(fields, where, '\t');
        std::getline(fields, wrong, '\t');
        if (layout.trash.empty()) {
            EXPECT_EQ(where, "stays") << result;
            // Every listed reason must appear, so when both folders are refused the message has to
            // name both.
            for (const std::string& reason : layout.reasons)
                EXPECT_NE(result.find(reason), std::string::npos) << reason << " in: " << result;
            EXPECT_NE(result.find("no Trash"), std::string::npos) << result;
        } else {
            EXPECT_EQ(result, "");
            EXPECT_EQ(where, layout.trash);
            EXPECT_EQ(wrong, "");
        }
    }
}
