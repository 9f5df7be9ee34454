// SPDX-License-Identifier: GPL-3.0-or-later
// Folder picker.
#include "widgets/dialogs/folderbrowser.h"

#include "settings/settingsroot.h"
#include "widgets/mainwnd/dialogprovider.h"

#include <QSettings>

// Asks for a folder through Dialogs() and returns 1 for a choice or 2 for an empty answer.
// `folder` changes only on 1, and BrowsePictures() saves the sub-folder choice only then, so a
// cancel leaves the stored setting alone.
int CFolderBrowser::BrowsePictures() {
    auto store = settingsroot::Open();
    withSubfolders = store->value("Dialogs/Include Subfolders", false).toBool();
    const QString chosen = Dialogs().PickPictureFolder(owner_, folder, withSubfolders);
    if (chosen.isEmpty()) return 2;
    store->setValue("Dialogs/Include Subfolders", withSubfolders);
    folder = chosen;
    return 1;
}

int CFolderBrowser::Browse() {
    const QString chosen = Dialogs().PickFolder(owner_, folder, DialogPlace::Images);
    if (chosen.isEmpty()) return 2;
    folder = chosen;
    return 1;
}
