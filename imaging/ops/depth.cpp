// Depth changes and the octree quantiser: not written yet.
#include "imaging/image.h"

namespace imaging {
bool Image::IncreaseBpp24() { return Fail("not implemented yet"); }
bool Image::DecreaseBpp8(const std::vector<Rgba>&) { return Fail("not implemented yet"); }
bool OctreeQuantize(const Image&, int, int, std::vector<Rgba>&) { return false; }
} // namespace imaging
