// SPDX-License-Identifier: GPL-3.0-or-later
// The program icon.
#include "widgets/appicon.h"

// Registers the compiled-in resources once, on the first call, then gathers five PNG sizes into a
// single icon.
static void InitLumenResources() { Q_INIT_RESOURCE(lumenstack); }

QIcon AppIcon() {
    static bool loaded = (InitLumenResources(), true);
    (void)loaded;
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128}) icon.addFile(QString(":/icons/lumenstack-%1.png").arg(size));
    return icon;
}
