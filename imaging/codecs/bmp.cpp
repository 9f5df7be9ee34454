// BMP codec: not written yet.
#include "../codec.h"

namespace imaging {

namespace {
bool Sniff(ByteSpan) { return false; }
bool Decode(ByteSpan, Image& image, const DecodeParams&) { return image.Fail("BMP is not supported yet"); }
} // namespace

const Codec kBmpCodec = {1, "BMP", Magic::Strong, Sniff, Decode, nullptr};

} // namespace imaging
