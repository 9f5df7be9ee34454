// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the format table, in the order the program presents them, and the order of
// content detection.
#include "../codec.h"

#include <array>
#include <string>

namespace imaging {

namespace {
// The filter list and "all image files" follow this order.
const std::array kRows = {
    &kBmpCodec, &kJpegCodec, &kGifCodec, &kPngCodec, &kTiffCodec, &kTgaCodec,
    &kPcxCodec, &kWbmpCodec, &kWmfCodec, &kRasCodec, &kPnmCodec,  &kPgxCodec,
    &kPsdCodec, &kPcdCodec,  &kIcoCodec, &kJp2Codec, &kJpcCodec,
    &kWebpCodec, &kHeifCodec, &kAvifCodec, &kJxlCodec, &kRawCodec,
};
// Distinctive magic bytes first; the formats that can only be guessed at (PCX, WBMP, TGA)
// last, so they never take a file another reader recognises. Camera RAW comes before TIFF,
// whose structure most RAW files share.
const std::array kDetection = {
    &kPngCodec, &kJpegCodec, &kGifCodec, &kBmpCodec, &kRawCodec, &kTiffCodec, &kPsdCodec,
    &kJp2Codec, &kJpcCodec, &kWmfCodec, &kPcdCodec, &kRasCodec, &kPnmCodec,
    &kPgxCodec, &kIcoCodec,
    &kWebpCodec, &kHeifCodec, &kAvifCodec, &kJxlCodec,
    &kPcxCodec, &kWbmpCodec, &kTgaCodec,
};
static_assert(kRows.size() == kDetection.size(), "every row is tried by detection");
} // namespace

std::span<const Codec* const> AllCodecs() { return kDetection; }

std::span<const Codec* const> FormatRows() { return kRows; }

const Codec* CodecForId(int id) {
    for (const Codec* c : kRows)
        if (c->id == id) return c;
    return nullptr;
}

const Codec* CodecForExtension(std::string_view extension) {
    if (extension.empty()) return nullptr;
    for (const Codec* c : kRows) {
        std::string_view list = c->extensions;
        while (!list.empty()) {
            const size_t blank = list.find(' ');
            if (list.substr(0, blank) == extension) return c;
            list = blank == std::string_view::npos ? std::string_view() : list.substr(blank + 1);
        }
    }
    return nullptr;
}

} // namespace imaging
