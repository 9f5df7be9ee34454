// SPDX-License-Identifier: GPL-3.0-or-later
// Test runner of the GUI tests: a QApplication on the offscreen platform, with the settings
// store in a temporary home so the real user's settings are never touched.
#include "gui/guitest.h"

#include "settings/settingsroot.h"
#include "settings/store.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace guitest {

Recipe FromStore(Recipe recipe) {
    auto store = settingsroot::Open();
    LoadStoredRecipe(*store, recipe);
    return recipe;
}

void ResetSettings() {
    QFile::remove(settingsroot::FilePath());
}

void CreateSettings() {
    auto settings = settingsroot::Open();
    settings->setValue("Conversion Options/Format", 1);
    settings->sync();
}

void WriteText(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    f.write(text.toUtf8());
}

} // namespace guitest

int main(int argc, char** argv) {
    // Before anything of Qt reads the environment.
    std::string home = "/tmp/lumen-gui-tests-XXXXXX";
    if (!mkdtemp(home.data())) return 2;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    QDir(QString::fromStdString(home)).removeRecursively();
    return result;
}
