// SPDX-License-Identifier: GPL-3.0-or-later
// Where the file dialogs open: the folder last used for their kind, else the user's Pictures
// folder, else home; never the working directory. And that they open large enough to show
// their columns.
#include "gui/guitest.h"

#include "settings/settingsroot.h"
#include "settings/store.h"
#include "support/jobsupport.h"
#include "support/testsupport.h"
#include "widgets/dialogs/folderbrowser.h"
#include "widgets/pages/outputoptionpage.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>
#include <QPushButton>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

TEST(FileDialogs, StartFolderIsTheFirstCandidateThatIsAFolder) {
    testsupport::TempDir tmp;
    const QString a = QString::fromStdString(tmp.File("a"));
    const QString b = QString::fromStdString(tmp.File("b"));
    const QString file = QString::fromStdString(tmp.File("c.png"));
    const QString gone = QString::fromStdString(tmp.File("gone"));
    QDir().mkpath(a);
    QDir().mkpath(b);
    guitest::WriteText(file, "x");
    const QString home = "/home/someone";
    const struct {
        QStringList candidates;
        QString expected;
    } cases[] = {
        {{a, b}, a},
        {{gone, b}, b},         // a remembered folder removed since
        {{"", a}, a},           // nothing remembered: never the working directory
        {{file, b}, b},         // a file is not a folder
        {{gone, gone}, home},   // no Pictures folder either
        {{}, home},
        {{"", ""}, home},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseStartFolder(c.candidates, home), c.expected) << c.candidates.join(", ").toStdString();
}

class FileDialogFolders : public ::testing::Test {
protected:
    void SetUp() override {
        guitest::ResetSettings();
        pictures_ = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        QDir().mkpath(pictures_);
    }
    void TearDown() override {
        QDir(pictures_).removeRecursively();
        guitest::ResetSettings();
    }
    QString Folder(const char* name) {
        const QString path = QString::fromStdString(tmp_.File(name));
        QDir().mkpath(path);
        return path;
    }
    testsupport::TempDir tmp_;
    QString pictures_;
};

// Each kind keeps its own folder, in the settings store, so that adding pictures from one
// place does not move where the output folder or the watermark picture is looked for.
TEST_F(FileDialogFolders, EachKindRemembersItsOwnFolder) {
    ASSERT_FALSE(pictures_.isEmpty());
    ASSERT_NE(QDir(pictures_).absolutePath(), QDir::currentPath());
    for (DialogPlace place : {DialogPlace::Images, DialogPlace::MarkPicture, DialogPlace::OutputFolder})
        EXPECT_EQ(DialogStartFolder(place), pictures_) << "first use: the Pictures folder";

    const QString photos = Folder("photos");
    const QString marks = Folder("marks");
    RememberDialogFolder(DialogPlace::Images, photos);
    RememberDialogFolder(DialogPlace::MarkPicture, marks);
    EXPECT_EQ(DialogStartFolder(DialogPlace::Images), photos);
    EXPECT_EQ(DialogStartFolder(DialogPlace::MarkPicture), marks);
    EXPECT_EQ(DialogStartFolder(DialogPlace::OutputFolder), pictures_);
    EXPECT_EQ(settingsroot::Open()->value(kImagesFolderKey).toString(), photos) << "kept for the next start";
    EXPECT_EQ(settingsroot::Open()->value(kMarkPictureFolderKey).toString(), marks);

    // A folder the caller names (the output page's current folder) comes first when it exists.
    const QString out = Folder("out");
    EXPECT_EQ(DialogStartFolder(DialogPlace::OutputFolder, out), out);
    EXPECT_EQ(DialogStartFolder(DialogPlace::OutputFolder, out + "/not-yet"), pictures_);

    QDir(photos).removeRecursively();
    EXPECT_EQ(DialogStartFolder(DialogPlace::Images), pictures_) << "a folder removed since is passed over";
    QDir(pictures_).removeRecursively();
    EXPECT_EQ(DialogStartFolder(DialogPlace::Images), QDir::homePath());
}

TEST_F(FileDialogFolders, DialogOpensInTheRememberedFolderLargeEnoughForItsColumns) {
    const QString photos = Folder("photos");
    RememberDialogFolder(DialogPlace::Images, photos);
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    PrepareFileDialog(dialog, DialogPlace::Images);
    EXPECT_EQ(QDir(dialog.directory()).absolutePath(), QDir(photos).absolutePath());
    EXPECT_EQ(dialog.viewMode(), QFileDialog::Detail);
    const QSize room = dialog.screen()->availableGeometry().size();
    EXPECT_GE(dialog.width(), std::min(kFileDialogWidth, room.width()));
    EXPECT_GE(dialog.height(), std::min(kFileDialogHeight, room.height()));
    EXPECT_GE(std::min(dialog.width(), dialog.height()), 500) << "room for the columns on any usual screen";
    // Sizes and dates are not cut short.
    auto* details = dialog.findChild<QTreeView*>("treeView");
    ASSERT_NE(details, nullptr);
    for (int column = 1; column < details->header()->count(); ++column)
        EXPECT_EQ(details->header()->sectionResizeMode(column), QHeaderView::ResizeToContents) << column;
}

// Add Folder asks for the pictures' kind of folder, the output page's Browse for the output
// folder's, starting from the folder the page shows.
TEST(FileDialogs, FolderPickersSayWhichKindTheyAre) {
    guitest::ResetSettings();
    guitest::ScriptedDialogs dialogs;
    CFolderBrowser browser;
    browser.Browse();
    Recipe recipe = ConvertRecipe();
    COutputOptionPage page(recipe);
    page.initializePage();
    page.browseButton->click();
    EXPECT_EQ(dialogs.folderPlaces, (QList<DialogPlace>{DialogPlace::Images, DialogPlace::OutputFolder}));
}

} // namespace
