// SPDX-License-Identifier: GPL-3.0-or-later
// What fuzz_handoff does with one input, apart from libFuzzer, so the test suite replays the
// kept hand-off blocks through the same calls.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fuzzentry {

/// Parses the block, writes its records again and reads them back, then sends the block the
/// whole way through a hand-off channel (setting the channel's environment variable). Returns
/// which property broke, empty when none did.
std::string ReplayHandoffBlock(std::span<const uint8_t> bytes);

} // namespace fuzzentry
