// SPDX-License-Identifier: GPL-3.0-or-later
// A small INI reader without Qt, for the two kinds of INI file the file-manager library reads:
// the settings file that QSettings writes, and the language files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class IniFile {
public:
    /// Reads and splits the file (UTF-8, at most `maxBytes` of it). False when it cannot be
    /// read; the object is then empty.
    bool Load(const std::string& path, size_t maxBytes = 4 * 1024 * 1024);
    /// Splits text already in memory.
    void Parse(std::string_view text);

    /// The raw text after "=" (blanks around it removed) of the first `key` in the first
    /// matching `[section]`. Names compare exactly, or ignoring ASCII case.
    std::optional<std::string> Raw(std::string_view section, std::string_view key,
                                   bool ignoreCase) const;

private:
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
    };
    std::vector<Entry> entries_;
};

/// A value as the profile-string functions give it: one pair of matching surrounding quotes
/// (" or ') removed.
std::string ProfileString(std::string_view raw);

/// A string value as QSettings (INI format) wrote it: quotes, backslash escapes (\n, \t,
/// \xHH, \OOO, ...) and the "@@" prefix undone. Empty optional when the value is no single
/// string: a list (an unquoted comma) or another type ("@Variant(...)", "@Invalid()").
std::optional<std::string> SettingsString(std::string_view raw);

/// Cuts `text` (UTF-8) to at most `units` UTF-16 code units, never inside a character.
std::string CutUtf16Units(std::string_view text, size_t units);
