// SPDX-License-Identifier: GPL-3.0-or-later
// Language file lookups, control texts by number, and the shipped language files.
#include "app/langtable.h"
#include "fuzz/langentry.h"
#include "gui/guitest.h"
#include "support/langfilecases.h"
#include "engine/steps/steplist.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>

using guitest::WriteText;

namespace {

// Looks up texts in language files by section and key, puts them on numbered controls, and checks
// that the shipped files are complete. Some tests write a small file, point a CLangTable at it
// with SetFile() and compare what GetText() returns, where an empty text stands for anything not
// found. The shipped files are read from the source tree and held against a table of key ranges
// and the engine's own list of steps. Kept fuzz inputs are replayed through the fuzz target's
// lookups at the end.
TEST(LangTable, LookupRules) {
    testsupport::TempDir dir;
    const QString path = QString::fromStdString(dir.File("t.lng"));
    for (const testsupport::LangFileCase& c : testsupport::LangFileCases()) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Written with an explicit length and no text conversion, so zero bytes or odd encodings
        // in a case reach the table unchanged.
        file.write(c.content.data(), qint64(c.content.size()));
        file.close();
        CLangTable table;
        table.SetFile(path);
        EXPECT_EQ(table.GetText(c.section, c.key).toStdString(), c.expected);
    }
    QFile::remove(path);
    CLangTable table;
    table.SetFile(path);
    EXPECT_EQ(table.GetText("1000", "1001").toStdString(), "") << "no file at all";
}

TEST(LangTable, CutsLongTextsAt254Characters) {
    testsupport::TempDir dir;
    const QString path = QString::fromStdString(dir.File("long.lng"));
    // Chinese characters: the cut counts characters, not bytes.
    WriteText(path, "[9000]\n9001=" + QString(300, QChar(0x4E2D)) + "\n");
    CLangTable table;
    table.SetFile(path);
    // 300 characters go in and 254 come out. In UTF-8 each takes three bytes, so a cut at 254
    // bytes would leave just 84 whole characters.
    EXPECT_EQ(table.GetText(9000, 9001), QString(254, QChar(0x4E2D)));
}

TEST(LangTable, ReadsTheFileAnewOnEveryLookup) {
    testsupport::TempDir dir;
    const QString path = QString::fromStdString(dir.File("live.lng"));
    WriteText(path, "[1000]\n1001=before\n");
    CLangTable table;
    table.SetFile(path);
    EXPECT_EQ(table.GetText(1000, 1001), "before");
    // SetFile() is not called again, so the new text shows that no earlier content is kept. Once
    // the file is gone the lookup gives an empty text, not the last one found.
    WriteText(path, "[1000]\n1001=after\n");
    EXPECT_EQ(table.GetText(1000, 1001), "after");
    QFile::remove(path);
    EXPECT_EQ(table.GetText(1000, 1001), "");
}

TEST(LangTable, SetItemTextKeepsBuiltInTextForEmptyKeys) {
    testsupport::TempDir dir;
    const QString path = QString::fromStdString(dir.File("x.lng"));
    WriteText(path, "[1000]\n1001=Add Images\n1003=\n");
    QWidget window;
    auto* add = new QPushButton("builtin add", &window);
    // The "ctrlId" property is what ties a widget to the number passed to SetItemText(). The
    // widgets belong to the window and are deleted with it.
    add->setProperty("ctrlId", 1002);
    auto* remove = new QPushButton("builtin remove", &window);
    remove->setProperty("ctrlId", 1003);
    auto* label = new QLabel("builtin label", &window);
    label->setProperty("ctrlId", 1026);

    CLangTable table;
    table.SetFile(path);
    // Names the window whose controls are searched; it has to be set before the SetItemText()
    // calls.
    table.SetTarget(&window);
    // The arguments are control, section and key. Control and key numbers need not match: control
    // 1002 takes its text from key 1001. The result tells whether a text was set.
    EXPECT_TRUE(table.SetItemText(1002, 1000, 1001));
    EXPECT_FALSE(table.SetItemText(1003, 1000, 1003)); // empty value
    EXPECT_FALSE(table.SetItemText(1026, 1000, 1015)); // missing key
    EXPECT_FALSE(table.SetItemText(4242, 1000, 1001)); // no such control
    EXPECT_EQ(add->text(), "Add Images");
    EXPECT_EQ(remove->text(), "builtin remove");
    EXPECT_EQ(label->text(), "builtin label");
}

TEST(LangTable, DiscoveryAndSelection) {
    testsupport::TempDir dir;
    const QString folder = QString::fromStdString(dir.File("lang"));
    WriteText(folder + "/b.lng", "[language]\ntitle=Bravo\n");
    WriteText(folder + "/a.lng", "[language]\ntitle=Alpha\n");
    WriteText(folder + "/untitled.lng", "[1000]\n1001=x\n");
    WriteText(folder + "/notes.txt", "[language]\ntitle=Not a language\n");

    CLangTable table;
    // Three .lng files count, the untitled one included; notes.txt has a title but the wrong
    // extension.
    ASSERT_EQ(table.Discover(folder), 3);
    // Files come in name order, although b.lng was written first. The empty title keeps its place,
    // so that index i means the same file in Titles() and Files().
    EXPECT_EQ(table.Titles(), QStringList({"Alpha", "Bravo", ""}));
    ASSERT_EQ(table.Files().size(), 3u);
    EXPECT_EQ(table.Files().at(1), QDir(folder).absoluteFilePath("b.lng"));

    // With three files the valid indexes are 0 to 2; a refused index leaves no file selected.
    EXPECT_FALSE(table.SelectLanguage(3));
    EXPECT_TRUE(table.File().isEmpty());
    EXPECT_TRUE(table.SelectLanguage(1));
    EXPECT_EQ(table.File(), QDir(folder).absoluteFilePath("b.lng"));
    EXPECT_EQ(table.GetText("language", "title"), "Bravo");

    // A failed discovery also clears what the earlier one found.
    EXPECT_EQ(table.Discover(folder + "/missing"), 0);
    EXPECT_TRUE(table.Titles().isEmpty());
}

TEST(LangTable, FormatPathMessage) {
    // The "%s" inside the path must survive, so the path may not be searched for placeholders once
    // it is put in. Each "|" becomes a line break, and two make an empty line.
    EXPECT_EQ(FormatPathMessage("The file %s exists.||Overwrite?", "/tmp/100%s.jpg"),
              "The file /tmp/100%s.jpg exists.\n\nOverwrite?");
    // Without a placeholder the path is dropped rather than appended.
    EXPECT_EQ(FormatPathMessage("No placeholder|here", "/x"), "No placeholder\nhere");
}

// Every section and key the program's windows look up; each shipped file must hold them all.
struct KeyRange {
    int section;
    int first;
    // Part of the range: 1001 to 1020 stands for 20 keys.
    int last;
};
// Section 5000 appears several times because its keys have gaps, and a key inside a gap is not
// demanded.
constexpr KeyRange kRequiredKeys[] = {
    {1000, 1001, 1020}, {2000, 2002, 2012}, {4000, 4001, 4017}, {5000, 5001, 5007},
    {5000, 5011, 5014}, {5000, 5021, 5023}, {5000, 5031, 5032}, {5000, 5041, 5047},
    {6000, 6002, 6011}, {7000, 7001, 7013}, {8000, 8001, 8007}, {9000, 9001, 9038},
    {9000, 9100, 9101},
};

TEST(LangTable, ShippedFilesHoldEveryKey) {
    for (const char* name : {"eng.lng", "chs.lng"}) {
        SCOPED_TRACE(name);
        const QString path = QString::fromStdString(testsupport::SourceDir()) + "/lang/" + name;
        ASSERT_TRUE(QFile::exists(path));
        CLangTable table;
        table.SetFile(path);
        EXPECT_FALSE(table.GetText("language", "title").isEmpty());
        for (const KeyRange& range : kRequiredKeys)
            for (int key = range.first; key <= range.last; ++key)
                EXPECT_FALSE(table.GetText(range.section, key).isEmpty()) << range.section << "/" << key;
        // The two path messages: one placeholder, and the line breaks written as "|".
        for (auto [section, key] : {std::pair{7000, 7013}, std::pair{8000, 8002}, std::pair{9000, 9101}}) {
            QString text = table.GetText(section, key);
            // FormatPathMessage() puts the path in place of "%s", so a translation that lost it
            // would show a message without the file's name.
            EXPECT_EQ(text.count("%s"), 1) << key;
            EXPECT_TRUE(text.contains('|')) << key;
        }
    }
}

// A step's name, its options' labels and its choices' texts are in both shipped languages, for
// every kind of step the engine offers (a new step brings its texts along).
TEST(LangTable, ShippedFilesHoldEveryStepsTexts) {
    for (const char* name : {"eng.lng", "chs.lng"}) {
        SCOPED_TRACE(name);
        CLangTable table;
        table.SetFile(QString::fromStdString(testsupport::SourceDir()) + "/lang/" + name);
        // The steps come from the engine itself, so a new kind is checked without any change here.
        for (const StepType* type : StepTypes()) {
            SCOPED_TRACE(type->name);
            ASSERT_NE(type->titleKey, 0) << "a step without a name in the language files";
            EXPECT_FALSE(table.GetText(type->titleSection, type->titleKey).isEmpty()) << type->titleKey;
            for (const StepField& f : type->fields) {
                // A langKey of 0 means there is no text to look up, so it is passed over. Choices
                // have keys of their own but share the section of their field.
                if (f.langKey) EXPECT_FALSE(table.GetText(f.langSection, f.langKey).isEmpty()) << f.langKey;
                for (const FieldChoice& c : f.choices)
                    if (c.langKey) EXPECT_FALSE(table.GetText(f.langSection, c.langKey).isEmpty()) << c.langKey;
            }
        }
    }
}

// The watermark's sliders weigh how much of the page shows through (30 blends the mark at
// 70 %), and their captions must say so in every language.
TEST(LangTable, WatermarkSlidersAreLabelledTransparency) {
    const struct {
        const char* file;
        const char* caption;
    } cases[] = {{"eng.lng", "Transparency:"}, {"chs.lng", "透明度:"}};
    for (const auto& c : cases) {
        CLangTable table;
        table.SetFile(QString::fromStdString(testsupport::SourceDir()) + "/lang/" + c.file);
        EXPECT_EQ(table.GetText(6000, 6004).toStdString(), c.caption) << c.file;
    }
}

} // namespace

// The files fuzz_lang starts from (the shipped language files) and any inputs it kept
// (fuzz/crashes/lang) go through that target's own lookups.
TEST(LangTable, KeptFuzzInputsReplayThroughTheFuzzTarget) {
    std::vector<std::filesystem::path> inputs = testsupport::KeptFuzzInputs("lang");
    // Takes the files directly in the folder, whatever their extension.
    for (const auto& e : std::filesystem::directory_iterator(testsupport::SourceDir() + "/lang"))
        if (e.is_regular_file()) inputs.push_back(e.path());
    // With no inputs the loop below would pass without testing anything.
    ASSERT_FALSE(inputs.empty());
    for (const auto& path : inputs)
        EXPECT_EQ(fuzzentry::ReplayLangFile(testsupport::ReadBytes(path.string())), "") << path;
}
