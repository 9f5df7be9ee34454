// SPDX-License-Identifier: GPL-3.0-or-later
// The About box: program icon, name, version, copyright and licence.
#pragma once

#include <QDialog>

class CAboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDialog(QWidget* parent = nullptr);
};

/// The program's version as shown to the user: the project's, set by the build.
inline constexpr const char* kProgramVersion = LUMEN_VERSION;
/// The licence beside the copyright line, as built in (the language files translate it).
inline constexpr const char* kLicenceNotice =
    "Lumenstack is free software: you may share and change it under the GNU General Public License, "
    "version 3 or later. It comes without any warranty.";
