// SPDX-License-Identifier: GPL-3.0-or-later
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
    int webpQuality = 80;     ///< WebP quality, 0-100 (lossy)
    int webpLossless = 0;     ///< WebP: 1 lossless, 0 lossy
    int avifQuality = 60;     ///< AVIF quality, 0-100
    int avifSpeed = 6;        ///< AVIF encoder speed, 0 (slowest, smallest) to 10 (fastest)
    int jxlQuality = 90;      ///< JPEG XL quality, 0-100 (lossy); 90 is a distance of 1
    int jxlEffort = 7;        ///< JPEG XL effort, 1 (fastest) to 9 (slowest, smallest)
    int jxlLossless = 0;      ///< JPEG XL: 1 lossless, 0 lossy
    /// JPEG XL: 1 keeps a JPEG source whose pixels the batch left as they were by recompressing
    /// its own code losslessly (the JPEG can be rebuilt from the file byte for byte).
    int jxlRecompressJpeg = 0;
    /// The largest file a lossy writer may make, in KiB (0: no limit): its quality is then the
    /// highest, up to the chosen one, whose file fits.
    int maxKilobytes = 0;

    bool operator==(const CodecOptions&) const = default;
};

} // namespace imaging
