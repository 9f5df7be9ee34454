// ICO codec: not written yet.
#include "../codec.h"

namespace imaging {

namespace {
bool Sniff(ByteSpan) { return false; }
bool Decode(ByteSpan, Image& image, const DecodeParams&) { return image.Fail("ICO is not supported yet"); }
} // namespace

const Codec kIcoCodec = {5, "ICO", Magic::Strong, Sniff, Decode, nullptr};

} // namespace imaging
