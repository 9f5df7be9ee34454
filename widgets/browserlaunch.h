// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a web page, a local HTML file, a picture or a folder with the desktop's programs:
// the desktop service (xdg-open) first; where it is missing, the openers the desktops ship
// (gio, kde-open, exo-open, ...), found on PATH; for a page, last, the default text/html
// handler. Each program is started with the address as one argument, never through a shell.
#pragma once

#include <QString>
#include <QList>
#include <QStringList>

/// The part of a desktop entry's Exec line that starts the program: cut at the first field
/// code ("%u", "%U", "%f", "%F", or "%1"), at its opening quote when the code is quoted;
/// the whole line when it has none.
QString CutAtFieldCode(const QString& exec);

/// The program and arguments that open `url` with a browser whose Exec line is `exec`: the
/// cut command line, a blank, the url. Empty when the line names no program.
QStringList BrowserCommand(const QString& exec, const QString& url);

/// The openers tried after the desktop service, for a desktop named as XDG_CURRENT_DESKTOP
/// names it ("KDE", "XFCE", "GNOME", colon-separated lists too): that desktop's own opener
/// first, then the others. Each entry is a program and the arguments before the address.
QList<QStringList> DesktopOpeners(const QString& desktop);

/// Tries the openers of DesktopOpeners(XDG_CURRENT_DESKTOP) found on PATH, in order, until one
/// takes `url`: one that exits with a failure is followed by the next; one still running after
/// a few seconds counts as having opened it. False when none is installed or all failed.
bool OpenWithOpeners(const QString& url);

/// Opens `url`; returns whether something was started. Tries the desktop's URL handler, then
/// OpenWithOpeners, then, for a page, the default text/html application that xdg-mime names.
bool LaunchBrowser(const QString& url);
