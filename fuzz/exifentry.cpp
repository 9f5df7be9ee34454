// SPDX-License-Identifier: GPL-3.0-or-later
// The body of fuzz_exif (see exifentry.h).
#include "exifentry.h"

#include "engine/exifcarry.h"

#include <vector>

namespace fuzzentry {

std::string ReplayExif(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> payload;
    std::string error;
    // both settings of "upright", chosen by the input so the fuzzer reaches each
    if (!BuildExifPayload(bytes, 72, 72, bytes.size() % 2 == 0, payload, error) && error.empty())
        return "refused without a reason";
    return {};
}

} // namespace fuzzentry
