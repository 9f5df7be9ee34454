// SPDX-License-Identifier: GPL-3.0-or-later
#include "rgbrows.h"

#include <cstring>

namespace imaging {

// Hands back a pointer into either the image's own pixels or `buffer`, so both must outlive it and
// stay unchanged while the rows are read.
const uint8_t* PackRgbRows(const Image& image, std::vector<uint8_t>& buffer, size_t& stride) {
    const bool alpha = image.HasAlpha();
    if (image.Bpp() == 24 && !alpha) {
        stride = image.Stride();
        return image.Pixels().data();
    }
    const int channels = alpha ? 4 : 3;
    // Expanded rows carry no padding: 5 pixels with alpha take 20 bytes.
    stride = size_t(image.Width()) * size_t(channels);
    buffer.resize(stride * size_t(image.Height()));
    const auto& palette = image.Palette();
    for (int y = 0; y < image.Height(); ++y) {
        const uint8_t* src = image.Row(y);
        uint8_t* dst = buffer.data() + size_t(y) * stride;
        for (int x = 0; x < image.Width(); ++x, dst += channels) {
            if (image.Bpp() == 24) {
                std::memcpy(dst, src + 3 * x, 3);
            } else {
                // An index past a short palette becomes black instead of reading outside it.
                const Rgba c = src[x] < palette.size() ? palette[src[x]] : Rgba{0, 0, 0, 255};
                dst[0] = c.r;
                dst[1] = c.g;
                dst[2] = c.b;
            }
            // Alpha comes from the image's plane; a palette entry's own is ignored.
            if (alpha) dst[3] = image.AlphaRow(y)[x];
        }
    }
    return buffer.data();
}

} // namespace imaging
