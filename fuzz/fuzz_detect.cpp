// libFuzzer target for content detection across every codec, as a file of unknown type is
// opened.
#include "imaging/image.h"
#include "imaging/limits.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    imaging::Limits& limits = imaging::CurrentLimits();
    limits.maxPixels = 4'000'000;
    limits.maxSide = 20'000;
    limits.maxAllocation = 64u << 20;
    limits.maxFrames = 64;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    imaging::Image image;
    if (!image.Decode({data, size}) && image.LastError().empty()) __builtin_trap();
    return 0;
}
