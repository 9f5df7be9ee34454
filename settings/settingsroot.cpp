// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user settings store of the program.
#include "settings/settingsroot.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace settingsroot {

std::unique_ptr<QSettings> Open() {
    // QSettings reads its file as it is made: a pipe or device put in the file's place would
    // block the program. Such a store is not read (the defaults apply) and what is written to
    // it is lost.
    const QFileInfo file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         "/Vellorin/Lumenstack.ini");
    if (file.exists() && !file.isFile()) return std::make_unique<QSettings>("/dev/null", QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Vellorin", "Lumenstack");
}

QString FilePath() { return Open()->fileName(); }

bool Exists() { return QFileInfo(FilePath()).isFile(); }

QString ReadRootString(const QString& name, const QString& fallback) {
    auto settings = Open();
    return settings->value(name, fallback).toString();
}

bool WriteRootString(const QString& name, const QString& value) {
    if (!Exists()) return false;
    auto settings = Open();
    settings->setValue(name, value);
    settings->sync();
    return settings->status() == QSettings::NoError;
}

bool RemoveRootValue(const QString& name) {
    if (!Exists()) return false;
    auto settings = Open();
    settings->remove(name);
    settings->sync();
    return settings->status() == QSettings::NoError;
}

} // namespace settingsroot
