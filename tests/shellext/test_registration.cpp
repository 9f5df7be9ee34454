// SPDX-License-Identifier: GPL-3.0-or-later
// Registration with the file managers: the entries written, and their removal leaving the
// user's folders as they were.
#include "shellexttest.h"

#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace shellexttest;

namespace {

// Every file and folder below `root` with its kind, permissions and content.
std::set<std::string> Listing(const fs::path& root) {
    std::set<std::string> entries;
    // A missing root gives an empty set, since the iterator would throw on it. Two listings of a
    // folder that was never made therefore compare equal.
    if (!fs::exists(root)) return entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        // lstat describes a symbolic link itself, not its target. The struct starts zeroed, so an
        // entry that cannot be read is listed with mode 0.
        lstat(e.path().c_str(), &info);
        // The mask drops the file type bits and keeps the permissions with setuid, setgid and
        // sticky. The number is printed in decimal, so a 0755 folder "nemo" becomes "nemo mode 493
        // folder"; it is only ever compared with other listings.
        std::string line = fs::relative(e.path(), root).string() + " mode " +
                           std::to_string(info.st_mode & 07777);
        if (e.is_regular_file()) line += " content " + ReadText(e.path().string());
        else line += e.is_directory() ? " folder" : " other";
        // The set sorts the lines, so the order in which the system returns folder entries does
        // not affect a comparison.
        entries.insert(line);
    }
    return entries;
}

// The canonical path has its links resolved and must match the text in the entries exactly. It
// throws if the launcher has not been built.
std::string Launcher() { return fs::canonical(testsupport::BinDir() + "/tobrel").string(); }

// Paths below the data folder. The tests pick entries by index, so the order matters: 0 and 2 must
// be executable, and 2 is the script, which has no Name or type line. Its file name is the default
// caption, so this path holds only while no language file supplies another.
const char* const kEntries[] = {
    "kio/servicemenus/lumenstack-resize.desktop",
    "nemo/actions/lumenstack-resize.nemo_action",
    "nautilus/scripts/Resize Image...",
    "file-manager/actions/lumenstack-resize.desktop",
};

bool Executable(const fs::path& p) {
    return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive the object, as a string
    // literal does. A null value unsets the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string, because the pointer from getenv may not survive
        // the setenv or unsetenv that follows.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    // Empty means the variable was not set before, so the destructor unsets it again rather than
    // leaving it set to an empty text.
    std::optional<std::string> old_;
};

} // namespace

TEST(TobrelRegistration, WritesOneEntryPerFileManagerRunningTheLauncher) {
    const Library& lib = Tobrel();
    ASSERT_NE(lib.registerServer, nullptr);
    WriteSettings({{"Language", ""}});
    const fs::path data = DataDir();

    ASSERT_EQ(lib.registerServer(), S_OK);
    for (const char* entry : kEntries) {
        std::string text = ReadText((data / entry).string());
        EXPECT_NE(text.find(Launcher()), std::string::npos) << entry;
        // The script shows its file name, the others their Name line.
        if (fs::path(entry).parent_path() != "nautilus/scripts") {
            EXPECT_NE(text.find("Name=Resize Image...\n"), std::string::npos) << entry;
        }
    }
    // The quotes keep a launcher path with blanks in one piece, and %F passes the whole selection
    // to a single run.
    EXPECT_NE(ReadText((data / kEntries[0]).string()).find("Exec=\"" + Launcher() + "\" %F"),
              std::string::npos);
    EXPECT_TRUE(Executable(data / kEntries[0])); // Dolphin runs only executable service menus
    EXPECT_TRUE(Executable(data / kEntries[2]));
    // rfind limited to position 0 matches only at the very start, where the kernel looks for the
    // interpreter line.
    EXPECT_EQ(ReadText((data / kEntries[2]).string()).rfind("#!/bin/sh\n", 0), 0u);

    // The script is a valid shell script.
    EXPECT_EQ(testsupport::Run("sh -n " + testsupport::ShellQuote((data / kEntries[2]).string()))
                  .exitCode,
              0);
    EXPECT_EQ(lib.unregisterServer(), S_OK);
    for (const char* entry : kEntries) EXPECT_FALSE(fs::exists(data / entry)) << entry;
}

// The item is offered for pictures and folders, not for every file: each file manager's entry
// names the types its way (Nautilus's scripts cannot be limited).
TEST(TobrelRegistration, EntriesAreOfferedForPicturesAndFoldersOnly) {
    const Library& lib = Tobrel();
    ASSERT_NE(lib.registerServer, nullptr);
    WriteSettings({{"Language", ""}});
    const fs::path data = DataDir();
    ASSERT_EQ(lib.registerServer(), S_OK);
    // The line break on both sides makes each text match a whole line: a longer key ending in the
    // same word fails, and so does a further type after "inode/directory;". The key is spelled
    // differently for each of the three.
    const struct {
        const char* entry;
        const char* types;
    } cases[] = {
        {kEntries[0], "\nMimeType=image/*;inode/directory;\n"},
        {kEntries[1], "\nMimetypes=image/*;inode/directory;\n"},
        {kEntries[3], "\nMimeTypes=image/*;inode/directory;\n"},
    };
    for (const auto& c : cases) {
        const std::string text = ReadText((data / c.entry).string());
        EXPECT_NE(text.find(c.types), std::string::npos) << c.entry << ":\n" << text;
        // The exact line above does not rule out a second line that widens the offer, so the
        // catch-all types are searched for in the whole text.
        for (const char* any : {"all/all", "Extensions=any", "application/octet-stream"})
            EXPECT_EQ(text.find(any), std::string::npos) << c.entry << " offers " << any;
    }
    EXPECT_EQ(lib.unregisterServer(), S_OK);
}

TEST(TobrelRegistration, EntriesTakeTheLanguagesCaption) {
    const Library& lib = Tobrel();
    ASSERT_NE(lib.registerServer, nullptr);
    const std::string lang = HomeDir() + "/lang/reg.lng";
    // The caption holds a slash on purpose: the Name line keeps it, while the script's file name
    // gets "_" in its place.
    WriteText(lang, "[9000]\n9003=Bilder/Fotos verkleinern\n");
    WriteSettings({{"Language", lang}});
    ASSERT_EQ(lib.registerServer(), S_OK);
    const fs::path data = DataDir();
    EXPECT_NE(ReadText((data / kEntries[1]).string()).find("Name=Bilder/Fotos verkleinern\n"),
              std::string::npos);
    // The script's name is its menu text; a slash cannot be part of it.
    EXPECT_TRUE(fs::exists(data / "nautilus/scripts/Bilder_Fotos verkleinern"));

    // The language changed since registration: the script is still found and removed.
    WriteSettings({{"Language", ""}});
    lib.unregisterServer();
    EXPECT_FALSE(fs::exists(data / "nautilus/scripts/Bilder_Fotos verkleinern"));
    // The folder goes with its only script. This holds only if no earlier test left a file of its
    // own in there, which is why the tests that plant files delete them at their end.
    EXPECT_FALSE(fs::exists(data / "nautilus"));
}

TEST(TobrelRegistration, UnregisteringLeavesTheUsersFoldersAsTheyWere) {
    const Library& lib = Tobrel();
    ASSERT_NE(lib.registerServer, nullptr);
    WriteSettings({{"Language", ""}});
    const fs::path data = DataDir();
    WriteText((data / "nemo/actions/mine.nemo_action").string(), "[Nemo Action]\nName=Mine\n");
    WriteText((data / "nautilus/scripts/My script").string(), "#!/bin/sh\necho mine\n");
    // Removal cannot simply delete each empty folder it comes across: this one was there before
    // registration and has to stay.
    fs::create_directories(data / "kio/servicemenus"); // there, but empty
    const std::set<std::string> before = Listing(data);

    ASSERT_EQ(lib.registerServer(), S_OK);
    ASSERT_EQ(lib.registerServer(), S_OK); // twice: still only our own files go
    // Shows that registration changed something; without it the comparisons below would also pass
    // if nothing had ever been written.
    EXPECT_NE(Listing(data), before);
    EXPECT_EQ(lib.unregisterServer(), S_OK);
    // "file-manager" is not in the first listing, so it must be gone here, although the second
    // registration already found it in place.
    EXPECT_EQ(Listing(data), before);
    EXPECT_EQ(lib.unregisterServer(), S_OK); // nothing left to remove
    EXPECT_EQ(Listing(data), before);
    fs::remove_all(data / "nemo");
    fs::remove_all(data / "nautilus");
    fs::remove_all(data / "kio");
}

TEST(TobrelRegistration, WithoutXdgDataHomeTheEntriesGoBelowHome) {
    const Library& lib = Tobrel();
    ASSERT_NE(lib.registerServer, nullptr);
    WriteSettings({{"Language", ""}});
    // Stays in force until the test ends, so registering and unregistering both work without the
    // variable. The settings are written before the listing is taken and so cannot show up as a
    // difference.
    ScopedEnv noData("XDG_DATA_HOME", nullptr);
    const fs::path home = HomeDir();
    const std::set<std::string> before = Listing(home);

    ASSERT_EQ(lib.registerServer(), S_OK);
    for (const char* entry : kEntries)
        EXPECT_TRUE(fs::exists(home / ".local/share" / entry)) << entry;
    EXPECT_EQ(lib.unregisterServer(), S_OK);
    // The folders registration made (.local included) went with the entries.
    EXPECT_EQ(Listing(home), before);
}

TEST(TobrelRegistration, UserFilesThatShareOurNamesAreNotRemoved) {
    const Library& lib = Tobrel();
    ASSERT_NE(lib.unregisterServer, nullptr);
    const fs::path data = DataDir();
    // The same path registration uses for its own Nemo entry, so the name cannot tell the two
    // apart; only the content does. Nothing is registered in this test.
    const std::string theirs = (data / "nemo/actions/lumenstack-resize.nemo_action").string();
    WriteText(theirs, "[Nemo Action]\nName=Someone else's\n");
    lib.unregisterServer();
    EXPECT_EQ(ReadText(theirs), "[Nemo Action]\nName=Someone else's\n");
    fs::remove_all(data / "nemo");
}

TEST(TobrelRegistration, WithoutTheLauncherBesideItNothingIsWritten) {
    testsupport::TempDir lonely;
    const fs::path copy = lonely.Path() / "libTobrel.so";
    // The copy is a separate file, so dlopen loads it as a second instance with its own location,
    // whatever Tobrel() has loaded already. The function is then looked up in this handle, as the
    // one from Tobrel() would find the launcher.
    fs::copy_file(testsupport::BinDir() + "/libTobrel.so", copy);
    void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto registerServer = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    const std::set<std::string> before = Listing(DataDir());
    EXPECT_EQ(registerServer(), E_FAIL);
    // Failing is not enough: the launcher has to be looked for before the first entry or folder is
    // made.
    EXPECT_EQ(Listing(DataDir()), before);
    dlclose(handle);
}
