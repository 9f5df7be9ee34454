// SPDX-License-Identifier: GPL-3.0-or-later
// The bodies of fuzz_codec and fuzz_detect (see codecentry.h).
#include "codecentry.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace fuzzentry {

// Runs one input through a single decoder or through content detection and turns a broken promise
// into a text; an empty string means nothing was wrong. DecodeWithCodec calls a row's sniffer and
// decoder directly, DecodeWithDetection lets the image find the format, and both pass a successful
// result to ImageProblem. The limits must be lowered before the first decode to apply to it.
// Nothing here aborts: the caller decides what a problem text leads to.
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

// Only the table's side is lowered: "bmp" finds a row named "BMP", but "BMP" as the argument finds
// none.
const imaging::Codec* CodecNamed(std::string_view lowerName) {
    for (const imaging::Codec* codec : imaging::FormatRows())
        if (LowerName(*codec) == lowerName) return codec;
    return nullptr;
}

std::string ImageProblem(const imaging::Image& image, bool headerOnly) {
    const int w = image.Width(), h = image.Height(), bpp = image.Bpp();
    if (w <= 0 || h <= 0) return "a success without a size (" + std::to_string(w) + " x " + std::to_string(h) + ")";
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return "a success of depth " + std::to_string(bpp);
    if (headerOnly) return {};
    const size_t pixels = size_t(w) * size_t(h);
    // Depths up to 8 take a whole byte a pixel, not packed bits: 10 x 10 needs 100 bytes at depth
    // 1 and 300 at depth 24.
    if (image.Pixels().size() != pixels * (bpp == 24 ? 3 : 1))
        return "pixel buffer of " + std::to_string(image.Pixels().size()) + " bytes for " + std::to_string(w) + " x " +
               std::to_string(h) + " x " + std::to_string(bpp);
    if (image.HasAlpha() && image.Alpha().size() != pixels)
        return "alpha plane of " + std::to_string(image.Alpha().size()) + " bytes for " + std::to_string(pixels) + " pixels";
    if (bpp <= 8) {
        // The depth sets the bound for both checks, not the palette's own length: depth 4 gives
        // 16, so index 15 passes and 16 is reported.
        const size_t entries = size_t(1) << bpp;
        if (image.Palette().empty() || image.Palette().size() > entries)
            return std::to_string(image.Palette().size()) + " palette entries at depth " + std::to_string(bpp);
        for (uint8_t index : image.Pixels())
            if (index >= entries) return "pixel index " + std::to_string(index) + " at depth " + std::to_string(bpp);
    }
    // A count of 0 is a decoder that does not count frames: the one frame it gives is frame 0.
    if (image.FrameCount() < 0 || image.FrameIndex() < 0 || image.FrameIndex() >= std::max(image.FrameCount(), 1))
        return "frame " + std::to_string(image.FrameIndex()) + " of " + std::to_string(image.FrameCount());
    return {};
}

std::string DecodeWithCodec(const imaging::Codec& codec, imaging::ByteSpan bytes) {
    // The answer is ignored on purpose: the decoder must also cope with bytes its sniffer turns
    // down.
    codec.sniff(bytes);
    static const char* const kPasses[] = {"header-only", "frame 0", "frame 1 at scale 4", "frame 0 at scale 8",
                                          "every frame and page"};
    for (int pass = 0; pass < 5; ++pass) {
        imaging::Image image;
        imaging::DecodeParams params;
        params.headerOnly = pass == 0;
        // A file with a single frame may refuse frame 1; that counts as handled as long as the
        // refusal has a message.
        params.frameIndex = pass == 2 ? 1 : 0;
        params.jpegScale = pass == 2 ? 4 : pass == 3 ? 8 : 0;
        params.allFrames = params.allPages = pass == 4;
        if (codec.decode(bytes, image, params)) {
            std::string problem = ImageProblem(image, params.headerOnly);
            // Each frame or page after the first is a whole picture too.
            for (size_t n = 0; n < image.MoreFrames().size() && problem.empty(); ++n) {
                const imaging::Image& frame = *image.MoreFrames()[n];
                problem = ImageProblem(frame, false);
                if (problem.empty() && !frame.MoreFrames().empty()) problem = "frames inside a frame";
                if (!problem.empty()) problem = "frame " + std::to_string(n + 1) + ": " + problem;
            }
            // MoreFrames() leaves out the first picture, so a count of 3 allows 2 more and a third
            // is reported as 4 pictures. A count of 0 is taken as 1 and allows none.
            if (problem.empty() && int(image.MoreFrames().size()) >= std::max(image.FrameCount(), 1))
                problem = std::to_string(image.MoreFrames().size() + 1) + " pictures of a file that counts " +
                          std::to_string(image.FrameCount());
            if (!problem.empty()) return std::string(kPasses[pass]) + ": " + problem;
            continue;
        }
        // every failure must explain itself
        if (image.LastError().empty()) return std::string(kPasses[pass]) + ": failed without a message";
    }
    return {};
}

std::string DecodeWithDetection(imaging::ByteSpan bytes) {
    imaging::Image image;
    // Refusing the input is a normal outcome here; only a refusal without a message is a problem.
    if (!image.Decode(bytes)) return image.LastError().empty() ? "detection failed without a message" : "";
    return ImageProblem(image, false);
}

} // namespace fuzzentry
