// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up: the hand-off switch, the language chosen at start, discovery and the language
// menu, and storing the choice.
#include "app/converterapp.h"
#include "widgets/program.h"
#include "settings/settingsroot.h"
#include "widgets/mainwnd/imagelistdialog.h"
#include "gui/guitest.h"
#include "support/testsupport.h"

#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using guitest::WriteText;

namespace {

// Key 1001 is the add button, 1010 the help button, and 1014 to 1018 are list columns 0 to 4 in
// that order. There is no "qt" entry under [language], so choosing this file leaves Qt's own texts
// untranslated.
const char* kEnglish = "[language]\ntitle=English\n[1000]\n1001=Add Images...\n1010=Help\n"
                       "1014=File Name\n1015=Resolution\n1016=File Size\n1017=Date\n1018=Full Path\n";
// Uses the same keys as the English text. Its 1001 has no "(&A)", unlike the built-in Chinese
// button text, so a test can tell a text read from the file from the built-in one.
const char* kChinese = "[language]\ntitle=简体中文\n[1000]\n1001=添加图片...\n1010=帮助\n"
                       "1014=文件名\n1015=分辨率\n1016=文件大小\n1017=日期\n1018=完整路径\n";

// Fixture for tests that touch the settings store or need a program folder. GoogleTest builds a
// new object for each test, so the temporary folder is not shared between tests.
class Startup : public ::testing::Test {
protected:
    // Resetting before the test as well as after it keeps out a stored "Language" value left by
    // other tests in the same process, which would decide the language before the default is
    // tried.
    void SetUp() override { guitest::ResetSettings(); }
    void TearDown() override { guitest::ResetSettings(); }

    // A program folder with the given language files.
    QString ProgramDir(std::initializer_list<std::pair<const char*, const char*>> files) {
        // The path is the same on every call within one test, so a second call wipes the folder
        // that the first one returned.
        const QString dir = QString::fromStdString(tmp_.File("prog"));
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        // Only the program folder itself is made above. With an empty list no "lang" folder exists
        // at all, and with files WriteText is relied on to create it.
        for (auto [name, content] : files) WriteText(dir + "/lang/" + name, QString::fromUtf8(content));
        return dir;
    }
    testsupport::TempDir tmp_;
};

// The comparison is on the whole argument: "/home/me/cats/a.jpg" contains "/c" but does not count,
// and neither a capital letter nor a trailing blank is forgiven. The switch may stand after file
// names.
TEST(HandOffSwitch, OnlyAnArgumentThatIsExactlySlashC) {
    struct Case {
        QStringList args;
        bool handOff;
    } cases[] = {
        {{"lumenstack", "/c"}, true},
        {{"lumenstack", "/home/me/a.jpg", "/c"}, true},
        {{"lumenstack", "/home/me/cats/a.jpg"}, false},
        {{"lumenstack", "/C"}, false},
        {{"lumenstack", "/c "}, false},
        {{"/c"}, false}, // the program's own name is not an argument
        {{"lumenstack"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(CProgram::IsHandOff(c.args), c.handOff) << c.args.join(' ').toStdString();
}

TEST(HandOffSwitch, RunEndsWithoutAWindow) {
    // Nothing in this test closes a window, so Run has to come back by itself with 0 when the
    // switch is given.
    CProgram program({"lumenstack", "/c"});
    EXPECT_EQ(program.Run(), 0);
}

TEST(DefaultLanguage, FileNameByLocale) {
    EXPECT_EQ(CConverterApp::DefaultLanguageFile("zh_CN"), "chs.lng");
    // Only the mainland locale among these gets the Chinese file. Taiwan and Hong Kong fall to
    // English with the rest, and so do the "C" locale and an empty name.
    for (const char* other : {"en_US", "zh_TW", "zh_HK", "de_DE", "C", ""})
        EXPECT_EQ(CConverterApp::DefaultLanguageFile(other), "eng.lng") << other;
    // The help page is split by locale in the same way as the language file, with the suffix
    // present only for the Chinese page.
    EXPECT_EQ(CConverterApp::HelpPageName("zh_CN"), "documents-chs.html");
    EXPECT_EQ(CConverterApp::HelpPageName("en_GB"), "documents.html");
}

TEST_F(Startup, DefaultChoiceFollowsTheSystemLanguage) {
    const QString dir = ProgramDir({{"eng.lng", kEnglish}, {"chs.lng", kChinese}});
    struct Case {
        const char* locale;
        const char* file;
    } cases[] = {{"zh_CN", "chs.lng"}, {"en_US", "eng.lng"}, {"fr_FR", "eng.lng"}};
    for (const Case& c : cases) {
        // A new application for each locale, because a language loaded in one round would
        // otherwise still be in use when the next default is chosen.
        CConverterApp app;
        app.SetProgramDir(dir);
        app.SetSystemLocaleName(c.locale);
        // The calls follow the start-up order: restore, discover, choose. The settings were reset,
        // so there is no stored language to restore and the locale decides, for example fr_FR ends
        // at lang/eng.lng.
        app.RestoreLanguage();
        app.DiscoverLanguages();
        app.ChooseDefaultLanguage();
        EXPECT_TRUE(app.LanguageLoaded());
        EXPECT_EQ(app.LanguagePath(), QDir(dir).absoluteFilePath(QString("lang/") + c.file)) << c.locale;
    }
}

TEST_F(Startup, WithoutLanguageFilesTheBuiltInTextsStand) {
    const QString dir = ProgramDir({});
    CConverterApp app;
    app.SetProgramDir(dir);
    app.SetSystemLocaleName("zh_CN");
    app.DiscoverLanguages();
    // The locale asks for chs.lng, but the folder has no such file, so the choice must fail
    // quietly and leave no language loaded.
    app.ChooseDefaultLanguage();
    EXPECT_FALSE(app.LanguageLoaded());
    CImageListDialog window(&app);
    // The built-in texts are mixed: the button is Chinese with a mnemonic, while the column header
    // below is English. Both are fixed texts in the program.
    EXPECT_EQ(window.findChild<QPushButton*>("addImagesButton")->text(), QString::fromUtf8("添加图片(&A)..."));
    EXPECT_EQ(window.List()->headerItem()->text(0), "File Name");
}

TEST_F(Startup, DefaultIsStoredOnlyIntoAnExistingSettingsFile) {
    const QString dir = ProgramDir({{"eng.lng", kEnglish}});
    {
        CConverterApp app;
        app.SetProgramDir(dir);
        app.SetSystemLocaleName("en_US");
        // Choosing a default must load the file without creating the settings store as a side
        // effect.
        app.ChooseDefaultLanguage();
        EXPECT_TRUE(app.LanguageLoaded());
        EXPECT_FALSE(settingsroot::Exists()) << "a first start leaves no settings file";
    }
    // From here on the store exists, so the same three calls on a new application must now also
    // write the chosen path. The block above has ended, so its application no longer takes part.
    guitest::CreateSettings();
    {
        CConverterApp app;
        app.SetProgramDir(dir);
        app.SetSystemLocaleName("en_US");
        app.ChooseDefaultLanguage();
        EXPECT_EQ(settingsroot::ReadRootString("Language"), QDir(dir).absoluteFilePath("lang/eng.lng"));
    }
}

TEST_F(Startup, StoredLanguageWinsOverTheDefault) {
    const QString dir = ProgramDir({{"eng.lng", kEnglish}, {"chs.lng", kChinese}});
    guitest::CreateSettings();
    // The stored value is a full path to the file, not a bare file name or a title. It is written
    // before the application is built, as if by an earlier run.
    ASSERT_TRUE(settingsroot::WriteRootString("Language", dir + "/lang/chs.lng"));
    CConverterApp app;
    app.SetProgramDir(dir);
    app.SetSystemLocaleName("en_US");
    app.RestoreLanguage();
    // By the locale alone this call would pick eng.lng. It has to leave a language that
    // RestoreLanguage has already loaded untouched, which is why restoring comes first.
    app.ChooseDefaultLanguage();
    EXPECT_EQ(app.LanguagePath(), dir + "/lang/chs.lng");
}

TEST_F(Startup, QtsOwnTextsFollowTheLanguageFile) {
    // The source text serves as the expected untranslated result too, since
    // QCoreApplication::translate returns its source text when no installed translator knows it.
    const QString wizardNext = "&Next >";
    // The "qt" entry names the Qt translation that goes with the file. Only the Chinese file has
    // one here.
    const QString dir = ProgramDir({{"chs.lng", "[language]\ntitle=简体中文\nqt=zh_CN\n"}, {"eng.lng", kEnglish}});
    guitest::CreateSettings();
    {
        CConverterApp app;
        app.SetProgramDir(dir);
        app.DiscoverLanguages();
        // The argument is an index into the discovered list. The Chinese file comes first there
        // even when it is written second, as the cases of the installed-folder test show.
        ASSERT_TRUE(app.SwitchLanguage(0)); // chs.lng
        const QString chinese = QCoreApplication::translate("QWizard", "&Next >");
        EXPECT_NE(chinese, wizardNext);
        EXPECT_TRUE(chinese.contains(QString::fromUtf8("下一步"))) << chinese.toStdString();
        // Switching to a file without a "qt" entry must take the earlier translation away, not
        // merely add nothing.
        ASSERT_TRUE(app.SwitchLanguage(1)); // eng.lng names no Qt language
        EXPECT_EQ(QCoreApplication::translate("QWizard", "&Next >"), wizardNext);
        // Chinese is chosen again so that a Qt translation is in place when the application is
        // destroyed. Otherwise the check after the block would pass without testing the clean-up.
        ASSERT_TRUE(app.SwitchLanguage(0));
    }
    EXPECT_EQ(QCoreApplication::translate("QWizard", "&Next >"), wizardNext) << "gone with the program";
}

TEST_F(Startup, LanguageMenuFollowsDiscoveryAndSwitchingRelabelsAtOnce) {
    const QString dir = ProgramDir({{"chs.lng", kChinese}, {"eng.lng", kEnglish}});
    guitest::CreateSettings();
    CConverterApp app;
    app.SetProgramDir(dir);
    app.SetSystemLocaleName("zh_CN");
    app.DiscoverLanguages();
    app.ChooseDefaultLanguage();
    CImageListDialog window(&app);
    auto* add = window.findChild<QPushButton*>("addImagesButton");
    EXPECT_EQ(add->text(), QString::fromUtf8("添加图片..."));

    // The language submenu is filled when the help menu is prepared, so this call has to come
    // before its actions are read.
    window.PrepareHelpMenu();
    const QList<QAction*> items = window.LanguageMenu()->actions();
    ASSERT_EQ(items.size(), 2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(items[k]->text(), app.Lang().Titles()[k]);
        // A language's command number is 50000 plus its index in the discovered list: chs.lng gets
        // 50000 and eng.lng 50001.
        EXPECT_EQ(items[k]->data().toInt(), 50000 + k);
        const QString file = app.Lang().Files().at(unsigned(k));
        // The tick is decided by comparing file paths, so the listed path and the path in use must
        // be written in the same form.
        EXPECT_EQ(items[k]->isChecked(), file == app.LanguagePath());
    }
    EXPECT_TRUE(items[0]->isChecked()) << "chs.lng is in use";

    // Triggering the item must relabel the widgets that already exist: "add" was looked up before
    // the switch and is read again afterwards. The settings store must hold the new path at once
    // too.
    items[1]->trigger(); // English
    EXPECT_EQ(add->text(), "Add Images...");
    EXPECT_EQ(window.findChild<QPushButton*>("helpButton")->text(), "Help");
    EXPECT_EQ(window.List()->headerItem()->text(4), "Full Path");
    EXPECT_EQ(settingsroot::ReadRootString("Language"), QDir(dir).absoluteFilePath("lang/eng.lng"));
    // The ticks are renewed by preparing the menu again. The actions are then fetched afresh, so
    // the checks do not depend on those held in "items".
    window.PrepareHelpMenu();
    EXPECT_TRUE(window.LanguageMenu()->actions()[1]->isChecked());
    EXPECT_FALSE(window.LanguageMenu()->actions()[0]->isChecked());
}

TEST_F(Startup, WithoutLanguagesTheSubmenuHoldsDefaultWhichChangesNothing) {
    const QString dir = ProgramDir({});
    guitest::CreateSettings();
    CConverterApp app;
    app.SetProgramDir(dir);
    app.DiscoverLanguages();
    CImageListDialog window(&app);
    window.PrepareHelpMenu();
    const QList<QAction*> items = window.LanguageMenu()->actions();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), "Default");
    // The placeholder carries the same number as the first language would. Triggering it therefore
    // has to cope with an empty list and neither load nor store anything.
    EXPECT_EQ(items[0]->data().toInt(), 50000);
    items[0]->trigger();
    EXPECT_FALSE(app.LanguageLoaded());
    EXPECT_TRUE(settingsroot::ReadRootString("Language").isEmpty());
}

TEST_F(Startup, EmptyKeyKeepsAButtonTextButEmptiesAColumnHeader) {
    const QString dir = ProgramDir(
        {{"odd.lng", "[language]\ntitle=Odd\n[1000]\n1001=\n1015=Res\n1016=Size\n1017=When\n1018=Where\n"}});
    CConverterApp app;
    app.SetProgramDir(dir);
    app.DiscoverLanguages();
    ASSERT_TRUE(app.SwitchLanguage(0));
    CImageListDialog window(&app);
    // Key 1001 is present but empty, and the button keeps its built-in text. The header of column
    // 0 has no such fallback and goes blank when its text is missing.
    EXPECT_EQ(window.findChild<QPushButton*>("addImagesButton")->text(), QString::fromUtf8("添加图片(&A)..."));
    EXPECT_EQ(window.List()->headerItem()->text(0), "") << "1014 is missing";
    EXPECT_EQ(window.List()->headerItem()->text(1), "Res");
    // The label shares key 1015 with the column header, so one entry changes both.
    EXPECT_EQ(window.findChild<QLabel*>("resolutionLabel")->text(), "Res");
    // Menus: an empty key keeps the built-in item, as buttons do (an empty item could not be
    // read or chosen).
    window.PrepareProcessMenu();
    QStringList items;
    for (QAction* action : window.ProcessMenu()->actions()) items << action->text();
    // The file has none of the process menu's texts, so five built-in items are expected, in menu
    // order.
    EXPECT_EQ(items, (QStringList{QString::fromUtf8("调整图片大小(&S)..."), QString::fromUtf8("转换格式(&F)..."),
                                  QString::fromUtf8("创建水印(&W)..."), QString::fromUtf8("调整旋转角度(&R)..."),
                                  QString::fromUtf8("批量处理配方(&C)...")}));
}

TEST_F(Startup, MenusCarryTheirCommandNumbers) {
    CConverterApp app;
    app.SetProgramDir(ProgramDir({}));
    CImageListDialog window(&app);
    QList<int> process;
    for (QAction* a : window.ProcessMenu()->actions()) process << a->data().toInt();
    // The numbers are part of what the window's command handling depends on, and they do not
    // simply count up: the fifth item jumps from 32774 to 32779.
    EXPECT_EQ(process, QList<int>({32771, 32772, 32773, 32774, 32779}));
    QList<int> help;
    // Separators and the language submenu carry no command of their own, so they are left out
    // before the numbers are compared.
    for (QAction* a : window.HelpMenu()->actions())
        if (!a->isSeparator() && !a->menu()) help << a->data().toInt();
    EXPECT_EQ(help, QList<int>({32777, 32775, 32778}));
    EXPECT_EQ(window.HelpMenu()->actions()[1]->menu(), window.LanguageMenu());
}

TEST_F(Startup, HelpOpensTheShippedGuideAndAboutGoesThroughTheDialogs) {
    const QString dir = ProgramDir({});
    WriteText(dir + "/docs/documents.html", "<p>guide</p>");
    WriteText(dir + "/docs/documents-chs.html", "<p>guide</p>");
    // Stands in for the real dialogs and the browser: opened addresses and shown messages are
    // recorded, and the test counts them.
    guitest::ScriptedDialogs dialogs;
    CConverterApp app;
    app.SetProgramDir(dir);
    for (auto [locale, page] : {std::pair{"zh_CN", "documents-chs.html"}, std::pair{"en_US", "documents.html"}}) {
        // No language file is loaded, so the system locale picks the page. The same application is
        // used for both rounds, so the page has to be worked out when asked for.
        app.SetSystemLocaleName(locale);
        CImageListDialog window(&app);
        dialogs.openedUrls.clear();
        window.OnCommand(kCmdOnlineHelp);
        ASSERT_EQ(dialogs.openedUrls.size(), 1);
        EXPECT_EQ(dialogs.openedUrls[0], QUrl::fromLocalFile(dir + "/docs/" + page).toString());
    }
    CImageListDialog window(&app);
    window.OnCommand(kCmdAbout);
    EXPECT_EQ(dialogs.abouts, 1);
}

// The guide opens in the language the window speaks, whatever the system's locale; when no
// browser starts, a message in that language says so and where the guide is.
TEST_F(Startup, HelpFollowsTheChosenLanguageAndSaysWhenNoBrowserStarts) {
    const QString dir = ProgramDir({});
    WriteText(dir + "/docs/documents.html", "<p>guide</p>");
    WriteText(dir + "/docs/documents-chs.html", "<p>guide</p>");
    // The language files come from the source tree, while the program folder holds only the
    // guides.
    const QString langDir = QString::fromStdString(testsupport::SourceDir()) + "/lang/";
    guitest::ScriptedDialogs dialogs;
    // Each case sets the file against a locale of the other language, so following the locale
    // would open the wrong page.
    const struct {
        const char* file;
        const char* systemLocale;
        const char* page;
    } cases[] = {{"chs.lng", "en_US", "documents-chs.html"}, {"eng.lng", "zh_CN", "documents.html"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CConverterApp app;
        app.SetProgramDir(dir);
        app.SetSystemLocaleName(c.systemLocale);
        // Puts a language in use without discovery or a default: SetFile gives the table its
        // texts, and StoreLanguage takes the same path as the choice.
        app.Lang().SetFile(langDir + c.file);
        app.StoreLanguage(langDir + c.file);
        CImageListDialog window(&app);
        dialogs.openedUrls.clear();
        dialogs.messages.clear();
        dialogs.urlsOpen = true;
        window.OnCommand(kCmdOnlineHelp);
        ASSERT_EQ(dialogs.openedUrls.size(), 1);
        EXPECT_EQ(dialogs.openedUrls[0], QUrl::fromLocalFile(dir + "/docs/" + c.page).toString());
        EXPECT_TRUE(dialogs.messages.isEmpty());

        // The same command is given again with the browser made to fail. The first attempt left no
        // message, so exactly one is expected now.
        dialogs.urlsOpen = false;
        window.OnCommand(kCmdOnlineHelp);
        ASSERT_EQ(dialogs.messages.size(), 1);
        // The expected message is built from the language file's own entry, with the guide's local
        // path filling its place marker.
        EXPECT_EQ(dialogs.messages[0], app.Lang().GetText(9000, 9027).arg(dir + "/docs/" + c.page));
    }
}

// The installed data folder (replaced here by a folder of the test's own): what the folder
// beside the program lacks, languages or the guide, is found there.
TEST_F(Startup, TheInstalledFolderGivesWhatTheFolderBesideTheProgramLacks) {
    // Listing and choosing search differently. The menu takes its titles from the first folder
    // that has any, while the default file is looked for in both folders. With only chs.lng beside
    // the program and eng.lng installed, en_US lists just Chinese yet loads installed/eng.lng.
    const struct {
        const char* what;
        std::vector<std::pair<const char*, const char*>> beside; ///< none: no "lang" folder at all
        bool besideFolder;                                       ///< an empty "lang" folder there
        std::vector<std::pair<const char*, const char*>> installed;
        const char* locale;
        QStringList listed;      ///< the language menu's titles
        const char* chosen;      ///< the default in use, "FOLDER/FILE" (beside or installed), or none
    } cases[] = {
        {"nothing beside", {}, false, {{"eng.lng", kEnglish}, {"chs.lng", kChinese}}, "en_US",
         {QString::fromUtf8("简体中文"), "English"}, "installed/eng.lng"},
        {"an empty folder beside", {}, true, {{"eng.lng", kEnglish}, {"chs.lng", kChinese}}, "zh_CN",
         {QString::fromUtf8("简体中文"), "English"}, "installed/chs.lng"},
        {"the other language beside", {{"chs.lng", kChinese}}, true, {{"eng.lng", kEnglish}}, "en_US",
         {QString::fromUtf8("简体中文")}, "installed/eng.lng"},
        {"both beside", {{"eng.lng", kEnglish}, {"chs.lng", kChinese}}, true, {{"eng.lng", kEnglish}}, "en_US",
         {QString::fromUtf8("简体中文"), "English"}, "beside/eng.lng"},
        {"none anywhere", {}, true, {}, "en_US", {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = QString::fromStdString(tmp_.File("case"));
        // Every case uses the same root, so files from the case before must go first or they would
        // be discovered again.
        QDir(root).removeRecursively();
        const QString beside = root + "/beside", installed = root + "/installed";
        QDir().mkpath(beside);
        QDir().mkpath(installed);
        if (c.besideFolder) QDir().mkpath(beside + "/lang");
        for (auto [name, content] : c.beside) WriteText(beside + "/lang/" + name, QString::fromUtf8(content));
        for (auto [name, content] : c.installed) WriteText(installed + "/lang/" + name, QString::fromUtf8(content));
        CConverterApp app;
        app.SetProgramDir(beside);
        app.SetDataDir(installed);
        app.SetSystemLocaleName(c.locale);
        // Both folders are named, the one beside the program first, even when they do not exist on
        // disk.
        EXPECT_EQ(app.LanguageFolders(), (QStringList{beside + "/lang", installed + "/lang"}));
        app.RestoreLanguage();
        app.DiscoverLanguages();
        app.ChooseDefaultLanguage();
        EXPECT_EQ(app.Lang().Titles(), c.listed);
        EXPECT_EQ(app.LanguageLoaded(), c.chosen != nullptr);
        if (c.chosen) {
            // Splits the expectation into folder and file: "installed/eng.lng" becomes
            // ROOT/installed/lang/eng.lng.
            const QStringList place = QString(c.chosen).split('/');
            EXPECT_EQ(app.LanguagePath(), QDir(root + "/" + place[0] + "/lang").absoluteFilePath(place[1]));
        }
    }
}

TEST_F(Startup, TheGuideIsTheInstalledOneWhenNoneIsBesideTheProgram) {
    const QString beside = ProgramDir({});
    const QString installed = QString::fromStdString(tmp_.File("installed"));
    WriteText(installed + "/docs/documents.html", "<p>guide</p>");
    CConverterApp app;
    app.SetProgramDir(beside);
    app.SetDataDir(installed);
    app.SetSystemLocaleName("en_US");
    EXPECT_EQ(app.DocsFolder(), installed + "/docs");
    EXPECT_EQ(app.HelpUrl(), QUrl::fromLocalFile(installed + "/docs/documents.html").toString());
    // A guide beside the program comes first.
    WriteText(beside + "/docs/documents.html", "<p>guide</p>");
    // The same application has already answered with the installed folder, so the answer must be
    // looked up anew and not remembered from the first call.
    EXPECT_EQ(app.DocsFolder(), beside + "/docs");
}

} // namespace

#include "widgets/browserlaunch.h"

namespace {

// The command line is split into words with quotes respected, cut at the first word that holds a
// field code, and the address is put at the end. So "--extra" after "%F" is dropped, and a line
// without a code just gets the address added. If no program name is left, the result is empty.
TEST(BrowserLaunch, ExecLineIsCutAtItsFieldCode) {
    const struct {
        const char* exec;
        QStringList command;
    } cases[] = {
        {"/usr/bin/firefox %u", {"/usr/bin/firefox", "URL"}},
        {"firefox-esr \"%U\"", {"firefox-esr", "URL"}},
        {"/opt/browser/run --new-window %F --extra", {"/opt/browser/run", "--new-window", "URL"}},
        {"\"/opt/My Browser/run\" %1", {"/opt/My Browser/run", "URL"}},
        {"chromium", {"chromium", "URL"}},
        {"", {}},
        {"%u", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(BrowserCommand(c.exec, "URL"), c.command) << c.exec;
}

} // namespace
