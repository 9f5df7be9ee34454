// Rotation: not written yet.
#include "imaging/image.h"

namespace imaging {
bool Image::Rotate(double, Rgba, bool) { return Fail("rotate not implemented yet"); }
} // namespace imaging
