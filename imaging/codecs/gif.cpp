// GIF codec: not written yet.
#include "../codec.h"

namespace imaging {

namespace {
bool Sniff(ByteSpan) { return false; }
bool Decode(ByteSpan, Image& image, const DecodeParams&) { return image.Fail("GIF is not supported yet"); }
} // namespace

const Codec kGifCodec = {2, "GIF", Magic::Strong, Sniff, Decode, nullptr};

} // namespace imaging
