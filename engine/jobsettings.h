// The settings records the wizard pages fill and the jobs read: the format-and-size choices,
// the output naming, and the process-wide codec options.
#pragma once

#include <string>

/// Output format, size and codec choices of a batch.
struct ConversionSettings {
    int formatId = 1;          ///< output format id (the format table's numbering)
    std::string extension = ".bmp"; ///< output extension with its leading dot
    bool resize = false;
    int width = 120;           ///< pixels, 1 to 30000
    int height = 120;          ///< pixels, 1 to 30000
    bool byWidth = true;       ///< proportional resize derives the height from the width
    bool byHeight = false;
    bool keepAspect = false;   ///< never set by the pages; kept for the record's shape
    int backColor = -1;        ///< 0x00BBGGRR fill when fitting into width x height; -1 = none
    int interpolation = 2;     ///< resample method code
    int jpegQuality = 70;
    int jpegFlags = 0;         ///< 0 baseline, 8 optimised, 16 progressive
    int gifCompression = 0;    ///< 0 LZW, 1 none, 2 RLE
    int pngInterlace = 0;      ///< 0 or 1
    int tiffCompression = 0;   ///< 0 automatic or a TIFF compression code
};

/// How output files are named.
struct NamingSettings {
    /// 0 source title + extension, 1 full source name + extension, 2 prefix + number,
    /// 3 write over the source itself.
    int nameOption = 0;
    int digits = 4;            ///< width of the running number, 1 to 20
    std::string prefix = "NewImage";
    std::string outputDir;     ///< the output folder (unused by option 3)
};

/// The encoder options of the formats that have any; one record for the whole process.
struct CodecOptions {
    int jpegQuality = 70;
    int jpegFlags = 0;
    int gifCompression = 0;
    int pngInterlace = 0;
    int tiffCompression = 0;
};

/// The interpolation choices of the format page, in combo order, and their method codes.
inline constexpr int kInterpolationMethods[8] = {1, 2, 2, 4, 5, 3, 6, 8};
inline constexpr const char* kInterpolationNames[8] = {
    "Nearest Neighbour", "Bilinear (pixel corner)", "Bilinear 2 (pixel center)", "Bicubic (hard)",
    "Bicubic 2 (soft)",  "BSpline (blur)",          "Lanzcos (sharp)",           "Hermite",
};
