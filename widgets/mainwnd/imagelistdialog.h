// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: the list of image files a batch works on, the details and preview of the
// selected file, and the Process and Help menus.
#pragma once

#include "engine/steps/watermarksettings.h"
#include "widgets/mainwnd/imagefilelist.h"

#include <QDialog>
#include <QTimer>

class CConverterApp;
class CPreviewWnd;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

/// Command numbers of the menus, kept as the QAction data.
enum MainCommand : int {
    kCmdBatchResize = 32771,
    kCmdBatchConvert = 32772,
    kCmdBatchWatermark = 32773,
    kCmdBatchRotate = 32774,
    kCmdOnlineHelp = 32775,
    kCmdInstallShellItem = 32777,
    kCmdAbout = 32778,
    kCmdBatchRecipe = 32779,
    kCmdLanguageFirst = 50000, ///< language k is kCmdLanguageFirst + k
    kCmdLanguageEnd = 51000,
};

class CImageListDialog : public QDialog {
    Q_OBJECT
public:
    /// `app` gives the language state; it must outlive the window.
    explicit CImageListDialog(CConverterApp* app, QWidget* parent = nullptr);
    ~CImageListDialog() override;

    /// Appends one file unless the list already holds the same file. The row appears at once;
    /// its resolution, size, date and icon are read on a worker thread and filled in later.
    /// Returns whether a row was added.
    bool AddFile(const QString& path);
    /// Adds the files of a folder, one level deep, whose extension names a known format.
    /// Returns the number of rows added.
    int AddFolder(const QString& folder);
    /// A folder goes through AddFolder, anything else through AddFile.
    void AddPath(const QString& path);
    /// Full paths of all rows in row order (what a batch command copies into its job).
    QStringList Paths() const;
    /// The place in Paths() of the picture whose details are shown (the first: 0).
    int ShownIndex() const;

    /// Sets this window's texts from the language file, when one is loaded.
    void ApplyLanguage();

    /// Runs a menu command by its number (the menus' actions call this).
    void OnCommand(int command);

    // ---- command handlers ----
    void OnAddImages();
    void OnAddFolder();
    void OnRemove();
    void OnClear();
    /// Batch commands; the wizards are attached here.
    virtual void OnBatchResize();
    virtual void OnBatchConvert();
    virtual void OnBatchWatermark();
    virtual void OnBatchRotate();
    virtual void OnBatchRecipe();
    /// Installs or uninstalls the file manager's context-menu item.
    virtual void OnInstallShellItem();
    void OnOnlineHelp();
    void OnAbout();

    /// Fills the Process and Help menus for the current language (done on every opening).
    void PrepareProcessMenu();
    void PrepareHelpMenu();
    QMenu* ProcessMenu() const { return processMenu_; }
    QMenu* HelpMenu() const { return helpMenu_; }
    QMenu* LanguageMenu() const { return languageMenu_; }
    /// The list's right-click menu, filled for the rows selected now.
    QMenu* PrepareListMenu();
    QMenu* ListMenu() const { return listMenu_; }

    /// Opens a file (or folder) with the desktop's program for it; when none can, shows its
    /// path to copy.
    void OpenWithDesktop(const QString& path);
    /// Opens the first selected row's file.
    void OnOpenSelected();
    /// Opens the folder of the first selected row's file.
    void OnOpenSelectedFolder();
    /// The line under the list: how many files are listed and selected.
    QString CountText() const;

    QTreeWidget* List() const { return list_; }
    CPreviewWnd* Preview() const { return preview_; }
    /// Rows whose details are still being read.
    int PendingDetails() const;

    /// Delay between the last selection change and the details update.
    static constexpr int kDetailsDelayMs = 500;

signals:
    /// The details panel was updated for this file (after the selection settled).
    void detailsShown(const QString& path);
    /// Every row's details have been read.
    void allDetailsRead();

protected:
    /// Escape does nothing here: it must not end the program with the list.
    void keyPressEvent(QKeyEvent* event) override;
    /// The first showing keeps the window, with its preview, on the screen.
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    /// Delete in the list removes the selected rows, as the Remove button does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void BuildMenus();
    void BuildShortcuts();
    void ShowSelectedDetails();
    void ShowDetailsOf(QTreeWidgetItem* item);
    /// Empties the details panel and the preview (the row they showed has gone).
    void ClearDetails();
    void UpdateCount();
    /// Pops `menu` under `button`; opened from the keyboard, its first item is highlighted.
    void PopUnder(QMenu* menu, QPushButton* button);
    /// Reads the files of the list again where they changed (after a batch, say).
    void RefreshChangedFiles();
    /// Sizes the window to fit the screen it opens on.
    void FitToScreen();
    /// True when the list has files; otherwise tells the user to add some first.
    bool ListHasFiles();

    CConverterApp* app_;
    QTreeWidget* list_ = nullptr;
    CImageFileList* files_ = nullptr;
    QLabel* emptyHint_ = nullptr;
    CPreviewWnd* preview_ = nullptr;
    QLineEdit* resolutionEdit_ = nullptr;
    QLineEdit* sizeEdit_ = nullptr;
    QLineEdit* dateEdit_ = nullptr;
    QLabel* typeIcon_ = nullptr;
    QLabel* typeText_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QMenu* listMenu_ = nullptr;
    QPushButton* keyOpened_ = nullptr; // the menu button last pressed from the keyboard
    bool fitted_ = false;
    QPushButton* processButton_ = nullptr;
    QPushButton* helpButton_ = nullptr;
    QMenu* processMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QMenu* languageMenu_ = nullptr;
    QTimer detailsTimer_;
    QTreeWidgetItem* shownItem_ = nullptr; // row whose details the panel shows

    /// The watermark the user designs, kept from one watermark wizard to the next.
    WatermarkSettings watermark_;
};
