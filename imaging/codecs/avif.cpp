// The AVIF row: read through libheif with the HEIF files (heif.cpp).
#include "heif.h"

namespace imaging {

namespace {
constexpr FileFilter kFilters[] = {{"AVIF Files(*.avif)", nullptr}};
} // namespace

const Codec kAvifCodec = {.id = kFormatAvif, .name = "AVIF", .magic = Magic::Strong, .sniff = SniffAvif,
                          .decode = DecodeHeif, .encode = nullptr, .extensions = "avif", .filters = kFilters};

} // namespace imaging
