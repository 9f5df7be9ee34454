// SPDX-License-Identifier: GPL-3.0-or-later
// Imaging kit image -> QImage.
#include "widgets/controls/qimageconvert.h"

#include <cstring>

// Copies an image into the plainest QImage format that can hold it. Transparency of either kind is
// tested first and sends the image pixel by pixel into ARGB32; otherwise rows are copied whole, as
// palette indexes or as RGB triples. An invalid image or a failed allocation gives a null QImage.
QImage ToQImage(const imaging::Image& image) {
    if (!image.IsValid()) return {};
    const int w = image.Width();
    const int h = image.Height();
    const bool paletted = image.IsPaletted();
    const auto& palette = image.Palette();
    const bool transparentEntry = paletted && image.TransparentIndex() >= 0;

    if (image.HasAlpha() || transparentEntry) {
        QImage out(w, h, QImage::Format_ARGB32);
        if (out.isNull()) return {};
        for (int y = 0; y < h; ++y) {
            const uint8_t* src = image.Row(y);
            const uint8_t* alpha = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
            auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < w; ++x) {
                // Stays opaque black for a pixel whose index lies past the end of the palette.
                imaging::Rgba c{0, 0, 0, 255};
                if (paletted) {
                    uint8_t i = src[x];
                    if (i < palette.size()) c = palette[i];
                } else {
                    c = imaging::Rgba{src[3 * x], src[3 * x + 1], src[3 * x + 2], 255};
                }
                int a = alpha ? alpha[x] : (paletted ? c.a : 255);
                // A fully transparent palette entry wins over the alpha plane; for other entries
                // the plane decides.
                if (paletted && alpha && c.a == 0) a = 0;
                dst[x] = qRgba(c.r, c.g, c.b, a);
            }
        }
        return out;
    }
    if (paletted) {
        QImage out(w, h, QImage::Format_Indexed8);
        if (out.isNull()) return {};
        // All 256 slots are filled, so a pixel index beyond a short palette still finds a colour,
        // black.
        QList<QRgb> table(256, qRgb(0, 0, 0));
        for (size_t i = 0; i < palette.size() && i < 256; ++i)
            table[qsizetype(i)] = qRgb(palette[i].r, palette[i].g, palette[i].b);
        out.setColorTable(table);
        for (int y = 0; y < h; ++y) std::memcpy(out.scanLine(y), image.Row(y), size_t(w));
        return out;
    }
    QImage out(w, h, QImage::Format_RGB888);
    if (out.isNull()) return {};
    // Row by row because QImage pads scan lines to four bytes: 5 pixels take 15 bytes in a line of
    // 16.
    for (int y = 0; y < h; ++y) std::memcpy(out.scanLine(y), image.Row(y), size_t(w) * 3);
    return out;
}
