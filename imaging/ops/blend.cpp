// SPDX-License-Identifier: GPL-3.0-or-later
// Blending one image onto another at an offset with a weight (watermark marks and boxes).
#include "imaging/image.h"
#include "imaging/ops/palettematch.h"

#include <algorithm>
#include <array>
#include <memory>

namespace imaging {

// Each of R, G, B becomes (L * w + I * (255 - w)) / 255, truncated (on a deep image with L at
// 16 bits, L x 257). A layer pixel's own
// transparency scales the weight: w' = w * a / 255 (truncated), so alpha 0 leaves the image
// untouched and alpha 255 gives the plain formula. The image's alpha plane is never changed.
void Image::Blend(const Image& layer, int x, int y, int weight) {
    if (!IsValid() || !layer.IsValid()) return;
    if (layer.IsDeep()) {
        Image reduced; // a mark is laid on at 8 bits a channel
        if (reduced.CopyFrom(layer) && reduced.ReduceTo8()) Blend(reduced, x, y, weight);
        return;
    }
    weight = std::clamp(weight, 0, 255);
    // the overlap of the layer with the image, in layer coordinates
    int lx0 = std::max(0, -x), ly0 = std::max(0, -y);
    int lx1 = int(std::min<int64_t>(layer.Width(), int64_t(width_) - x));
    int ly1 = int(std::min<int64_t>(layer.Height(), int64_t(height_) - y));
    if (lx0 >= lx1 || ly0 >= ly1) return;

    std::array<Rgba, 256> layerPal{};
    if (layer.IsPaletted())
        for (size_t i = 0; i < 256; ++i)
            layerPal[i] = i < layer.Palette().size() ? layer.Palette()[i] : Rgba{0, 0, 0, 255};
    std::unique_ptr<ops::PaletteMatcher> matcher;
    if (IsPaletted()) matcher = std::make_unique<ops::PaletteMatcher>(palette_);

    for (int ly = ly0; ly < ly1; ++ly) {
        const uint8_t* src = layer.Row(ly);
        const uint8_t* srcAlpha = layer.HasAlpha() ? layer.AlphaRow(ly) : nullptr;
        uint8_t* dst = Row(y + ly);
        for (int lx = lx0; lx < lx1; ++lx) {
            Rgba l;
            if (layer.Bpp() == 24) {
                const uint8_t* p = src + size_t(lx) * 3;
                l = Rgba{p[0], p[1], p[2], 255};
            } else {
                l = layerPal[src[lx]];
            }
            int a = l.a;
            if (srcAlpha) a = a * srcAlpha[lx] / 255;
            if (a == 0) continue;
            int w = a == 255 ? weight : weight * a / 255;
            int iw = 255 - w;
            int ix = x + lx;
            if (bpp_ == 48) {
                // The layer's 8-bit colour at full 16-bit scale (x 257) over the deep pixel.
                uint16_t* p = reinterpret_cast<uint16_t*>(dst) + size_t(ix) * 3;
                p[0] = uint16_t((l.r * 257 * w + p[0] * iw) / 255);
                p[1] = uint16_t((l.g * 257 * w + p[1] * iw) / 255);
                p[2] = uint16_t((l.b * 257 * w + p[2] * iw) / 255);
            } else if (bpp_ == 24) {
                uint8_t* p = dst + size_t(ix) * 3;
                p[0] = uint8_t((l.r * w + p[0] * iw) / 255);
                p[1] = uint8_t((l.g * w + p[1] * iw) / 255);
                p[2] = uint8_t((l.b * w + p[2] * iw) / 255);
            } else {
                uint8_t idx = dst[ix];
                Rgba c = idx < palette_.size() ? palette_[idx] : Rgba{0, 0, 0, 255};
                dst[ix] = matcher->Nearest((l.r * w + c.r * iw) / 255, (l.g * w + c.g * iw) / 255,
                                           (l.b * w + c.b * iw) / 255);
            }
        }
    }
}

} // namespace imaging
