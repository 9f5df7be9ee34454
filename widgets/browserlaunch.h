// Opening a web page or a local HTML file in the user's browser, with a fallback to the
// desktop's default text/html handler when the desktop service cannot open it.
#pragma once

#include <QString>
#include <QStringList>

/// The part of a desktop entry's Exec line that starts the program: cut at the first field
/// code ("%u", "%U", "%f", "%F", or "%1"), at its opening quote when the code is quoted;
/// the whole line when it has none.
QString CutAtFieldCode(const QString& exec);

/// The program and arguments that open `url` with a browser whose Exec line is `exec`: the
/// cut command line, a blank, the url. Empty when the line names no program.
QStringList BrowserCommand(const QString& exec, const QString& url);

/// Opens `url`; returns whether something was started. Tries the desktop's URL handler, then
/// the default text/html application that xdg-mime names.
bool LaunchBrowser(const QString& url);
