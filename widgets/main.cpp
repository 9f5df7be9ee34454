// SPDX-License-Identifier: GPL-3.0-or-later
// lumenstack: the desktop program.
#include "widgets/infooptions.h"
#include "widgets/program.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

int main(int argc, char* argv[]) {
    // --help and --version answer on the terminal, with or without a display.
    if (const int status = AnswerInfoOption(argc, argv); status >= 0) return status;
    QApplication application(argc, argv);
    QApplication::setApplicationName("Lumenstack");
    QApplication::setApplicationDisplayName("Lumenstack");
    // The desktop entry is named after the program's AppStream id; Wayland matches windows to it
    // by this name.
    QGuiApplication::setDesktopFileName("io.github.lumenstack.Lumenstack");
    // Without a desktop session no icon theme is named; the file type icons then come from
    // the Adwaita theme when it is installed.
    if ((QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) &&
        QDir("/usr/share/icons/Adwaita").exists())
        QIcon::setThemeName("Adwaita");
    CProgram program(QApplication::arguments());
    return program.Run();
}
