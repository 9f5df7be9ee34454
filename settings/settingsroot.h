// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user settings store of the program: one INI file under $XDG_CONFIG_HOME/Vellorin/.
// Qt Core only.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

namespace settingsroot {

/// The settings root: company "Vellorin", profile "Lumenstack", INI format, current user.
/// The caller owns the object; it writes back when destroyed.
std::unique_ptr<QSettings> Open();

/// Full path of the settings file (it need not exist).
QString FilePath();

/// True when the settings file exists. Values of the root ("Language", "ExePath") are only
/// written into an existing file: a first start, before any page stored a setting, leaves
/// no file behind.
bool Exists();

/// Reads a top-level string value; `fallback` when it is missing.
QString ReadRootString(const QString& name, const QString& fallback = {});

/// Writes a top-level string value when the settings file exists. Returns whether it wrote.
bool WriteRootString(const QString& name, const QString& value);

/// Deletes a top-level value when the settings file exists. Returns whether it could.
bool RemoveRootValue(const QString& name);

} // namespace settingsroot
