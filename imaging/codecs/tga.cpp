// TGA codec: not written yet.
#include "../codec.h"

namespace imaging {

namespace {
bool Sniff(ByteSpan) { return false; }
bool Decode(ByteSpan, Image& image, const DecodeParams&) { return image.Fail("TGA is not supported yet"); }
} // namespace

const Codec kTgaCodec = {7, "TGA", Magic::Weak, Sniff, Decode, nullptr};

} // namespace imaging
