// JPEG codec: not written yet.
#include "../codec.h"

namespace imaging {

namespace {
bool Sniff(ByteSpan) { return false; }
bool Decode(ByteSpan, Image& image, const DecodeParams&) { return image.Fail("JPEG is not supported yet"); }
} // namespace

const Codec kJpegCodec = {3, "JPEG", Magic::Strong, Sniff, Decode, nullptr};

} // namespace imaging
