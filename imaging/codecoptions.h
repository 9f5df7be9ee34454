// The writers' options: one field per setting that a format's row declares (codec.h), read by
// the encoders, kept in the store and set on the command line.
#pragma once

namespace imaging {

struct CodecOptions {
    int jpegQuality = 70;     ///< JPEG (and JPEG-compressed TIFF) quality, 0-100
    int jpegFlags = 0;        ///< 0 baseline, 8 optimised, 16 progressive
    int gifCompression = 0;   ///< 0 LZW, 1 none, 2 RLE
    int pngInterlace = 0;     ///< 0 or 1
    int tiffCompression = 0;  ///< 0 automatic or a TIFF compression code
};

} // namespace imaging
