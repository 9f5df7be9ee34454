// SPDX-License-Identifier: GPL-3.0-or-later
// The main window as a keyboard and mouse user meets it: Escape keeps it open, its shortcuts
// and accelerators, the Tab order, the menus opened from the keyboard, the list's right-click
// menu and double-click, the count under the list, the type shown as a text, the size it
// opens at, and what a screen reader hears in each language.
#include "app/converterapp.h"
#include "gui/guitest.h"
#include "support/testsupport.h"
#include "widgets/mainwnd/imagelistdialog.h"
#include "widgets/mainwnd/previewwnd.h"
#include "widgets/translate.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

using guitest::WaitUntil;

namespace {

class MainWindow : public ::testing::Test {
  protected:
    MainWindow() : window_(&app_) { guitest::ResetSettings(); }
    ~MainWindow() override { window_.hide(); }

    // A real picture, so that the preview and the type have something to show.
    QString Picture(const std::string& name) {
        const std::string path = tmp_.File(name);
        const auto made = testsupport::Run("/usr/bin/convert -size 40x30 xc:red " +
                                           testsupport::ShellQuote(path));
        EXPECT_EQ(made.exitCode, 0) << made.output;
        return QString::fromStdString(path);
    }
    void ShowActive() {
        window_.show();
        window_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    }
    int Rows() const { return window_.List()->topLevelItemCount(); }
    QPushButton* Button(const char* name) const { return window_.findChild<QPushButton*>(name); }

    testsupport::TempDir tmp_;
    guitest::ScriptedDialogs dialogs_;
    CConverterApp app_;
    CImageListDialog window_;
};

TEST_F(MainWindow, EscapeLeavesTheWindowOpenAndClosingStillEndsIt) {
    window_.AddFile(Picture("a.png"));
    ShowActive();
    QTest::keyClick(&window_, Qt::Key_Escape);
    QTest::keyClick(window_.List(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window_.isVisible()) << "Escape closed the window";
    EXPECT_EQ(window_.result(), 0);
    EXPECT_EQ(Rows(), 1);
    // The close box (and Ctrl+Q) end it as before, without a question, files listed or not.
    EXPECT_TRUE(window_.close());
    EXPECT_FALSE(window_.isVisible());
    EXPECT_TRUE(dialogs_.questions.isEmpty());
    ShowActive();
    QTest::keyClick(&window_, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(window_.isVisible()) << "Ctrl+Q";
}

TEST_F(MainWindow, ShortcutsRunTheirCommands) {
    dialogs_.filesToOpen = {Picture("a.png")};
    ShowActive();
    QTest::keyClick(&window_, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(Rows(), 1) << "Ctrl+O adds images";
    dialogs_.filesToOpen = {Picture("b.png")};
    QTest::keyClick(&window_, Qt::Key_Insert);
    ASSERT_EQ(Rows(), 2) << "Insert adds images";

    // Delete works wherever the focus is in the window, not only in the list.
    window_.List()->topLevelItem(0)->setSelected(true);
    Button("helpButton")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    EXPECT_EQ(dialogs_.questions.size(), 1);
    EXPECT_EQ(Rows(), 1);

    QTest::keyClick(&window_, Qt::Key_F1);
    ASSERT_EQ(dialogs_.openedUrls.size(), 1) << "F1 opens the user guide";
    EXPECT_TRUE(dialogs_.openedUrls[0].endsWith(".html")) << dialogs_.openedUrls[0].toStdString();
}

// Every button has an accelerator in every language, and Alt with it presses the button.
TEST_F(MainWindow, ButtonsHaveAcceleratorsInEveryLanguage) {
    const char* const buttons[] = {"addImagesButton", "addFolderButton", "removeButton",
                                   "clearButton",     "processButton",   "helpButton"};
    for (const char* file : {static_cast<const char*>(nullptr), "eng.lng", "chs.lng"}) {
        SCOPED_TRACE(file ? file : "built-in texts");
        CConverterApp app;
        if (file) {
            const QString path = QString::fromStdString(testsupport::SourceDir()) + "/lang/" + file;
            app.Lang().SetFile(path);
            app.StoreLanguage(path);
        }
        CImageListDialog window(&app);
        for (const char* name : buttons) {
            const QString text = window.findChild<QPushButton*>(name)->text();
            EXPECT_FALSE(QKeySequence::mnemonic(text).isEmpty())
                << name << ": " << text.toStdString();
        }
    }
    dialogs_.filesToOpen = {Picture("a.png")};
    ShowActive();
    const QKeySequence add = QKeySequence::mnemonic(Button("addImagesButton")->text());
    QTest::keySequence(&window_, add);
    // An accelerator presses its button as a click would, shown for a moment first.
    EXPECT_TRUE(WaitUntil([&] { return Rows() == 1; })) << add.toString().toStdString();
}

TEST_F(MainWindow, TabPassesTheReadOnlyFieldsBy) {
    window_.AddFile(Picture("a.png"));
    ShowActive();
    window_.List()->setFocus();
    QStringList reached;
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        reached << focus->objectName();
        auto* edit = qobject_cast<QLineEdit*>(focus);
        EXPECT_FALSE(edit && edit->isReadOnly())
            << "Tab stops at " << focus->objectName().toStdString();
    }
    EXPECT_TRUE(reached.contains("imageList")) << reached.join(", ").toStdString();
    EXPECT_TRUE(reached.contains("processButton")) << reached.join(", ").toStdString();
}

// Space on Process (or Help) opens its menu with the first item highlighted, so Enter runs it.
TEST_F(MainWindow, MenusOpenedFromTheKeyboardStartOnTheirFirstItem) {
    ShowActive();
    for (const char* name : {"processButton", "helpButton"}) {
        SCOPED_TRACE(name);
        QPushButton* button = Button(name);
        QMenu* menu = QString(name) == "processButton" ? window_.ProcessMenu() : window_.HelpMenu();
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
        ASSERT_NE(menu->activeAction(), nullptr) << "nothing highlighted";
        EXPECT_EQ(menu->activeAction(), menu->actions().front());
        menu->close();
    }
}

TEST_F(MainWindow, TheListHasARightClickMenuAndDoubleClickOpensTheFile) {
    const QString a = Picture("a.png");
    window_.AddFile(a);
    window_.AddFile(Picture("b.png"));
    ShowActive();
    QTreeWidget* list = window_.List();
    const QRect row = list->visualItemRect(list->topLevelItem(0));

    // Right-click on the first row: its menu offers what can be done with it.
    list->setCurrentItem(list->topLevelItem(0));
    QContextMenuEvent click(QContextMenuEvent::Mouse, row.center(),
                            list->viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(list->viewport(), &click);
    QMenu* menu = window_.ListMenu();
    ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) texts << action->text();
    EXPECT_EQ(texts, (QStringList{"&Open", "Open the containing fol&der", "&Remove from the list",
                                  QString::fromUtf8("添加图片(&A)..."),
                                  QString::fromUtf8("添加文件夹(&F)..."), "Select a&ll"}));
    menu->actions().front()->trigger();
    menu->close();
    ASSERT_EQ(dialogs_.openedUrls.size(), 1);
    EXPECT_EQ(dialogs_.openedUrls[0], QUrl::fromLocalFile(a).toString());
    menu->actions()[1]->trigger();
    ASSERT_EQ(dialogs_.openedUrls.size(), 2);
    EXPECT_EQ(dialogs_.openedUrls[1], QUrl::fromLocalFile(QFileInfo(a).absolutePath()).toString());
    dialogs_.questions.clear();
    menu->actions()[3]->trigger(); // remove from the list
    EXPECT_EQ(dialogs_.questions.size(), 1);
    EXPECT_EQ(Rows(), 1);

    // With nothing selected, what needs a row is there but off.
    list->clearSelection();
    window_.PrepareListMenu();
    EXPECT_FALSE(menu->actions().front()->isEnabled());
    EXPECT_TRUE(menu->actions().back()->isEnabled()) << "Select all";

    // Double-click on a row opens it; when nothing can, its path is shown to copy.
    dialogs_.openedUrls.clear();
    const QString b = list->topLevelItem(0)->text(kColPath);
    // On its name: the row is wider than the list.
    const auto onName = [&] {
        return QPoint(20, list->visualItemRect(list->topLevelItem(0)).center().y());
    };
    // A view takes a double-click for one only after a press on the same row: the click first
    // is the double-click's first half.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onName());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, onName());
    ASSERT_EQ(dialogs_.openedUrls.size(), 1);
    EXPECT_EQ(dialogs_.openedUrls[0], QUrl::fromLocalFile(b).toString());
    dialogs_.urlsOpen = false;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onName());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, onName());
    EXPECT_EQ(dialogs_.addresses, QStringList{b});

    // So does a double-click on the preview.
    dialogs_.urlsOpen = true;
    dialogs_.openedUrls.clear();
    QSignalSpy shown(&window_, &CImageListDialog::detailsShown);
    list->setCurrentItem(list->topLevelItem(0));
    ASSERT_TRUE(shown.wait(5000));
    QTest::mouseDClick(window_.Preview(), Qt::LeftButton, {}, window_.Preview()->rect().center());
    EXPECT_EQ(dialogs_.openedUrls, QStringList{QUrl::fromLocalFile(b).toString()});
}

TEST_F(MainWindow, CountsFilesListedAndSelectedAndNamesTheType) {
    const QString a = Picture("a.png");
    window_.AddFile(a);
    window_.AddFile(Picture("b.png"));
    window_.AddFile(Picture("c.png"));
    auto* count = window_.findChild<QLabel*>("listCount");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), "Files listed: 3, selected: 0");
    window_.List()->topLevelItem(0)->setSelected(true);
    window_.List()->topLevelItem(2)->setSelected(true);
    EXPECT_EQ(count->text(), "Files listed: 3, selected: 2");
    window_.OnRemove();
    EXPECT_EQ(count->text(), "Files listed: 1, selected: 0");

    // The type of the file shown is a text beside its icon, as the desktop names it.
    window_.OnClear();
    window_.AddFile(a);
    QSignalSpy shown(&window_, &CImageListDialog::detailsShown);
    window_.List()->setCurrentItem(window_.List()->topLevelItem(0));
    ASSERT_TRUE(shown.wait(5000));
    ASSERT_TRUE(WaitUntil([&] { return window_.PendingDetails() == 0; }));
    auto* type = window_.findChild<QLabel*>("typeText");
    ASSERT_NE(type, nullptr);
    const QString expected = QMimeDatabase().mimeTypeForName("image/png").comment();
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(type->text(), expected);
}

// On a screen smaller than the window would like (the offscreen screen is 800 x 600), it opens
// within the screen with its preview in view; the empty list has nothing to scroll sideways.
TEST_F(MainWindow, OpensWithinTheScreenWithThePreviewInView) {
    ShowActive();
    QCoreApplication::processEvents();
    const QRect room = window_.screen()->availableGeometry();
    EXPECT_TRUE(room.contains(window_.frameGeometry()))
        << "window " << window_.frameGeometry().width() << " x " << window_.frameGeometry().height()
        << " on " << room.width() << " x " << room.height();
    CPreviewWnd* preview = window_.Preview();
    EXPECT_TRUE(preview->isVisible());
    const QRect seen(preview->mapToGlobal(QPoint(0, 0)), preview->size());
    EXPECT_TRUE(room.contains(seen)) << "the preview is cut off";
    EXPECT_GE(preview->width(), 150);
    EXPECT_FALSE(window_.List()->horizontalScrollBar()->isVisible())
        << "the empty list scrolls sideways";
    window_.AddFile(Picture("a.png"));
    EXPECT_EQ(window_.List()->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded)
        << "a listed row may be scrolled to";
}

// What a screen reader says of each control is what the window shows, in the language shown.
TEST_F(MainWindow, AccessibleNamesFollowTheLanguage) {
    const QString path = QString::fromStdString(testsupport::SourceDir()) + "/lang/chs.lng";
    CConverterApp app;
    app.Lang().SetFile(path);
    app.StoreLanguage(path);
    CImageListDialog window(&app);
    const struct {
        const char* name;
        const char* spoken;
    } cases[] = {
        {"addImagesButton", "添加图片"},
        {"addFolderButton", "添加文件夹"},
        {"removeButton", "移除"},
        {"clearButton", "清空"},
        {"processButton", "处理"},
        {"helpButton", "帮助"},
        {"resolutionEdit", "分辨率"},
        {"sizeEdit", "文件大小"},
        {"dateEdit", "日期"},
        {"typeText", "图像类型"},
        {"imageList", "图片列表"},
        {"preview", "预览"},
    };
    for (const auto& c : cases) {
        auto* w = window.findChild<QWidget*>(c.name);
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_EQ(w->accessibleName(), QString::fromUtf8(c.spoken)) << c.name;
    }
    // Switching to English renames them at once.
    const QString english = QString::fromStdString(testsupport::SourceDir()) + "/lang/eng.lng";
    app.Lang().SetFile(english);
    window.ApplyLanguage();
    EXPECT_EQ(window.findChild<QWidget*>("addImagesButton")->accessibleName(), "Add Images");
    EXPECT_EQ(window.findChild<QWidget*>("sizeEdit")->accessibleName(), "File Size");
}

TEST(SpokenName, DropsAcceleratorsDotsAndColons) {
    const struct {
        const char* text;
        const char* spoken;
    } cases[] = {
        {"&Add Images...", "Add Images"},
        {"添加图片(&A)...", "添加图片"},
        {"Resolution:", "Resolution"},
        {"分辨率:", "分辨率"},
        {"文件大小：", "文件大小"},
        {"Save && Close", "Save & Close"},
        {"Plain", "Plain"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpokenName(QString::fromUtf8(c.text)), QString::fromUtf8(c.spoken)) << c.text;
}

} // namespace
