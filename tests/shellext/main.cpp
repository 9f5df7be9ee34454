// SPDX-License-Identifier: GPL-3.0-or-later
// Entry point of the file-manager integration tests: moves HOME and the XDG folders into a
// temporary folder before anything (QSettings included) looks at them.
#include "shellexttest.h"

#include "support/testsupport.h"

#include <QSettings>
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace shellexttest {

namespace {
// Borrowed pointer to the TempDir on main's stack. It is null until main sets it and null again
// after the run, so HomeDir, ConfigDir and DataDir may be called from tests but not from static
// initialisers.
testsupport::TempDir* g_root = nullptr;

// IniFormat with UserScope puts the file at Vellorin/Lumenstack.ini below XDG_CONFIG_HOME.
// RemoveSettingsFile spells out the same path by hand, so the two must change together.
std::unique_ptr<QSettings> OpenSettings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Vellorin",
                                       "Lumenstack");
}
} // namespace

std::string HomeDir() { return g_root->File("home"); }
std::string ConfigDir() { return g_root->File("config"); }
std::string DataDir() { return g_root->File("data"); }

void WriteSettings(const std::map<std::string, std::string>& values) {
    // QSettings merges new values into the file it finds, so without this step keys written by an
    // earlier test would survive.
    RemoveSettingsFile();
    auto settings = OpenSettings();
    // A group value too, so the top-level values are not the only thing in the file.
    settings->setValue("Conversion Options/Format", 3);
    for (const auto& [name, value] : values)
        settings->setValue(QString::fromStdString(name), QString::fromStdString(value));
    // Puts the values on disk before returning, so that a handler created next can read them.
    settings->sync();
}

void RemoveSetting(const std::string& name) {
    auto settings = OpenSettings();
    settings->remove(QString::fromStdString(name));
    settings->sync();
}

void RemoveSettingsFile() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing, and a file that does not exist
    // is no error here.
    fs::remove(ConfigDir() + "/Vellorin/Lumenstack.ini", ec);
}

const Library& Tobrel() {
    // Loaded on the first call and kept for the rest of the process, so all tests share one copy
    // of the library and its object and lock counts.
    static Library library = [] {
        Library lib;
        // RTLD_NOW makes an unresolved function fail here rather than in the middle of a test.
        lib.handle = dlopen((testsupport::BinDir() + "/libTobrel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        // The function pointers stay null after a failed load, which is what NewHandler checks
        // for.
        if (!lib.handle) return lib;
        lib.getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(lib.handle, "DllGetClassObject"));
        lib.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(lib.handle, "DllCanUnloadNow"));
        lib.registerServer = reinterpret_cast<DllRegisterServerFn>(dlsym(lib.handle, "DllRegisterServer"));
        lib.unregisterServer =
            reinterpret_cast<DllUnregisterServerFn>(dlsym(lib.handle, "DllUnregisterServer"));
        return lib;
    }();
    return library;
}

tobrel::IShellExtInit* NewHandler() {
    const Library& lib = Tobrel();
    if (!lib.getClassObject) return nullptr;
    tobrel::IClassFactory* factory = nullptr;
    if (lib.getClassObject(tobrel::kClsidTobrelObj, tobrel::kIidClassFactory,
                           reinterpret_cast<void**>(&factory)) != S_OK)
        return nullptr;
    tobrel::IShellExtInit* handler = nullptr;
    factory->CreateInstance(nullptr, tobrel::kIidShellExtInit, reinterpret_cast<void**>(&handler));
    // The handler has its own reference, which passes to the caller. The factory must go now, or
    // it would keep canUnloadNow at S_FALSE.
    factory->Release();
    return handler;
}

void WriteText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the text is complete on disk
    // when the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace shellexttest

int main(int argc, char** argv) {
    testsupport::TempDir root;
    // Must come before the first use of HomeDir, ConfigDir or DataDir, which dereference this
    // pointer.
    shellexttest::g_root = &root;
    for (const char* sub : {"home", "config", "data"}) fs::create_directories(root.Path() / sub);
    setenv("HOME", shellexttest::HomeDir().c_str(), 1);
    setenv("XDG_CONFIG_HOME", shellexttest::ConfigDir().c_str(), 1);
    setenv("XDG_DATA_HOME", shellexttest::DataDir().c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    shellexttest::g_root = nullptr;
    return result;
}
