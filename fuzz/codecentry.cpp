// The bodies of fuzz_codec and fuzz_detect (see codecentry.h).
#include "codecentry.h"

#include <cctype>

namespace fuzzentry {

void LowerToFuzzLimits(imaging::Limits& limits) {
    limits.maxPixels = 4'000'000;
    limits.maxSide = 20'000;
    limits.maxAllocation = 64u << 20;
    limits.maxFrames = 64;
}

std::string LowerName(const imaging::Codec& codec) {
    std::string name = codec.name;
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

const imaging::Codec* CodecNamed(std::string_view lowerName) {
    for (const imaging::Codec* codec : imaging::FormatRows())
        if (LowerName(*codec) == lowerName) return codec;
    return nullptr;
}

std::string DecodeWithCodec(const imaging::Codec& codec, imaging::ByteSpan bytes) {
    codec.sniff(bytes);
    static const char* const kPasses[] = {"header-only", "frame 0", "frame 1 at scale 4"};
    for (int pass = 0; pass < 3; ++pass) {
        imaging::Image image;
        imaging::DecodeParams params;
        params.headerOnly = pass == 0;
        params.frameIndex = pass == 2 ? 1 : 0;
        params.jpegScale = pass == 2 ? 4 : 0;
        if (codec.decode(bytes, image, params)) continue;
        // every failure must explain itself
        if (image.LastError().empty()) return std::string(kPasses[pass]) + ": failed without a message";
    }
    return {};
}

std::string DecodeWithDetection(imaging::ByteSpan bytes) {
    imaging::Image image;
    if (!image.Decode(bytes) && image.LastError().empty()) return "detection failed without a message";
    return {};
}

} // namespace fuzzentry
