// SPDX-License-Identifier: GPL-3.0-or-later
// A small folder-picking object for the windows that ask for a folder (the main window's Add
// folder, the output options page's Browse).
#pragma once

#include <QString>

class QWidget;

class CFolderBrowser {
public:
    explicit CFolderBrowser(QWidget* owner = nullptr) : owner_(owner) {}

    /// The start folder on entry (nothing is preselected when empty), the chosen folder after
    /// Browse() returned 1.
    QString folder;

    /// Whether the folder's sub-folders are to be taken too: the picker's check box, as the
    /// user left it last time.
    bool withSubfolders = false;

    /// Shows the folder picker. 1 with `folder` set to the choice; 2 when the user cancels.
    int Browse();
    /// The picker for a folder of pictures, with its check box for the sub-folders.
    int BrowsePictures();

private:
    QWidget* owner_;
};
