// SPDX-License-Identifier: GPL-3.0-or-later
// Readers of the command line's option values. Each returns nullopt for a malformed value.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The readers the steps' options share (ParseLong, ParsePair, ParseAnchor, ParseRrggbb,
// BadValue) are the engine's.
#include "engine/step.h"

/// "K/N" with 1 <= K <= N <= 1,000,000, as (K, N).
std::optional<std::pair<int, int>> ParseShard(const std::string& text);

/// A name as it may be shown on a terminal: control characters (C0, DEL and C1) appear as
/// "\xNN", so a file name cannot move the cursor, clear the line or disguise itself.
std::string Printable(const std::string& text);
