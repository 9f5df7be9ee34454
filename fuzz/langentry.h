// SPDX-License-Identifier: GPL-3.0-or-later
// What fuzz_lang does with one input, apart from libFuzzer, so the test suite replays the
// kept inputs through the same calls.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fuzzentry {

/// Looks up the texts the program asks a language file for. Returns what went wrong (a text
/// longer than the cut), empty when none did.
std::string ReplayLangFile(std::span<const uint8_t> bytes);

} // namespace fuzzentry
