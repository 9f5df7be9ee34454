// The settings records the wizard pages fill and the jobs read: the format-and-size choices
// with the writers' options, and the output naming.
#pragma once

#include "engine/exifcarry.h"
#include "imaging/codecoptions.h"
#include "imaging/image.h"

#include <string>

/// The writers' options of a batch (one record; the format rows say which fields they read).
using CodecOptions = imaging::CodecOptions;

/// Output format, size and codec choices of a batch. The codec options are the record's
/// base, so a batch's jpegQuality, jpegFlags, gifCompression, pngInterlace and
/// tiffCompression are fields of it.
struct ConversionSettings : CodecOptions {
    int formatId = imaging::kFormatBmp; ///< output format id
    std::string extension = ".bmp"; ///< output extension with its leading dot
    bool resize = false;
    int width = 120;           ///< pixels, 1 to 30000
    int height = 120;          ///< pixels, 1 to 30000
    bool byWidth = true;       ///< proportional resize derives the height from the width
    bool byHeight = false;
    bool keepAspect = false;   ///< never set by the pages; kept for the record's shape
    /// Proportional resize by the long side: `width` is the length of whichever side is
    /// longer, so portrait and landscape pictures end the same size.
    bool byLongEdge = false;
    /// Pictures already within the size keep theirs: the step only ever shrinks.
    bool shrinkOnly = false;
    int backColor = -1;        ///< 0x00BBGGRR fill when fitting into width x height; -1 = none
    int interpolation = imaging::kResampleBilinear; ///< resample method code
    /// Photos stored sideways with an EXIF orientation are turned upright first.
    bool autoOrient = true;
    /// Every output is converted to sRGB (and embeds no profile); otherwise pictures with a
    /// profile keep it where the format holds one and are converted for the others.
    bool toSrgb = false;

    bool operator==(const ConversionSettings&) const = default;
};

/// How output files are named (NamingSettings::nameOption).
enum NameOption : int {
    kNameAfterTitle = 0,    ///< source title + extension
    kNameAfterFullName = 1, ///< full source name + extension
    kNameNumbered = 2,      ///< prefix + running number
    kNameOverSource = 3,    ///< write over the source itself
};

/// How output files are named, and what else becomes of the written files and their sources.
struct NamingSettings {
    int nameOption = kNameAfterTitle; ///< a NameOption
    int digits = 4;            ///< width of the running number, 1 to 20
    std::string prefix = "NewImage";
    std::string outputDir;     ///< the output folder (unused when writing over sources)
    /// What of a source's EXIF its output carries (where the output format holds EXIF).
    MetadataMode metadata = MetadataMode::All;
    /// Each output gets its source's modification and access times.
    bool keepDates = false;
    /// A source whose output was written (and is not the source itself) goes to the Trash.
    bool trashOriginals = false;

    bool operator==(const NamingSettings&) const = default;
};
