// RAS codec: not written yet.
#include "../codec.h"

namespace imaging {

namespace {
bool Sniff(ByteSpan) { return false; }
bool Decode(ByteSpan, Image& image, const DecodeParams&) { return image.Fail("RAS is not supported yet"); }
} // namespace

const Codec kRasCodec = {15, "RAS", Magic::Strong, Sniff, Decode, nullptr};

} // namespace imaging
