// PSD codec: not written yet.
#include "../codec.h"

namespace imaging {

namespace {
bool Sniff(ByteSpan) { return false; }
bool Decode(ByteSpan, Image& image, const DecodeParams&) { return image.Fail("PSD is not supported yet"); }
} // namespace

const Codec kPsdCodec = {16, "PSD", Magic::Strong, Sniff, Decode, nullptr};

} // namespace imaging
