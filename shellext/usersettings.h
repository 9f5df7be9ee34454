// SPDX-License-Identifier: GPL-3.0-or-later
// What the file-manager library reads from the program's per-user settings, without Qt: the
// INI file that QSettings keeps under $XDG_CONFIG_HOME/Vellorin/, and the language file that
// its "Language" value names.
#pragma once

#include <optional>
#include <string>

namespace usersettings {

/// $XDG_CONFIG_HOME/Vellorin/Lumenstack.ini, or ~/.config/Vellorin/Lumenstack.ini when
/// XDG_CONFIG_HOME is unset, empty or relative (as Qt decides).
std::string SettingsFilePath();

/// A top-level string value (QSettings keeps those in [General]). Empty optional when the
/// settings file cannot be read, the value is missing or it is not a string.
std::optional<std::string> ReadRootString(const std::string& name);

/// True when the settings file exists (the settings root "can be opened").
bool SettingsExist();

/// The built-in caption of the menu item, used when no language is chosen.
inline constexpr const char* kDefaultMenuText = "Resize Image...";

/// A text of the language file `languagePath`, looked up as the program looks it up (names
/// without regard to case, one pair of quotes removed, cut to 254 characters); empty when
/// the file or the key is missing.
std::string LangTextFor(const std::string& languagePath, const std::string& section, const std::string& key);

/// The caption of the menu item for the language file `languagePath`: key "9003" of
/// section "9000" (see LangTextFor). With an empty `languagePath`, the built-in caption.
std::string MenuTextFor(const std::string& languagePath);

/// MenuTextFor the stored "Language" value.
std::string MenuText();

} // namespace usersettings
