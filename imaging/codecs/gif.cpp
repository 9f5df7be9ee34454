// SPDX-License-Identifier: GPL-3.0-or-later
// The GIF format's row: detection, the writer's options and the open-file dialogs' entry.
// Reading goes through giflib (gifreader.cpp); writing is our own LZW (gifwriter.cpp).
#include "gif.h"

#include "../codec.h"

#include <cstring>

namespace imaging {

namespace {

bool Sniff(ByteSpan data) {
    return data.size() >= 6 && std::memcmp(data.data(), "GIF8", 4) == 0 &&
           (data[4] == '7' || data[4] == '9') && data[5] == 'a';
}

constexpr FileFilter kFilters[] = {{"Graphics Interchange Format(*.gif)", nullptr}};
constexpr CodecChoice kCompressions[] = {
    {0, "lzw", "Default: LZW", 1138, 5021}, {1, "none", "None", 1141, 5022}, {2, "rle", "RLE", 1142, 5023}};
constexpr CodecSetting kSettings[] = {
    {.field = &CodecOptions::gifCompression, .storeKey = "gif", .cliOption = "--gif", .cliHelp = "GIF compression",
     .choices = kCompressions}};
} // namespace

const Codec kGifCodec = {.id = kFormatGif, .name = "GIF", .magic = Magic::Strong, .sniff = Sniff,
                         .decode = DecodeGif, .encode = EncodeGif, .extensions = "gif", .writes = kWritesPalette | kWritesGray,
                         .holdsAlpha = true, .sequence = Sequence::Frames, .writesSequence = true,
                         .filters = kFilters,
                         .outputRow = 2, .outputName = "Graphics Interchange Format(*.gif)",
                         .optionsCaption = "GIF Option", .optionsCaptionKey = 5002, .settings = kSettings};

} // namespace imaging
