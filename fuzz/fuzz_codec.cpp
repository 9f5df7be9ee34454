// libFuzzer target for one decoder of the imaging kit: the format table's row whose name (in
// lower case) the environment's LUMEN_FUZZ_FORMAT gives. With LUMEN_FUZZ_LIST set it prints
// every row's name and exits, so the scripts take the list of targets from the table.
// Each input is decoded in header-only mode and fully (first and a later frame).
#include "imaging/codec.h"
#include "imaging/limits.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const imaging::Codec* gCodec = nullptr;

std::string LowerName(const imaging::Codec& codec) {
    std::string name = codec.name;
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::getenv("LUMEN_FUZZ_LIST")) {
        for (const imaging::Codec* codec : imaging::FormatRows()) std::printf("%s\n", LowerName(*codec).c_str());
        std::exit(0);
    }
    const char* wanted = std::getenv("LUMEN_FUZZ_FORMAT");
    for (const imaging::Codec* codec : imaging::FormatRows())
        if (wanted && LowerName(*codec) == wanted) gCodec = codec;
    if (!gCodec) {
        std::fprintf(stderr, "fuzz_codec: set LUMEN_FUZZ_FORMAT to a format name (LUMEN_FUZZ_LIST=1 lists them)\n");
        std::exit(2);
    }
    // Keep single inputs small enough that the fuzzer explores instead of allocating.
    imaging::Limits& limits = imaging::CurrentLimits();
    limits.maxPixels = 4'000'000;
    limits.maxSide = 20'000;
    limits.maxAllocation = 64u << 20;
    limits.maxFrames = 64;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const imaging::Codec* codec = gCodec;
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
