// Blending: not written yet.
#include "imaging/image.h"

namespace imaging {
void Image::Blend(const Image&, int, int, int) {}
} // namespace imaging
