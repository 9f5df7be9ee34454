// WMF codec: not written yet.
#include "../codec.h"

namespace imaging {

namespace {
bool Sniff(ByteSpan) { return false; }
bool Decode(ByteSpan, Image& image, const DecodeParams&) { return image.Fail("WMF is not supported yet"); }
} // namespace

const Codec kWmfCodec = {10, "WMF", Magic::Strong, Sniff, Decode, nullptr};

} // namespace imaging
