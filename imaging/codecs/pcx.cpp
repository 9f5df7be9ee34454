// PCX codec: not written yet.
#include "../codec.h"

namespace imaging {

namespace {
bool Sniff(ByteSpan) { return false; }
bool Decode(ByteSpan, Image& image, const DecodeParams&) { return image.Fail("PCX is not supported yet"); }
} // namespace

const Codec kPcxCodec = {8, "PCX", Magic::Weak, Sniff, Decode, nullptr};

} // namespace imaging
