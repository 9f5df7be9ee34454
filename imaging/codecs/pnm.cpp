// PNM codec: not written yet.
#include "../codec.h"

namespace imaging {

namespace {
bool Sniff(ByteSpan) { return false; }
bool Decode(ByteSpan, Image& image, const DecodeParams&) { return image.Fail("PNM is not supported yet"); }
} // namespace

const Codec kPnmCodec = {14, "PNM", Magic::Strong, Sniff, Decode, nullptr};

} // namespace imaging
