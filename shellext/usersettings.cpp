// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the program's settings and language files from the file-manager library.
#include "shellext/usersettings.h"

#include "shellext/inifile.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace usersettings {

namespace {

// Language texts are cut like the program's own lookups.
constexpr size_t kMaxLangText = 254;

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

} // namespace

std::string SettingsFilePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = (xdg && xdg[0] == '/') ? xdg : HomeFolder() + "/.config";
    return base + "/Vellorin/Lumenstack.ini";
}

bool SettingsExist() {
    struct stat info {};
    return stat(SettingsFilePath().c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> ReadRootString(const std::string& name) {
    IniFile ini;
    if (!ini.Load(SettingsFilePath())) return std::nullopt;
    // QSettings is case-sensitive on this platform. It writes top-level values under
    // [General]; values above the first section (a file edited by hand) are top-level too.
    std::optional<std::string> raw = ini.Raw("General", name, false);
    if (!raw) raw = ini.Raw("", name, false);
    if (!raw) return std::nullopt;
    return SettingsString(*raw);
}

std::string LangTextFor(const std::string& languagePath, const std::string& section, const std::string& key) {
    if (languagePath.empty() || languagePath.size() > PATH_MAX - 1) return {};
    IniFile lang;
    if (!lang.Load(languagePath)) return {};
    std::optional<std::string> raw = lang.Raw(section, key, true);
    if (!raw) return {};
    return CutUtf16Units(ProfileString(*raw), kMaxLangText);
}

std::string MenuTextFor(const std::string& languagePath) {
    if (languagePath.empty()) return kDefaultMenuText;
    return LangTextFor(languagePath, "9000", "9003");
}

std::string MenuText() { return MenuTextFor(ReadRootString("Language").value_or("")); }

} // namespace usersettings
