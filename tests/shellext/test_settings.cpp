// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the program's settings file (written by QSettings) and its language files without
// Qt.
#include "shellext/inifile.h"
#include "shellext/usersettings.h"

#include "shellexttest.h"

#include "support/langfilecases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using shellexttest::WriteSettings;
using shellexttest::WriteText;

TEST(UserSettings, ReadsWhatQSettingsWrote) {
    // Each value strains a different rule of the format: separators, quotes and backslashes, outer
    // blanks that a plain reader would trim, a leading "@" that QSettings uses as a marker, and
    // characters beyond ASCII. The emoji takes two UTF-16 units, which have to be joined again.
    const std::string values[] = {
        "/usr/bin/lumenstack",
        "/home/me/my apps/Lümen, \"quoted\";=\\ y#z\t",
        "  leading and trailing blanks  ",
        "@at the start",
        "semi;colon",
        "/opt/中文/程序",
        "emoji 😀 and tab\tend",
        "",
    };
    for (const std::string& value : values) {
        WriteSettings({{"ExePath", value}});
        EXPECT_EQ(usersettings::ReadRootString("ExePath"), value) << value;
    }
}

TEST(UserSettings, MissingValuesAndFilesReadAsMissing) {
    WriteSettings({{"Language", ""}});
    EXPECT_TRUE(usersettings::SettingsExist());
    EXPECT_EQ(usersettings::ReadRootString("ExePath"), std::nullopt);
    // A key that is present without text reads as an empty string, not as nullopt; callers can
    // tell the two apart.
    EXPECT_EQ(usersettings::ReadRootString("Language"), "");
    // A value of a group is not a top-level value.
    EXPECT_EQ(usersettings::ReadRootString("Format"), std::nullopt);
    shellexttest::RemoveSettingsFile();
    EXPECT_FALSE(usersettings::SettingsExist());
    EXPECT_EQ(usersettings::ReadRootString("Language"), std::nullopt);
}

TEST(UserSettings, ValuesQSettingsReadsAsNoStringAreNotTaken) {
    IniFile ini;
    // In QSettings' format an unquoted comma makes A a list and @Invalid() makes B a null value,
    // so neither is a string. The quotes in C keep its comma as text, and the doubled "@" in D
    // stands for a single one.
    ini.Parse("[General]\nA=a, b\nB=@Invalid()\nC=\"a, b\"\nD=@@x\n");
    EXPECT_EQ(SettingsString(*ini.Raw("General", "A", false)), std::nullopt);
    EXPECT_EQ(SettingsString(*ini.Raw("General", "B", false)), std::nullopt);
    EXPECT_EQ(SettingsString(*ini.Raw("General", "C", false)), "a, b");
    EXPECT_EQ(SettingsString(*ini.Raw("General", "D", false)), "@x");
}

TEST(UserSettings, LanguageTextsAreLookedUpAsTheProgramLooksThemUp) {
    const std::string dir = shellexttest::HomeDir() + "/lang";
    int n = 0;
    for (const testsupport::LangFileCase& c : testsupport::LangFileCases()) {
        // Each case gets a file of its own, so no result can come from the content of the case
        // before.
        const std::string path = dir + "/case" + std::to_string(n++) + ".lng";
        WriteText(path, c.content);
        EXPECT_EQ(usersettings::LangTextFor(path, c.section, c.key), c.expected) << c.name;
    }
    // A missing language file gives an empty text, unlike a missing setting, which gives nullopt.
    EXPECT_EQ(usersettings::LangTextFor(dir + "/missing.lng", "9000", "9003"), "");
}

TEST(UserSettings, MenuTextIsKey9003OfSection9000) {
    const std::string dir = shellexttest::HomeDir() + "/lang";
    // The key 9003 also stands in an earlier section, so a lookup that ignored sections would
    // return "wrong".
    WriteText(dir + "/menu.lng", "[language]\ntitle=T\n[8000]\n9003=wrong\n[9000]\n9001=a\n9003=Resize with Lumenstack...\n");
    EXPECT_EQ(usersettings::MenuTextFor(dir + "/menu.lng"), "Resize with Lumenstack...");
    EXPECT_EQ(usersettings::MenuTextFor(dir + "/missing.lng"), "");
    EXPECT_EQ(usersettings::MenuTextFor(""), "Resize Image...");
}

TEST(UserSettings, ShippedLanguageFilesHoldACaption) {
    for (const char* name : {"eng.lng", "chs.lng"}) {
        std::string text = usersettings::MenuTextFor(std::string(LUMEN_SOURCE_DIR) + "/lang/" + name);
        EXPECT_FALSE(text.empty()) << name;
        // Being different from the built-in caption shows that the text really came from the file.
        EXPECT_NE(text, usersettings::kDefaultMenuText) << name;
    }
}

TEST(UserSettings, ValuesAboveTheFirstSectionAreTopLevel) {
    // Written as raw text to place a key above every section header. The later ExePath in
    // [watermark] must not replace it, and [General] counts as top level too.
    WriteText(shellexttest::ConfigDir() + "/Vellorin/Lumenstack.ini",
              "ExePath=/opt/lumenstack\n[General]\nLanguage=/l.lng\n[watermark]\nExePath=no\n");
    EXPECT_EQ(usersettings::ReadRootString("ExePath"), "/opt/lumenstack");
    EXPECT_EQ(usersettings::ReadRootString("Language"), "/l.lng");
    shellexttest::RemoveSettingsFile();
}

TEST(UserSettings, AFifoOrAFolderInPlaceOfAFileIsNotWaitedOn) {
    // The file manager waits for the library: a FIFO where the settings or the language file
    // should be reads as missing, at once. A child process that hangs is killed by its alarm.
    const std::string fifo = shellexttest::HomeDir() + "/lang.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string settings = usersettings::SettingsFilePath();
    std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
    // Opening a FIFO for reading normally blocks until a writer appears, so the calls run in a
    // child that can be killed without stopping the test run.
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);
        // Each failed check sets its own bit, so one exit status reports them all: 5 means that
        // the language FIFO gave a text (1) and the settings FIFO gave a value (4).
        int code = 0;
        if (usersettings::MenuTextFor(fifo) != "") code |= 1;
        if (usersettings::MenuTextFor(shellexttest::HomeDir()) != "") code |= 2; // a folder
        shellexttest::RemoveSettingsFile();
        // mkfifo fails if the path exists, hence the removal just before. 64 lies outside the four
        // check bits and marks a failed setup.
        if (mkfifo(settings.c_str(), 0644) != 0) _exit(64);
        if (usersettings::ReadRootString("ExePath") != std::nullopt) code |= 4;
        if (usersettings::SettingsExist()) code |= 8;
        unlink(settings.c_str());
        // _exit skips the exit handlers and stream flushing that the child inherited from the test
        // process.
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    unlink(fifo.c_str());
    // Repeated in the parent, because a child killed by its alarm never reaches its own unlink; a
    // FIFO left here would get in the way of later tests.
    unlink(settings.c_str());
    // Checked first, because the exit status means something only if the child ended by itself.
    ASSERT_FALSE(WIFSIGNALED(status)) << "blocked on a FIFO (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1/2: a language FIFO or folder gave a text, 4/8: a "
                                         "settings FIFO gave a value or counted as settings";
}
