// Resampling: not written yet.
#include "imaging/image.h"

namespace imaging {
bool Image::Resample(int, int, int) { return Fail("resample not implemented yet"); }
bool Image::Expand(int, int, Rgba) { return Fail("expand not implemented yet"); }
} // namespace imaging
