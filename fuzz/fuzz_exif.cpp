// libFuzzer target for the EXIF carry-over: the APP1 segment of a JPEG source is parsed and
// rebuilt for the new file.
#include "engine/exifcarry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> payload;
    std::string error;
    if (!BuildExifPayload({data, size}, 72, 72, size % 2 == 0, payload, error) && error.empty()) __builtin_trap();
    return 0;
}
