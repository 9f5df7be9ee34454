// SPDX-License-Identifier: GPL-3.0-or-later
// Dialogs wide enough for their title: a window manager cuts a title that does not fit its
// title bar ("JPEG Optio… umenstack"), and a small dialog's bar is short.
#pragma once

class QWidget;

/// Raises the window's minimum width so that its title, with the " — Lumenstack" the
/// platform adds, fits its title bar beside the window manager's icon and buttons.
void FitTitle(QWidget& window);
