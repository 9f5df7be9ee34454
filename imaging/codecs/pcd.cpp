// PCD codec: not written yet.
#include "../codec.h"

namespace imaging {

namespace {
bool Sniff(ByteSpan) { return false; }
bool Decode(ByteSpan, Image& image, const DecodeParams&) { return image.Fail("PCD is not supported yet"); }
} // namespace

const Codec kPcdCodec = {17, "PCD", Magic::Strong, Sniff, Decode, nullptr};

} // namespace imaging
