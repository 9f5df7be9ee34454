// SPDX-License-Identifier: GPL-3.0-or-later
// What fuzz_codec and fuzz_detect do with one input, apart from libFuzzer, so the test suite
// replays the kept inputs through exactly the calls the fuzz runs made.
#pragma once

#include "imaging/codec.h"
#include "imaging/limits.h"

#include <string>
#include <string_view>

namespace fuzzentry {

/// Lowers `limits` to what the fuzz runs use: single inputs small enough that the fuzzer
/// explores instead of allocating.
void LowerToFuzzLimits(imaging::Limits& limits);

/// A row's name in lower case: the fuzz target's and the kept inputs' folder name.
std::string LowerName(const imaging::Codec& codec);

/// The format table's row of that lower-case name, or null.
const imaging::Codec* CodecNamed(std::string_view lowerName);

/// What is wrong with an image a decoder returned as a success, or empty when it is sound: a
/// size of at least one pixel and a known depth; with pixels (not `headerOnly`), buffers of
/// exactly width x height samples of that depth, an alpha plane of none or one byte a pixel,
/// no more palette entries than the depth allows and no pixel index beyond them, and a frame
/// index inside the frame count (frame 0 when the decoder counts none).
std::string ImageProblem(const imaging::Image& image, bool headerOnly);

/// Calls the row's own sniffer and decoder, as fuzz_codec does: header-only, fully, a later
/// frame at a reduced scale, and the first frame at 1/8, with no content detection in between. Returns what went wrong
/// (a failure without a message, or a success with a broken image), empty when the input was
/// handled soundly.
std::string DecodeWithCodec(const imaging::Codec& codec, imaging::ByteSpan bytes);

/// Decodes through content detection, as fuzz_detect does. Returns what went wrong, or empty.
std::string DecodeWithDetection(imaging::ByteSpan bytes);

} // namespace fuzzentry
