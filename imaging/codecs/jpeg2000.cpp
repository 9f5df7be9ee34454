// JP2 codec: not written yet.
#include "../codec.h"

namespace imaging {

namespace {
bool Sniff(ByteSpan) { return false; }
bool Decode(ByteSpan, Image& image, const DecodeParams&) { return image.Fail("JP2 is not supported yet"); }
} // namespace

const Codec kJp2Codec = {11, "JP2", Magic::Strong, Sniff, Decode, nullptr};

} // namespace imaging

namespace imaging {
const Codec kJpcCodec = {12, "JPC", Magic::Strong, [](ByteSpan) { return false; },
                         [](ByteSpan, Image& image, const DecodeParams&) { return image.Fail("JPC is not supported yet"); },
                         nullptr};
}
