// SPDX-License-Identifier: GPL-3.0-or-later
// Kodak PhotoCD reader: the 768 x 512 base image of an image pack, stored as PhotoYCC with
// chroma at half resolution both ways, converted to 24-bit RGB and turned upright as the
// header's orientation says.
#include "../codec.h"
#include "../limits.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace imaging {

namespace {

constexpr size_t kSignatureOffset = 0x800;
constexpr char kSignature[] = "PCD_IPI";
constexpr size_t kSignatureLength = sizeof kSignature - 1;
constexpr size_t kOrientationOffset = 0x0E02;
constexpr size_t kBaseOffset = 0x30000;
constexpr int kBaseWidth = 768, kBaseHeight = 512;
// Each pair of rows: two luma rows, then one row of C1 and one of C2 at half width.
constexpr size_t kPairBytes = size_t(kBaseWidth) * 2 + size_t(kBaseWidth);
constexpr size_t kBaseBytes = kPairBytes * (kBaseHeight / 2);

bool Sniff(ByteSpan d) {
    return d.size() >= kSignatureOffset + kSignatureLength &&
           std::memcmp(d.data() + kSignatureOffset, kSignature, kSignatureLength) == 0;
}

uint8_t Clamp(double v) {
    return uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
}

bool Decode(ByteSpan d, Image& image, const DecodeParams& params) {
    if (d.size() < kSignatureOffset + kSignatureLength) return image.Fail("truncated file");
    if (!Sniff(d)) return image.Fail("not a PhotoCD image pack");
    if (d.size() < kBaseOffset + kBaseBytes) return image.Fail("truncated file: no base image");
    // The scan is stored as the film lay; 1 and 3 ask for a quarter turn counter-clockwise
    // and clockwise to show it upright, 2 for a half turn.
    const int orientation = d.size() > kOrientationOffset ? d[kOrientationOffset] & 3 : 0;
    const bool sideways = orientation == 1 || orientation == 3;
    const int w = sideways ? kBaseHeight : kBaseWidth, h = sideways ? kBaseWidth : kBaseHeight;
    std::string why = CheckImageSize(w, h, 3);
    if (!why.empty()) return image.Fail(why);
    if (params.headerOnly) {
        image.SetHeader(w, h, 24);
        return true;
    }
    if (!image.Create(w, h, 24)) return false;

    // PhotoYCC to RGB: luma and chroma are offset and scaled encodings of the video signal;
    // values above white are clipped.
    const uint8_t* base = d.data() + kBaseOffset;
    for (int pair = 0; pair < kBaseHeight / 2; ++pair) {
        const uint8_t* luma = base + size_t(pair) * kPairBytes;
        const uint8_t* c1Row = luma + 2 * kBaseWidth;
        const uint8_t* c2Row = c1Row + kBaseWidth / 2;
        for (int sub = 0; sub < 2; ++sub) {
            const int y = pair * 2 + sub;
            const uint8_t* yRow = luma + size_t(sub) * kBaseWidth;
            for (int x = 0; x < kBaseWidth; ++x) {
                const double l = 1.3584 * yRow[x];
                const double c1 = 2.2179 * (int(c1Row[x / 2]) - 156);
                const double c2 = 1.8215 * (int(c2Row[x / 2]) - 137);
                int dx = x, dy = y;
                switch (orientation) {
                case 1:
                    dx = y, dy = kBaseWidth - 1 - x;
                    break;
                case 2:
                    dx = kBaseWidth - 1 - x, dy = kBaseHeight - 1 - y;
                    break;
                case 3:
                    dx = kBaseHeight - 1 - y, dy = x;
                    break;
                default:
                    break;
                }
                uint8_t* p = image.Row(dy) + size_t(dx) * 3;
                p[0] = Clamp(l + c2);
                p[1] = Clamp(l - 0.194 * c1 - 0.509 * c2);
                p[2] = Clamp(l + c1);
            }
            if (!image.ReportRow(y, kBaseHeight)) return image.Fail("cancelled");
        }
    }
    return true;
}

} // namespace

namespace {
constexpr FileFilter kFilters[] = {{"Kodak PhotoCD Image(*.pcd)", nullptr}};
} // namespace

const Codec kPcdCodec = {.id = kFormatPcd, .name = "PCD", .magic = Magic::Strong, .sniff = Sniff,
                         .decode = Decode, .encode = nullptr, .extensions = "pcd", .filters = kFilters};

} // namespace imaging
