// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program's start: the language, then either the file manager's hand-off wizard
// or the main window.
#pragma once

#include "app/converterapp.h"

#include <QStringList>

class CProgram {
public:
    /// `args` is the whole command line, the program's name first.
    explicit CProgram(QStringList args);
    virtual ~CProgram() = default;
    CProgram(const CProgram&) = delete;
    CProgram& operator=(const CProgram&) = delete;

    /// Start-up and the one modal window; returns the process exit code.
    int Run();

    /// True when an argument is exactly "/c": the file manager hand-off.
    static bool IsHandOff(const QStringList& args);
    /// The arguments after the program's name that name existing files or folders.
    QStringList StartPaths() const;

    CConverterApp& App() { return app_; }

protected:
    /// The file manager hand-off. Runs instead of the main window when IsHandOff() holds;
    /// returns the exit code.
    virtual int RunHandOff();
    /// Creates and runs the main window modally; returns the exit code.
    virtual int RunMainWindow();

private:
    QStringList args_;
    CConverterApp app_;
};
