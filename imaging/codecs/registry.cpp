// The list of codecs in content-detection order: distinctive magic bytes first, the formats
// that can only be guessed at (PCX, WBMP, TGA) last.
#include "../codec.h"

#include <array>

namespace imaging {

namespace {
const std::array<const Codec*, 17> kAll = {
    &kPngCodec, &kJpegCodec, &kGifCodec, &kBmpCodec, &kTiffCodec, &kPsdCodec,
    &kJp2Codec, &kJpcCodec, &kWmfCodec, &kPcdCodec, &kRasCodec, &kPnmCodec,
    &kPgxCodec, &kIcoCodec, &kPcxCodec, &kWbmpCodec, &kTgaCodec,
};
} // namespace

std::span<const Codec* const> AllCodecs() { return kAll; }

const Codec* CodecForId(int id) {
    for (const Codec* c : kAll)
        if (c->id == id) return c;
    return nullptr;
}

} // namespace imaging
