// SPDX-License-Identifier: GPL-3.0-or-later
// Texts as the user reads them: the resampling methods' names in each language, the format
// names' spacing, and the list's dates in each language's own form.
#include "gui/guitest.h"

#include "app/converterapp.h"
#include "app/langtable.h"
#include "imaging/formattable.h"
#include "imaging/image.h"
#include "support/testsupport.h"
#include "widgets/mainwnd/filedetails.h"
#include "widgets/mainwnd/imagelistdialog.h"
#include "widgets/translate.h"

#include <QDateTime>
#include <QFile>
#include <QTreeWidget>

#include <gtest/gtest.h>

using guitest::WaitUntil;

namespace {

QString LangFile(const char* name) {
    return QString::fromStdString(testsupport::SourceDir()) + "/lang/" + name;
}

class InLanguage {
  public:
    explicit InLanguage(const char* file) {
        guitest::ResetSettings();
        if (!file) return;
        app_.Lang().SetFile(LangFile(file));
        app_.StoreLanguage(LangFile(file));
    }
    CConverterApp& App() { return app_; }

  private:
    CConverterApp app_;
};

bool HasChinese(const QString& text) {
    for (QChar ch : text)
        if (ch.unicode() >= 0x4E00 && ch.unicode() <= 0x9FFF) return true;
    return false;
}

TEST(ResampleNames, EachLanguageNamesEveryMethod) {
    for (const char* file : {static_cast<const char*>(nullptr), "eng.lng", "chs.lng"}) {
        SCOPED_TRACE(file ? file : "built-in texts");
        InLanguage language(file);
        QStringList names;
        for (int i = 0; i < imaging::kPageResampleChoices; ++i) {
            const QString name = ResampleChoiceName(i);
            EXPECT_FALSE(name.isEmpty()) << i;
            if (file) EXPECT_EQ(name, language.App().Lang().GetText(4000, 4050 + i)) << i;
            names << name;
        }
        for (const QString& name : names)
            EXPECT_FALSE(name.contains("Lanzcos")) << name.toStdString();
        EXPECT_TRUE(names.join(' ').contains("Lanczos"));
        EXPECT_EQ(names.removeDuplicates(), 0) << "two methods share a name";
        // Chinese names are Chinese, save the proper names.
        if (file && QString(file) == "chs.lng")
            for (int i : {0, 1, 2, 3, 4, 5})
                EXPECT_TRUE(HasChinese(names[i])) << names[i].toStdString();
        EXPECT_EQ(ResampleChoiceName(-1), "");
        EXPECT_EQ(ResampleChoiceName(imaging::kPageResampleChoices), "");
    }
}

TEST(FormatNames, OneBlankBeforeTheExtensions) {
    const struct {
        const char* builtIn;
        const char* shown;
    } cases[] = {
        {"Targa Files(*.tga)", "Targa Files (*.tga)"},
        {"Tag Image File Format(*.tif,*.tiff)", "Tag Image File Format (*.tif,*.tiff)"},
        {"Windows Bitmap (*.bmp)", "Windows Bitmap (*.bmp)"},
        {"WebP Image (*.webp)", "WebP Image (*.webp)"},
        {"No extensions", "No extensions"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDescription(c.builtIn), c.shown) << c.builtIn;
    // Every name the format page and the file dialogs show.
    for (const auto& row : imaging::OutputFormats()) {
        const QString shown = FormatDescription(row.displayName);
        EXPECT_FALSE(shown.contains(QRegularExpression("\\S\\(\\*"))) << shown.toStdString();
    }
    for (const QString& filter : ImageNameFilters())
        EXPECT_FALSE(filter.contains(QRegularExpression("\\S\\(\\*"))) << filter.toStdString();
}

// The list's dates: in the language's own form, month names in its own words.
TEST(ListDates, InTheLanguagesOwnForm) {
    setenv("TZ", "UTC", 1);
    tzset();
    const int64_t when = 1799070671; // Mon Jan 4 13:51:11 2027, UTC
    const struct {
        const char* file;
        const char* text;
    } cases[] = {{nullptr, "2027-01-04 13:51:11"},
                 {"eng.lng", "4 Jan 2027 13:51:11"},
                 {"chs.lng", "2027年1月4日 13:51:11"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "built-in texts");
        InLanguage language(c.file);
        EXPECT_EQ(ListDateText(when, LanguageLocale(), ListDateFormat()),
                  QString::fromUtf8(c.text));
    }
    unsetenv("TZ");
    tzset();
}

// The list shows its dates in the language chosen, and again in the next one chosen.
TEST(ListDates, TheListFollowsTheLanguage) {
    testsupport::TempDir dir;
    const QString path = QString::fromStdString(dir.File("a.png"));
    guitest::WriteText(path, "x");
    InLanguage language("chs.lng");
    guitest::ScriptedDialogs dialogs;
    CImageListDialog window(&language.App());
    window.AddFile(path);
    ASSERT_TRUE(WaitUntil([&] { return window.PendingDetails() == 0; }));
    int64_t created = 0;
    ASSERT_TRUE(FileCreationTime(path, created));
    const QDateTime local = QDateTime::fromSecsSinceEpoch(created);
    QTreeWidgetItem* row = window.List()->topLevelItem(0);
    EXPECT_EQ(row->text(kColDate), local.toString(QString::fromUtf8("yyyy年M月d日 HH:mm:ss")));
    EXPECT_EQ(row->text(kColResolution), QString::fromUtf8("无法读取"));
    language.App().Lang().SetFile(LangFile("eng.lng"));
    window.ApplyLanguage();
    EXPECT_EQ(row->text(kColDate), QLocale::c().toString(local, "d MMM yyyy HH:mm:ss"));
    EXPECT_EQ(row->text(kColResolution), "Cannot be read");
}

// The README names the file manager's item as the menu shows it, in each shipped language: a
// user looking for it finds the words it says.
TEST(ContextMenuItem, TheReadmeNamesItAsEachLanguageShowsIt) {
    QFile readme(QString::fromStdString(testsupport::SourceDir()) + "/README.md");
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    // Its words may be wrapped over two lines.
    const QString text = QString::fromUtf8(readme.readAll()).simplified();
    for (const char* file : {"eng.lng", "chs.lng"}) {
        SCOPED_TRACE(file);
        CLangTable table;
        table.SetFile(LangFile(file));
        const QString caption = table.GetText(9000, 9003);
        ASSERT_FALSE(caption.isEmpty());
        EXPECT_TRUE(text.contains('"' + caption + '"')) << caption.toStdString();
    }
}

} // namespace
