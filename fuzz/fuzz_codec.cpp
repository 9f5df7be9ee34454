// libFuzzer target for one decoder of the imaging kit, chosen at build time by its format id.
// Each input is decoded in header-only mode and fully (first and a later frame).
#include "imaging/codec.h"
#include "imaging/limits.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Keep single inputs small enough that the fuzzer explores instead of allocating.
    imaging::Limits& limits = imaging::CurrentLimits();
    limits.maxPixels = 4'000'000;
    limits.maxSide = 20'000;
    limits.maxAllocation = 64u << 20;
    limits.maxFrames = 64;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const imaging::Codec* codec = imaging::CodecForId(LUMEN_FUZZ_FORMAT);
    if (!codec) return 0;
    imaging::ByteSpan bytes(data, size);
    codec->sniff(bytes);
    for (int pass = 0; pass < 3; ++pass) {
        imaging::Image image;
        imaging::DecodeParams params;
        params.headerOnly = pass == 0;
        params.frameIndex = pass == 2 ? 1 : 0;
        params.jpegScale = pass == 2 ? 4 : 0;
        if (!codec->decode(bytes, image, params)) {
            // every failure must explain itself
            if (image.LastError().empty()) __builtin_trap();
        }
    }
    return 0;
}
