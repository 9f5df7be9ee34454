#include "limits.h"

namespace imaging {

Limits& CurrentLimits() {
    static Limits limits;
    return limits;
}

std::string CheckImageSize(int64_t width, int64_t height, int64_t bytesPerPixel) {
    const Limits& l = CurrentLimits();
    if (width <= 0 || height <= 0) return "invalid image size";
    if (width > l.maxSide || height > l.maxSide) return "image too large: side above the limit";
    if (width * height > l.maxPixels) return "image too large: more pixels than the limit";
    // width and height are at most 1e6 here, so the products below cannot overflow.
    if (bytesPerPixel > 0 && uint64_t(width) * uint64_t(height) * uint64_t(bytesPerPixel) >
                                 uint64_t(l.maxPixels) * 4)
        return "image too large: pixel buffer above the limit";
    return {};
}

std::string CheckAllocation(uint64_t bytes) {
    if (bytes > CurrentLimits().maxAllocation) return "allocation above the memory limit";
    return {};
}

} // namespace imaging
