// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/mainwnd/shellitem.h"

#include "settings/settingsroot.h"

#include <QCoreApplication>
#include <QString>

#include <dlfcn.h>

namespace {

/// Calls one registration export of the file-manager library beside the program (else where
/// it installs); the library is unloaded at once. Its result does not decide anything.
void CallShellLibrary(const char* exportName) {
    void* library = nullptr;
    for (const QString& dir : {QCoreApplication::applicationDirPath(), QStringLiteral(LUMEN_LIB_DIR)}) {
        library = dlopen((dir + "/libTobrel.so").toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (library) break;
    }
    if (!library) return;
    if (auto fn = reinterpret_cast<long (*)()>(dlsym(library, exportName))) fn();
    dlclose(library);
}

} // namespace

ShellItemChange ToggleShellItem() {
    auto settings = settingsroot::Open();
    if (!settings->contains("ExePath")) {
        CallShellLibrary("DllRegisterServer");
        settings->setValue("ExePath", QCoreApplication::applicationFilePath());
        settings->sync();
        return ShellItemChange::Installed;
    }
    CallShellLibrary("DllUnregisterServer");
    settings->remove("ExePath");
    settings->sync();
    return ShellItemChange::Removed;
}
