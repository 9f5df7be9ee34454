// The per-user settings store of the program.
#include "settings/settingsroot.h"

#include <QFileInfo>

namespace settingsroot {

std::unique_ptr<QSettings> Open() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Vellorin",
                                       "Lumenstack");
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
