// WBMP codec: not written yet.
#include "../codec.h"

namespace imaging {

namespace {
bool Sniff(ByteSpan) { return false; }
bool Decode(ByteSpan, Image& image, const DecodeParams&) { return image.Fail("WBMP is not supported yet"); }
} // namespace

const Codec kWbmpCodec = {9, "WBMP", Magic::Weak, Sniff, Decode, nullptr};

} // namespace imaging
