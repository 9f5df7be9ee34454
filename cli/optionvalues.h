// Readers of the command line's option values. Each returns nullopt for a malformed value.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

/// A whole decimal number within [low, high].
std::optional<long> ParseLong(const std::string& text, long low, long high);
/// "X,Y", each within +-1,000,000.
std::optional<std::pair<int, int>> ParsePair(const std::string& text);
/// tl, tr, bl, br to (horizontal, vertical) alignment codes.
std::optional<std::pair<int, int>> ParseAnchor(const std::string& text);
/// The words ParseAnchor takes.
std::vector<std::string> AnchorWords();
/// "K/N" with 1 <= K <= N <= 1,000,000, as (K, N).
std::optional<std::pair<int, int>> ParseShard(const std::string& text);
/// "RRGGBB" (optionally with a leading '#') to 0x00BBGGRR.
std::optional<int> ParseRrggbb(const std::string& text);
/// "invalid value 'V' for OPTION (expected WHAT)".
std::string BadValue(const std::string& option, const std::string& value, const std::string& expected);

/// A name as it may be shown on a terminal: control characters (C0, DEL and C1) appear as
/// "\xNN", so a file name cannot move the cursor, clear the line or disguise itself.
std::string Printable(const std::string& text);
