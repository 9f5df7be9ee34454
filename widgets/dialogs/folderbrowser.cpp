// Folder picker.
#include "widgets/dialogs/folderbrowser.h"

#include "widgets/mainwnd/dialogprovider.h"

int CFolderBrowser::Browse() {
    const QString chosen = Dialogs().PickFolder(owner_, folder, DialogPlace::Images);
    if (chosen.isEmpty()) return 2;
    folder = chosen;
    return 1;
}
