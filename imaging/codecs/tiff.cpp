// SPDX-License-Identifier: GPL-3.0-or-later
// The TIFF format's row: detection, the writer's options and the open-file dialogs' entry.
// Reading (tiffreader.cpp) and writing (tiffwriter.cpp) go through libtiff over memory
// (tiffmemory.cpp).
#include "tiff.h"

#include "../codec.h"

namespace imaging {

namespace {
// Accepts classic TIFF (version 42) and BigTIFF (43) in either byte order. The version is a 16-bit
// number stored in the file's own order, so 42 reads as 42, 0 after "II" but as 0, 42 after "MM".
bool Sniff(ByteSpan d) {
    // Both tests below index up to d[3], so shorter data must be turned away first.
    if (d.size() < 4) return false;
    bool ii = d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0;
    bool mm = d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43);
    return ii || mm;
}

constexpr FileFilter kFilters[] = {{"Tag Image File Format(*.tif,*.tiff)", nullptr}};
// The leading numbers are the TIFF Compression tag's own codes, such as 5 for LZW and 32773 for
// PackBits; 0 is no TIFF scheme and marks the automatic choice.
constexpr CodecChoice kCompressions[] = {
    {0, "auto", "Default:auto", 1138, 5041}, {1, "none", "None", 1141, 5042},
    {2, "rle", "RLE", 1142, 5043},           {4, "fax", "Fax", 1143, 5044},
    {32773, "packbits", "Pack Bits", 1144, 5045}, {7, "jpeg", "JPEG", 1145, 5046},
    {5, "lzw", "LZW", 1146, 5047}};
// The member pointer ties the choice to tiffCompression, the option EncodeTiff consults.
constexpr CodecSetting kSettings[] = {
    {.field = &CodecOptions::tiffCompression, .storeKey = "tif", .cliOption = "--tiff",
     .cliHelp = "TIFF compression", .choices = kCompressions}};
} // namespace

// Designated initializers must keep the order in which Codec declares its members.
const Codec kTiffCodec = {.id = kFormatTiff, .name = "TIFF", .magic = Magic::Strong, .sniff = Sniff,
                          .decode = DecodeTiff, .encode = EncodeTiff, .extensions = "tif tiff", .holdsIcc = true,
                          .metadata = kHoldsExif | kHoldsXmp | kHoldsIptc, .metadataFromFile = true, .holdsAlpha = true,
                          .sequence = Sequence::Pages, .writesSequence = true, .deepBits = 16, .readsDeep = true,
                          .filters = kFilters,
                          .outputRow = 4, .outputName = "Tag Image File Format(*.tif,*.tiff)",
                          .optionsCaption = "TIFF Option", .optionsCaptionKey = 5004, .settings = kSettings};

} // namespace imaging
