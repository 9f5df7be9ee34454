// Folder picker.
#include "mainwnd/folderbrowser.h"

#include "mainwnd/dialogprovider.h"

int CFolderBrowser::Browse() {
    const QString chosen = Dialogs().PickFolder(owner_, folder);
    // Cancelled: folder keeps its earlier path and the caller gets 2.
    if (chosen.isEmpty()) return 2;
    folder = chosen;
    return 1;
}
