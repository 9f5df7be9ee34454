// PGX codec: not written yet.
#include "../codec.h"

namespace imaging {

namespace {
bool Sniff(ByteSpan) { return false; }
bool Decode(ByteSpan, Image& image, const DecodeParams&) { return image.Fail("PGX is not supported yet"); }
} // namespace

const Codec kPgxCodec = {13, "PGX", Magic::Strong, Sniff, Decode, nullptr};

} // namespace imaging
