// PNG codec: not written yet.
#include "../codec.h"

namespace imaging {

namespace {
bool Sniff(ByteSpan) { return false; }
bool Decode(ByteSpan, Image& image, const DecodeParams&) { return image.Fail("PNG is not supported yet"); }
} // namespace

const Codec kPngCodec = {4, "PNG", Magic::Strong, Sniff, Decode, nullptr};

} // namespace imaging
