// SPDX-License-Identifier: GPL-3.0-or-later
// What fuzz_exif does with one input, apart from libFuzzer, so the test suite replays the
// kept inputs through the same call.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fuzzentry {

/// Builds the EXIF payload of a new file from the bytes as a JPEG source. Returns what went
/// wrong (a refusal without a reason), empty when the input was handled soundly.
std::string ReplayExif(std::span<const uint8_t> bytes);

} // namespace fuzzentry
