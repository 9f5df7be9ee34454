// SPDX-License-Identifier: GPL-3.0-or-later
// Shared set-up of the file-manager integration tests: a private home for the whole run,
// writing the program's settings with QSettings (as the program does), and the library
// loaded with dlopen (as a host loads it).
#pragma once

#include "shellext/tobrelapi.h"

#include <map>
#include <string>

namespace shellexttest {

/// The run's private folders: HOME, XDG_CONFIG_HOME and XDG_DATA_HOME point at them.
std::string HomeDir();
std::string ConfigDir();
std::string DataDir();

/// Replaces the settings file with one holding these top-level values.
void WriteSettings(const std::map<std::string, std::string>& values);
/// Removes one top-level value, as uninstalling the menu item does.
void RemoveSetting(const std::string& name);
void RemoveSettingsFile();

/// The library as loaded from the build's bin folder, and its exports.
struct Library {
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
    DllRegisterServerFn registerServer = nullptr;
    DllUnregisterServerFn unregisterServer = nullptr;
};
const Library& Tobrel();

/// A new handler object through the factory, or null.
tobrel::IShellExtInit* NewHandler();

/// Writes a text file, creating its folders.
void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);

} // namespace shellexttest
