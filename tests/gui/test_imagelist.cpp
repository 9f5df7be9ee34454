// SPDX-License-Identifier: GPL-3.0-or-later
// The image list: adding, the duplicate test, details read off the GUI thread, the details
// timer, removing and clearing, and dropping files.
#include "app/converterapp.h"
#include "app/langtable.h"
#include "widgets/mainwnd/filedetails.h"
#include "widgets/dialogs/folderbrowser.h"
#include "widgets/mainwnd/imagelistdialog.h"
#include "widgets/mainwnd/previewwnd.h"
#include "gui/guitest.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QUrl>

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

#include <unistd.h>

using guitest::WaitUntil;
using guitest::WriteText;

namespace {

// Exercises the image list window on real files in a temporary directory, checking its rows, its
// details panel and its preview. A row appears as soon as a path is added, while size, date and
// resolution arrive later, so tests wait for PendingDetails() to reach 0 before they read those
// columns. Tests of the panel select a row and wait for detailsShown, which comes after a delay.
// Questions and file or folder picks are answered by the scripted dialogs, whose fields a test
// sets before the call. Tests without the fixture cover size and time texts, name order, numbered
// controls and the folder browser.
class ImageList : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so app_ exists when its address is taken
    // here, and it is destroyed after the window that holds it.
    ImageList() : window_(&app_) {}
    // Creates the file and the folders leading to it, so a name like "photos/sub/inner.jpg" works
    // at once. The content is a run of 'x', so whatever the extension says, the result is no
    // picture. EXPECT_ is used because ASSERT_ cannot return from a function that has a result.
    QString File(const QString& name, int bytes = 10) {
        const QString path = QString::fromStdString(tmp_.File(name.toStdString()));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The bytes reach the disk when f is closed by its destructor on return, before the caller
        // can add the path.
        f.write(QByteArray(bytes, 'x'));
        return path;
    }
    int Rows() const { return window_.List()->topLevelItemCount(); }
    // The index is the position in the list as it stands now: after a removal or a sort the same
    // number may name another file. Past the end the result is null, which is why tests assert the
    // row count first.
    QTreeWidgetItem* Row(int i) const { return window_.List()->topLevelItem(i); }

    testsupport::TempDir tmp_;
    guitest::ScriptedDialogs dialogs_;
    CConverterApp app_;
    CImageListDialog window_;
};

TEST(SizeText, Boundaries) {
    // The unit changes at 1024 and at 1048576 bytes, and KB and MB carry two decimals. 1048575 /
    // 1024 is 1023.999, still in the KB range but rounded up to "1024.00 KB". There is no unit
    // above MB: 5368709120 / 1048576 gives "5120.00 MB", and that count does not fit in 32 bits.
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 Bytes"},          {1023, "1023 Bytes"},       {1024, "1.00 KB"},
        {1048575, "1024.00 KB"}, {1048576, "1.00 MB"},       {5368709120LL, "5120.00 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(SizeText(c.bytes).toStdString(), c.text) << c.bytes;
}

TEST(CtimeText, HasTheCLibraryForm) {
    // The expected texts are in UTC, so the zone is pinned; tzset() makes the C library take up
    // the change. The day is padded to two columns ("Jan  1"), and the newline that ctime() ends
    // with is absent.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(CtimeText(0), "Thu Jan  1 00:00:00 1970");
    EXPECT_EQ(CtimeText(1700000000), "Tue Nov 14 22:13:20 2023");
    // Drops the override again, so that later tests in this process do not run in the pinned zone.
    unsetenv("TZ");
    tzset();
}

TEST_F(ImageList, DuplicatesAreTheSameFileNotTheSameText) {
    const QString a = File("a.jpg");
    const QString upper = File("A.JPG");
    // A hard link and a symbolic link lead to the same file under other names, so comparing
    // cleaned paths alone would not recognise them.
    ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(tmp_.File("hard.jpg").c_str()).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(a).constData(), tmp_.File("soft.jpg").c_str()), 0);
    const QString dirName = QFileInfo(a).absolutePath();
    // The cases run in order against one list: the first adds the file and the others are compared
    // with it. No "sub" folder is created, so the file system cannot resolve "/sub/../a.jpg" as
    // written; treating it as a duplicate needs the path tidied as text first.
    const struct {
        QString path;
        bool added;
    } cases[] = {
        {a, true},
        {a, false},
        {dirName + "/./a.jpg", false},
        {dirName + "//a.jpg", false},
        {dirName + "/sub/../a.jpg", false},
        {QString::fromStdString(tmp_.File("hard.jpg")), false},
        {QString::fromStdString(tmp_.File("soft.jpg")), false},
        {upper, true}, // another file on a case-sensitive file system
    };
    for (const auto& c : cases) EXPECT_EQ(window_.AddFile(c.path), c.added) << c.path.toStdString();
    // Two cases expect true, so two rows; a refused path must not leave a row behind.
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(Row(0)->text(kColName), "a.jpg");
    EXPECT_EQ(Row(0)->text(kColPath), a);
    EXPECT_EQ(Row(1)->text(kColName), "A.JPG");
}

TEST_F(ImageList, AFileAddedAgainAfterRemovalIsListedAgain) {
    const QString a = File("a.png");
    EXPECT_TRUE(window_.AddFile(a));
    window_.List()->selectAll();
    // Nothing sets answerYes here: the scripted dialogs say yes unless told otherwise. The removal
    // must also make the duplicate test forget the file, or the second AddFile() would return
    // false.
    window_.OnRemove();
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(window_.AddFile(a));
}

TEST_F(ImageList, DetailsOfEachRow) {
    const QString small = File("small.bmp", 1023);
    const QString kb = File("kb.gif", 1024);
    const QString missing = QString::fromStdString(tmp_.File("gone.png"));
    window_.AddFile(small);
    window_.AddFile(kb);
    // A path with no file behind it is accepted too; that it is missing shows up when the details
    // are read.
    window_.AddFile(missing);
    ASSERT_TRUE(WaitUntil([&] { return window_.PendingDetails() == 0; }));
    EXPECT_EQ(Row(0)->text(kColSize), "1023 Bytes");
    EXPECT_EQ(Row(1)->text(kColSize), "1.00 KB");
    // The content is 1023 'x' bytes, but the .bmp name promises a picture, hence Unreadable rather
    // than the NotImage that a .txt gets.
    EXPECT_EQ(Row(0)->text(kColResolution), "Cannot be read") << "named as a picture, but not one";
    EXPECT_EQ(CImageFileList::State(Row(0)), RowState::Unreadable);
    // 10 characters of date, a space and 8 of time make 19.
    EXPECT_EQ(Row(0)->text(kColDate).size(), 19) << "yyyy-MM-dd HH:mm:ss without a language";
    // A file that cannot be opened keeps its row, without size, date or icon.
    EXPECT_EQ(Row(2)->text(kColName), "gone.png");
    EXPECT_EQ(Row(2)->text(kColResolution), "Missing");
    EXPECT_EQ(Row(2)->text(kColSize), "");
    EXPECT_EQ(Row(2)->text(kColDate), "");
    EXPECT_TRUE(Row(2)->icon(kColName).isNull());
}

TEST_F(ImageList, ResolutionComesFromAHeaderRead) {
    const QString path = QString::fromStdString(tmp_.File("pic.bmp"));
    // TrueColor keeps ImageMagick from storing this one-colour picture with a palette, so the
    // depth shown is 24 bits.
    auto r = testsupport::Run("convert -size 37x21 xc:red -type TrueColor BMP3:" + testsupport::ShellQuote(path.toStdString()));
    ASSERT_EQ(r.exitCode, 0);
    window_.AddFile(path);
    ASSERT_TRUE(WaitUntil([&] { return window_.PendingDetails() == 0; }));
    // A separate header-only load of the same file shows that the width can be had without
    // decoding pixels; the row's text must agree with it.
    imaging::Image probe;
    probe.SetHeaderOnly(true);
    ASSERT_TRUE(probe.Load(path.toStdString(), imaging::kFormatBmp)) << probe.LastError();
    ASSERT_EQ(probe.Width(), 37);
    EXPECT_EQ(Row(0)->text(kColResolution), "37 x 21 x 24");
}

TEST_F(ImageList, SidewaysPhotoShowsItsUprightSize) {
    const std::string path = tmp_.File("side.jpg");
    // Orientation 6 means the stored picture has to be turned by 90 degrees for viewing, so 40 x
    // 30 is shown as 30 x 40. With -n exiftool takes the 6 as a number rather than as a
    // description. The && lets one exit code stand for both commands.
    auto r = testsupport::Run("convert -size 40x30 gradient:red-blue " + testsupport::ShellQuote(path) +
                              " && exiftool -q -n -Orientation=6 -overwrite_original " + testsupport::ShellQuote(path));
    ASSERT_EQ(r.exitCode, 0);
    window_.AddFile(QString::fromStdString(path));
    ASSERT_TRUE(WaitUntil([&] { return window_.PendingDetails() == 0; }));
    EXPECT_EQ(Row(0)->text(kColResolution), "30 x 40 x 24");
}

TEST_F(ImageList, AddFolderTakesKnownImagesOneLevelDeep) {
    const QString dir = QString::fromStdString(tmp_.File("photos"));
    // The mix covers an upper-case extension, a hidden file that does count, and names that do
    // not: no extension, a text file, and one whose last extension is .gz.
    for (const char* name : {"b.JPG", "a.png", "c.tif", "notes.txt", "noext", "archive.tar.gz", ".hidden.gif"})
        File(QString("photos/") + name);
    // One level further down, so it must not turn up in the list.
    File("photos/sub/inner.jpg");
    QDir().mkpath(dir + "/folder.jpg"); // a folder whose name looks like an image
    dialogs_.folderToPick = dir;
    window_.OnAddFolder();
    QStringList names;
    for (int i = 0; i < Rows(); ++i) names << Row(i)->text(kColName);
    // Sorted here, so the test does not depend on the order in which the folder's files were
    // added.
    names.sort();
    EXPECT_EQ(names, QStringList({".hidden.gif", "a.png", "b.JPG", "c.tif"}));
    // The same folder again adds nothing.
    window_.OnAddFolder();
    EXPECT_EQ(Rows(), 4);
}

TEST_F(ImageList, CancelledDialogsChangeNothing) {
    // With folderToPick and filesToOpen left unset, the scripted dialogs act as if the user had
    // cancelled.
    window_.OnAddFolder();
    window_.OnAddImages();
    EXPECT_EQ(Rows(), 0);
}

TEST_F(ImageList, AddImagesTakesEverySelectedFileInOrder) {
    // readme.txt is taken although AddFolder would skip it: files picked one by one are not
    // filtered by extension.
    dialogs_.filesToOpen = {File("z.jpg"), File("readme.txt"), File("m.png")};
    window_.OnAddImages();
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(window_.Paths(), dialogs_.filesToOpen) << "no extension test, insertion order";
    // Asserted, since front() and back() must not be called on an empty list.
    ASSERT_FALSE(dialogs_.fileFilters.isEmpty());
    EXPECT_TRUE(dialogs_.fileFilters.front().startsWith("All Support Image Files"));
    EXPECT_TRUE(dialogs_.fileFilters.back().startsWith("All Files"));
}

TEST_F(ImageList, RemoveAsksEvenWithNothingSelectedAndRemovesOnlySelectedRows) {
    for (const char* name : {"1.png", "2.png", "3.png", "4.png"}) window_.AddFile(File(name));
    // Nothing is selected yet, but the question is still asked, and the scripted yes then removes
    // nothing.
    window_.OnRemove();
    EXPECT_EQ(dialogs_.questions, QStringList({"Remove the selected images from the list? The files stay on disk."}));
    EXPECT_EQ(Rows(), 4);

    // Two rows that are not neighbours: taking out row 1 moves the old row 3 to index 2, so a
    // removal working with stale indexes would hit the wrong file. "1.png" and "3.png" must
    // remain.
    Row(1)->setSelected(true);
    Row(3)->setSelected(true);
    dialogs_.answerYes = false;
    window_.OnRemove();
    EXPECT_EQ(Rows(), 4) << "No keeps the rows";
    dialogs_.answerYes = true;
    window_.OnRemove();
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Row(0)->text(kColName), "1.png");
    EXPECT_EQ(Row(1)->text(kColName), "3.png");

    // The Delete key in the list does the same.
    dialogs_.questions.clear();
    Row(0)->setSelected(true);
    QTest::keyClick(window_.List(), Qt::Key_Delete);
    EXPECT_EQ(dialogs_.questions.size(), 1);
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Row(0)->text(kColName), "3.png");
}

TEST_F(ImageList, AnEmptyListSaysHowToFillIt) {
    // The hint lives on the list's viewport and is found by its object name.
    auto* hint = window_.List()->viewport()->findChild<QLabel*>("emptyListHint");
    ASSERT_NE(hint, nullptr);
    // A child's isVisible() is false as long as its window is hidden, so the window has to be
    // shown before the hint can be tested.
    window_.show();
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(hint->text().contains("drag")) << hint->text().toStdString();
    // Process with nothing listed says why nothing happens.
    window_.OnBatchConvert();
    EXPECT_EQ(dialogs_.messages, QStringList{"The list is empty: add images first."});
    window_.AddFile(File("1.png"));
    EXPECT_FALSE(hint->isVisible());
    // Emptying the list by removal must bring the hint back, not just the empty state at start-up.
    window_.List()->selectAll();
    window_.OnRemove();
    EXPECT_TRUE(hint->isVisible());
    window_.hide();
}

TEST_F(ImageList, ClearAsksThenEmptiesTheList) {
    window_.AddFile(File("1.png"));
    dialogs_.answerYes = false;
    window_.OnClear();
    EXPECT_EQ(Rows(), 1);
    dialogs_.answerYes = true;
    window_.OnClear();
    EXPECT_EQ(Rows(), 0);
    // Both calls asked, the declined one as well as the accepted one.
    EXPECT_EQ(dialogs_.questions.size(), 2);
    EXPECT_EQ(dialogs_.questions[0], "Remove all the images from the list? The files stay on disk.");
}

// Clicking a column header sorts the rows by what the column means (sizes by bytes, not by
// their text, where "1.00 KB" would come before "5 Bytes"); a second click turns the order;
// Paths(), which a batch takes, follows what is shown.
TEST_F(ImageList, ColumnHeadersSortByWhatTheColumnMeans) {
    // The clicks below aim at positions in the header, which are settled once the window is shown
    // and laid out.
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    const struct {
        const char* name;
        int bytes;
    } files[] = {{"m.png", 1024}, {"B.png", 5}, {"a.png", 1023}, {"z.png", 1048576}};
    // As text the sizes would sort "1.00 KB", "1.00 MB", "1023 Bytes", "5 Bytes"; by bytes they
    // are 5, 1023, 1024, 1048576. The mixed-case names do the same for the name column, where
    // plain byte order would put "B.png" before "a.png".
    for (const auto& f : files) window_.AddFile(File(f.name, f.bytes));
    ASSERT_TRUE(WaitUntil([&] { return window_.PendingDetails() == 0; }));
    // Reads the order through Paths(), while the loop below reads the rows themselves; the two
    // must agree after each click.
    auto names = [&] {
        QStringList n;
        for (const QString& path : window_.Paths()) n << QFileInfo(path).fileName();
        return n;
    };
    EXPECT_EQ(names(), (QStringList{"m.png", "B.png", "a.png", "z.png"})) << "added order until a header is clicked";
    QHeaderView* header = window_.List()->header();
    // The clicks build on each other. The second click on a column reverses it, and a click on
    // another column starts ascending again, which the last entry checks by going back to the size
    // column.
    const struct {
        int column;
        QStringList order;
    } clicks[] = {
        {kColSize, {"B.png", "a.png", "m.png", "z.png"}},
        {kColSize, {"z.png", "m.png", "a.png", "B.png"}},
        {kColName, {"a.png", "B.png", "m.png", "z.png"}}, // letter case aside
        {kColName, {"z.png", "m.png", "B.png", "a.png"}},
        {kColSize, {"B.png", "a.png", "m.png", "z.png"}},
    };
    for (const auto& c : clicks) {
        // The middle of the section is used because near its edges a click would take hold of the
        // resize handle. The viewport is the widget that receives the header's mouse events.
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(c.column) + header->sectionSize(c.column) / 2,
                                 header->height() / 2));
        EXPECT_EQ(names(), c.order) << "column " << c.column;
        QStringList shown;
        for (int i = 0; i < Rows(); ++i) shown << Row(i)->text(kColName);
        EXPECT_EQ(shown, c.order) << "the rows as shown, column " << c.column;
    }
    // A file added to a sorted list takes its place in the order.
    window_.AddFile(File("n.png", 2000));
    // The new file's size is known once its details are in, so its place is checked after the
    // wait: 2000 bytes falls between m.png (1024) and z.png (1048576).
    ASSERT_TRUE(WaitUntil([&] { return window_.PendingDetails() == 0; }));
    EXPECT_EQ(names(), (QStringList{"B.png", "a.png", "m.png", "n.png", "z.png"}));
}

TEST_F(ImageList, DetailsUpdateOnceAfterABurstOfSelectionChanges) {
    for (const char* name : {"1.png", "2.png", "3.png", "4.png"}) window_.AddFile(File(name, 2048));
    // Details are finished first, so that what the spy records comes from the selection changes
    // alone.
    ASSERT_TRUE(WaitUntil([&] { return window_.PendingDetails() == 0; }));
    QSignalSpy shown(&window_, &CImageListDialog::detailsShown);
    auto* list = window_.List();
    for (int i = 0; i < 4; ++i) {
        list->setCurrentItem(Row(i));
        // Lets events run between the changes without pausing, so the four changes stay within one
        // delay.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(shown.count(), 0) << "nothing while the selection keeps changing";
    ASSERT_TRUE(shown.wait(5000));
    // Waits beyond another full delay, so that a second, late signal would be caught by the count.
    QTest::qWait(CImageListDialog::kDetailsDelayMs + 200);
    ASSERT_EQ(shown.count(), 1);
    // The signal carries the path of the row shown: the last one selected, not the first of the
    // burst.
    EXPECT_EQ(shown[0][0].toString(), Row(3)->text(kColPath));
    EXPECT_EQ(window_.findChild<QLineEdit*>("sizeEdit")->text(), "2.00 KB");
    EXPECT_EQ(window_.Preview()->Path(), Row(3)->text(kColPath));

    // Clearing the selection keeps the panel as it was.
    list->clearSelection();
    // No signal is expected, so there is nothing to wait on except time longer than the delay.
    QTest::qWait(CImageListDialog::kDetailsDelayMs + 200);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(window_.findChild<QLineEdit*>("sizeEdit")->text(), "2.00 KB");
}

TEST_F(ImageList, TheFirstSelectedRowIsShown) {
    for (const char* name : {"1.png", "2.png", "3.png"}) window_.AddFile(File(name));
    QSignalSpy shown(&window_, &CImageListDialog::detailsShown);
    // Selected from the bottom up, so that the first row in list order (1) differs from the row
    // selected first (2); list order decides.
    Row(2)->setSelected(true);
    Row(1)->setSelected(true);
    ASSERT_TRUE(shown.wait(5000));
    EXPECT_EQ(shown[0][0].toString(), Row(1)->text(kColPath));
}

TEST_F(ImageList, DroppedFilesAndFoldersAreAdded) {
    const QString one = File("drop/one.png");
    File("drop/two.jpg");
    // Left out because it arrives through a folder, where extensions are checked.
    File("drop/skip.txt");
    const QString single = File("single.bmp");
    QMimeData data;
    // A folder, a single file and a web address in one drop: the folder stands for the images in
    // it, and the address names no local file, so it adds nothing.
    data.setUrls({QUrl::fromLocalFile(QFileInfo(one).absolutePath()), QUrl::fromLocalFile(single),
                  QUrl("https://example.invalid/x.png")});
    // Straight to the window's event handler: the application only routes drops while a real
    // drag runs, which the offscreen platform cannot start.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // event() is protected in QWidget but public in QObject, and it is virtual, so the call
    // through the base class reaches the window's own handler.
    static_cast<QObject&>(window_).event(&enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject&>(window_).event(&drop);
    QStringList names;
    for (int i = 0; i < Rows(); ++i) names << Row(i)->text(kColName);
    // Rows follow the order of the URLs, with the folder's files in name order in the place of the
    // folder.
    EXPECT_EQ(names, QStringList({"one.png", "two.jpg", "single.bmp"}));
}

// Makes a picture of w x h with ImageMagick at `path`; with `replace`, written beside it and
// renamed over it, as the batch and most editors replace a file.
void MakePicture(const QString& path, int w, int h, bool replace = false) {
    const std::string target = path.toStdString();
    // The new file goes into the same folder because rename() does not work across file systems.
    const std::string made = replace ? target + ".new.png" : target;
    // PNG24 forces 24-bit colour; otherwise ImageMagick may choose a palette for a one-colour
    // picture and the "x 24" expected by the tests would not hold.
    auto r = testsupport::Run("/usr/bin/convert -size " + std::to_string(w) + "x" + std::to_string(h) + " xc:blue PNG24:" +
                              testsupport::ShellQuote(made));
    // A failed ASSERT_ leaves this function alone; the calling test goes on and fails at its own
    // checks.
    ASSERT_EQ(r.exitCode, 0) << r.output;
    if (replace) ASSERT_EQ(std::rename(made.c_str(), target.c_str()), 0);
}

// The panel and the preview show the row selected; when that row leaves the list (removed,
// cleared) they are emptied rather than go on showing a file that is no longer listed.
TEST_F(ImageList, PreviewAndDetailsFollowRemovals) {
    const QString a = QString::fromStdString(tmp_.File("a.png"));
    const QString b = QString::fromStdString(tmp_.File("b.png"));
    MakePicture(a, 40, 30);
    MakePicture(b, 20, 10);
    auto* size = window_.findChild<QLineEdit*>("sizeEdit");
    auto* type = window_.findChild<QLabel*>("typeText");
    // Two ways for the shown row to leave the list. Remove takes the selected row and leaves b.png
    // listed, while Clear empties the list; the panel must end up blank in both cases.
    const struct {
        const char* how;
        std::function<void()> drop;
    } ways[] = {
        {"Remove", [&] { window_.OnRemove(); }},
        {"Clear", [&] { window_.OnClear(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        // Starts each round from an empty list; after the Remove round b.png is still there and
        // would be refused as a duplicate.
        window_.OnClear();
        window_.AddFile(a);
        window_.AddFile(b);
        ASSERT_TRUE(WaitUntil([&] { return window_.PendingDetails() == 0; }));
        // The spy exists before the selection is made, so the signal cannot come and go unnoticed.
        QSignalSpy shown(&window_, &CImageListDialog::detailsShown);
        window_.List()->clearSelection();
        window_.List()->setCurrentItem(Row(0));
        ASSERT_TRUE(shown.wait(5000));
        ASSERT_EQ(window_.Preview()->Path(), a);
        ASSERT_FALSE(size->text().isEmpty());
        ASSERT_FALSE(type->text().isEmpty());
        // What follows is checked at once, without waiting: the panel and the preview must be
        // emptied within the call, not by the details timer.
        way.drop();
        EXPECT_EQ(window_.Preview()->Path(), "") << "the preview still shows the file";
        EXPECT_TRUE(window_.Preview()->CurrentImage().isNull());
        EXPECT_EQ(size->text(), "");
        EXPECT_EQ(window_.findChild<QLineEdit*>("resolutionEdit")->text(), "");
        EXPECT_EQ(type->text(), "");
    }
}

// A listed file written over (here by a rename, as the batch writes) is read again: the list,
// the panel and the preview show it as it is now.
TEST_F(ImageList, AFileWrittenOverShowsItsNewSize) {
    const QString a = QString::fromStdString(tmp_.File("a.png"));
    MakePicture(a, 40, 30);
    window_.AddFile(a);
    QSignalSpy shown(&window_, &CImageListDialog::detailsShown);
    window_.List()->setCurrentItem(Row(0));
    ASSERT_TRUE(shown.wait(5000));
    ASSERT_TRUE(WaitUntil([&] { return window_.PendingDetails() == 0; }));
    ASSERT_EQ(Row(0)->text(kColResolution), "40 x 30 x 24");
    const QString oldSize = Row(0)->text(kColSize);
    auto* resolution = window_.findChild<QLineEdit*>("resolutionEdit");

    // No call is made on the window after this; the row has to notice the new file by itself while
    // the test waits.
    MakePicture(a, 400, 300, true);
    EXPECT_TRUE(WaitUntil([&] { return Row(0)->text(kColResolution) == "400 x 300 x 24"; }))
        << Row(0)->text(kColResolution).toStdString();
    EXPECT_NE(Row(0)->text(kColSize), oldSize);
    // QFileInfo is asked again here, so the row is compared with the file as it is on disk now.
    EXPECT_EQ(Row(0)->text(kColSize), SizeText(QFileInfo(a).size()));
    EXPECT_EQ(resolution->text(), "400 x 300 x 24") << "the panel follows";
    // Accepts either the full size or a Scale() above 1, so the check does not insist on the
    // picture being held at 400 x 300.
    EXPECT_TRUE(WaitUntil([&] { return window_.Preview()->MainImageSize() == QSize(400, 300) || window_.Preview()->Scale() > 1; }))
        << "the preview shows the new picture";

    // Written in place, without a rename: seen when the row is selected again.
    {
        // The block closes the file, so the added 5000 bytes are on disk before the row is
        // selected again. They follow the picture's data and change the size but not the
        // resolution.
        QFile f(a);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(5000, '\0'));
    }
    // Row 0 is already selected; without clearing it first, selecting it would change nothing and
    // trigger no new read.
    window_.List()->clearSelection();
    window_.List()->setCurrentItem(Row(0));
    EXPECT_TRUE(WaitUntil([&] { return Row(0)->text(kColSize) == SizeText(QFileInfo(a).size()); }))
        << Row(0)->text(kColSize).toStdString();
}

// A file that goes away stays listed, marked as missing, its preview says so; when it comes
// back it is shown again.
TEST_F(ImageList, AVanishedFileIsShownAsMissing) {
    const QString a = QString::fromStdString(tmp_.File("a.png"));
    MakePicture(a, 40, 30);
    window_.AddFile(a);
    QSignalSpy shown(&window_, &CImageListDialog::detailsShown);
    window_.List()->setCurrentItem(Row(0));
    ASSERT_TRUE(shown.wait(5000));
    // Waits for the preview too, so that the file is removed while its picture is really on show.
    ASSERT_TRUE(WaitUntil([&] { return window_.PendingDetails() == 0 && window_.Preview()->MainImageSize().width() > 0; }));

    ASSERT_TRUE(QFile::remove(a));
    // Asserted, because the checks below describe the missing state and mean nothing before the
    // row has reached it.
    ASSERT_TRUE(WaitUntil([&] { return CImageFileList::State(Row(0)) == RowState::Missing; }));
    EXPECT_EQ(Row(0)->text(kColResolution), "Missing");
    EXPECT_EQ(Row(0)->text(kColSize), "");
    EXPECT_EQ(Row(0)->text(kColDate), "");
    EXPECT_EQ(window_.findChild<QLineEdit*>("sizeEdit")->text(), "");
    EXPECT_EQ(window_.Preview()->Path(), "");
    EXPECT_EQ(window_.Preview()->Placeholder(), "This file no longer exists.");
    EXPECT_EQ(window_.findChild<QLabel*>("typeText")->text(), "Missing");
    EXPECT_EQ(Rows(), 1) << "still listed";

    // The same path is filled again without AddFile(): the row that stayed listed has to recover
    // by itself.
    MakePicture(a, 40, 30);
    ASSERT_TRUE(WaitUntil([&] { return CImageFileList::State(Row(0)) == RowState::Image; }));
    EXPECT_EQ(Row(0)->text(kColResolution), "40 x 30 x 24");
    EXPECT_EQ(window_.Preview()->Placeholder(), "");
    // The row's state returns first and the preview's path may follow a little later, hence a wait
    // instead of a direct comparison.
    EXPECT_TRUE(WaitUntil([&] { return window_.Preview()->Path() == a; }));
}

// Each kind of file the list cannot show is marked as what it is, in the list and the preview.
TEST_F(ImageList, FilesThatAreNotPicturesAreMarked) {
    // The name matters as well as the content: damaged data under a .png name is Unreadable, while
    // content that is no picture under .txt or .bin is NotImage. State, list mark and preview
    // sentence are checked together, so they cannot drift apart.
    const struct {
        const char* name;
        QByteArray content;
        RowState state;
        const char* mark;
        const char* sentence;
    } cases[] = {
        {"notes.txt", "plain words", RowState::NotImage, "Not a picture", "This file is not a picture."},
        {"broken.png", QByteArray("\x89PNG\x01\x02", 6), RowState::Unreadable, "Cannot be read",
         "This picture cannot be read (damaged or of an unknown kind)."},
        {"data.bin", QByteArray(64, '\x07'), RowState::NotImage, "Not a picture", "This file is not a picture."},
    };
    for (const auto& c : cases) {
        QFile f(QString::fromStdString(tmp_.File(c.name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        // Closed before the path is added, as the details may be read straight away in the
        // background.
        f.close();
        window_.AddFile(f.fileName());
    }
    ASSERT_TRUE(WaitUntil([&] { return window_.PendingDetails() == 0; }));
    for (int i = 0; i < Rows(); ++i) {
        // Row i matches cases[i] because an unsorted list keeps the order of adding.
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(CImageFileList::State(Row(i)), cases[i].state);
        EXPECT_EQ(Row(i)->text(kColResolution), cases[i].mark);
        QSignalSpy shown(&window_, &CImageListDialog::detailsShown);
        window_.List()->clearSelection();
        window_.List()->setCurrentItem(Row(i));
        ASSERT_TRUE(shown.wait(5000));
        EXPECT_EQ(window_.Preview()->Placeholder(), cases[i].sentence);
    }
}

// Names sort as people read them: letter case aside, numbers by their value; names equal that
// way keep one order, their bytes'.
TEST(NameOrder, CaseAsideAndNumbersByValue) {
    // In "img2" and "img10" the numbers 2 and 10 are compared, not the digits. "b1c" and "b01d"
    // have equal numbers, so c against d decides. "x01" and "x1" are equal by value, so their
    // bytes decide: '0' comes before '1'. "Äpfel" and "äpfel" differ in case alone and are settled
    // the same way. "same" against itself must be false, since a sort needs a strict order.
    const struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"a.png", "B.png", true},       {"B.png", "a.png", false},    {"img2.jpg", "img10.jpg", true},
        {"img10.jpg", "img2.jpg", false}, {"IMG_9.JPG", "img_10.jpg", true}, {"x01.png", "x1.png", true},
        {"x1.png", "x01.png", false},   {"b1c", "b01d", true},        {"Zeta", "alpha", false},
        {"same", "same", false},        {"a", "a1", true},            {"2024-1-9", "2024-01-10", true},
        {"photo 100", "photo 99", false}, {"Äpfel", "äpfel", true},
    };
    for (const auto& c : cases) {
        // The comparison needs the two items alone, so they belong to no tree.
        QTreeWidgetItem a, b;
        a.setText(kColName, QString::fromUtf8(c.a));
        b.setText(kColName, QString::fromUtf8(c.b));
        // The paths differ exactly where the names do, so a comparison that falls back on the path
        // gives the same answer.
        a.setText(kColPath, "/p/" + a.text(kColName));
        b.setText(kColPath, "/p/" + b.text(kColName));
        EXPECT_EQ(CImageFileList::RowLessThan(a, b, kColName), c.less) << c.a << " < " << c.b;
    }
}

TEST_F(ImageList, ManyFilesAppearAtOnceAndTheirDetailsFollow) {
    const QString dir = QString::fromStdString(tmp_.File("many"));
    QDir().mkpath(dir);
    for (int i = 0; i < 2000; ++i) {
        // Numbers are padded to four digits, img0000.png to img1999.png, so name order and number
        // order agree and row 1999 is the last file.
        QFile f(QString("%1/img%2.png").arg(dir).arg(i, 4, 10, QChar('0')));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // AddFolder() returns how many files it added. Nothing is waited for before the row count is
    // checked, so the rows must exist when the call returns.
    EXPECT_EQ(window_.AddFolder(dir), 2000);
    EXPECT_EQ(Rows(), 2000) << "rows are there before any detail is read";
    // 2000 files get a longer limit than the default wait.
    ASSERT_TRUE(WaitUntil([&] { return window_.PendingDetails() == 0; }, 60000));
    // The unit has no singular form, so one byte reads "1 Bytes".
    EXPECT_EQ(Row(1999)->text(kColSize), "1 Bytes");
}

} // namespace

namespace {

TEST(MainWindowControls, EveryNumberedControlIsFoundAndNamed) {
    CConverterApp app;
    // This window is not shown, so isVisible() would be false for every control in it; the hidden
    // buttons below are therefore told apart with isHidden(), which reports a control's own state.
    CImageListDialog window(&app);
    for (int id : {1002, 1016, 1003, 1004, 1017, 1019, 1005, 1006, 1007, 1009, 1011, 1077, 1012, 1013,
                   1014, 1015, 1026, 1027, 1028, 1029}) {
        // The cast gives null both for a number that is not found and for an object that is no
        // widget, so one assertion covers the two.
        auto* control = qobject_cast<QWidget*>(FindControl(&window, id));
        ASSERT_NE(control, nullptr) << id;
        EXPECT_FALSE(control->objectName().isEmpty()) << id;
        EXPECT_FALSE(control->accessibleName().isEmpty()) << id;
    }
    EXPECT_EQ(window.windowTitle(), "Lumenstack");
    // The batch buttons are hidden; the Process menu reaches them.
    for (int id : {1005, 1006, 1007, 1009}) EXPECT_TRUE(qobject_cast<QWidget*>(FindControl(&window, id))->isHidden());
}

TEST(FolderBrowser, ReturnsOneWithTheChoiceOrTwoOnCancel) {
    // Must live as long as Browse() is called, since it supplies the answers in place of a real
    // dialog.
    guitest::ScriptedDialogs dialogs;
    CFolderBrowser browser;
    browser.folder = "/start";
    // No folder is set to be picked, which counts as a cancel: the result is 2 and the folder
    // keeps its earlier value.
    EXPECT_EQ(browser.Browse(), 2);
    EXPECT_EQ(browser.folder, "/start");
    dialogs.folderToPick = "/chosen";
    EXPECT_EQ(browser.Browse(), 1);
    EXPECT_EQ(browser.folder, "/chosen");
}

} // namespace

// A file of several pictures says how many in its row, the details and the preview: the
// frames of an animation (GIF, WebP), the pages of a document (TIFF); a file of one says none.
TEST_F(ImageList, AnimationsAndDocumentsShowHowManyPicturesTheyHold) {
    const std::string gif = tmp_.File("anim.gif"), webp = tmp_.File("anim.webp"), tif = tmp_.File("scan.tif"),
                      still = tmp_.File("still.png");
    std::string frames;
    // Each frame has its own shade of red, n * 25 from 0 to 225, so that no two are alike and a
    // tool has no reason to merge them; ten must remain after the conversion to WebP.
    for (int n = 0; n < 10; ++n) frames += " -delay 10 xc:'rgb(" + std::to_string(n * 25) + ",0,0)'";
    auto r = testsupport::Run("/usr/bin/convert -size 40x30" + frames + " " + testsupport::ShellQuote(gif) +
                              " && gif2webp -quiet " + testsupport::ShellQuote(gif) + " -o " + testsupport::ShellQuote(webp) +
                              " && /usr/bin/convert -size 40x30 xc:red xc:lime xc:blue " + testsupport::ShellQuote(tif) +
                              " && /usr/bin/convert -size 40x30 xc:red " + testsupport::ShellQuote(still) + " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const struct {
        std::string path;
        const char* count; ///< what follows the resolution; "" for none
    } files[] = {{gif, ", 10 frames"}, {webp, ", 10 frames"}, {tif, ", 3 pages"}, {still, ""}};
    for (const auto& f : files) window_.AddFile(QString::fromStdString(f.path));
    ASSERT_TRUE(WaitUntil([&] { return window_.PendingDetails() == 0; }));
    auto* resolution = window_.findChild<QLineEdit*>("resolutionEdit");
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(files[i].path);
        const QString text = Row(i)->text(kColResolution);
        const QString count = QString::fromUtf8(files[i].count);
        // The depth is left open because it may differ between the formats.
        EXPECT_TRUE(text.startsWith("40 x 30 x ")) << text.toStdString();
        if (count.isEmpty())
            EXPECT_FALSE(text.contains(',')) << text.toStdString();
        else
            EXPECT_TRUE(text.endsWith(count)) << text.toStdString();
        QSignalSpy shown(&window_, &CImageListDialog::detailsShown);
        window_.List()->setCurrentItem(Row(i));
        // The signal may already have arrived; wait() looks for a further one and would then time
        // out, so the count is asked first.
        ASSERT_TRUE(shown.count() > 0 || shown.wait(5000));
        EXPECT_EQ(resolution->text(), text);
        // Drops the leading comma and space: ", 10 frames" in the row becomes "10 frames" under
        // the preview.
        const QString caption = count.isEmpty() ? QString() : count.mid(2);
        // The caption alone is not enough: an empty one is right for the still picture, but could
        // also be seen while it is loading.
        EXPECT_TRUE(WaitUntil([&] { return !window_.Preview()->IsLoading() && window_.Preview()->Caption() == caption; }))
            << window_.Preview()->Caption().toStdString();
        EXPECT_EQ(window_.Preview()->accessibleDescription(), window_.Preview()->Caption());
    }
}
