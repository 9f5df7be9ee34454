// TIFF codec: not written yet.
#include "../codec.h"

namespace imaging {

namespace {
bool Sniff(ByteSpan) { return false; }
bool Decode(ByteSpan, Image& image, const DecodeParams&) { return image.Fail("TIFF is not supported yet"); }
} // namespace

const Codec kTiffCodec = {6, "TIFF", Magic::Strong, Sniff, Decode, nullptr};

} // namespace imaging
