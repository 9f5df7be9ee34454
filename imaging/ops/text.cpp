// Text drawing: not written yet.
#include "imaging/image.h"

namespace imaging {
bool Image::DrawTextBlock(const std::string&, int, int, const FontSpec&, Rgba, TextAlign) { return Fail("text not implemented yet"); }
bool Image::MeasureText(const std::string&, const FontSpec&, TextExtent&) { return false; }
} // namespace imaging
