// SPDX-License-Identifier: GPL-3.0-or-later
// What a save carries of a source's metadata (EXIF, XMP, IPTC) into a new file: read from the
// source as its kind keeps it, rewritten as the user's choice says, and whatever the target
// format cannot hold named for the file's report.
#pragma once

#include "engine/exifcarry.h"
#include "engine/metadatamode.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace imaging {
class Image;
struct Codec;
}

/// The metadata a source carries besides its pixels.
struct SourceMetadata {
    std::vector<uint8_t> exif; ///< a TIFF structure ("II" or "MM" first)
    std::vector<uint8_t> xmp;  ///< an XMP packet
    std::vector<uint8_t> iptc; ///< IPTC-IIM datasets
    /// Read from a JPEG or camera RAW file: a save gives its EXIF route's resolution tags even
    /// to a copy of a source without EXIF (Codec::exifRouteResolution).
    bool exifRoute = false;
    /// The source's EXIF was too large to carry: no EXIF is made in its place either.
    bool exifDropped = false;
    /// What could not be read (damaged EXIF, say), for the file's report; empty when all was.
    std::string warning;
    bool Empty() const { return exif.empty() && xmp.empty() && iptc.empty(); }
};

/// Whether the metadata of `decoded`'s source is read from its file (a JPEG's segments, a TIFF
/// or camera RAW file's directories: Codec::metadataFromFile) rather than taken from what its
/// reader kept.
bool MetadataInFile(const imaging::Image& decoded);

/// The metadata of a source from its file's bytes, where MetadataInFile says it is there: a
/// JPEG's segments before its first scan, a TIFF's or camera RAW's directories through Exiv2.
/// False when `whole` is false and the bytes given (the file's first ones) are not enough: the
/// caller then gives the whole file. Elsewhere what the reader kept in `decoded`. Never throws.
bool ReadSourceMetadata(std::span<const uint8_t> file, bool whole, const imaging::Image& decoded,
                        SourceMetadata& out);
/// The same, reading the file at `path` as far as needed.
SourceMetadata ReadSourceMetadata(const std::string& path, const imaging::Image& decoded);

/// What the new file is, for CarryMetadata.
struct CarryTarget {
    const imaging::Codec* row = nullptr; ///< the target's format
    int xDpi = 96, yDpi = 96;
    /// The pixels were turned upright: the orientation the metadata states says 1.
    bool upright = false;
    /// Whether the pixels changed since they were decoded, for the EXIF thumbnail
    /// (ExifRewrite::thumbnail), and how a new one is made.
    ThumbnailFate thumbnail = ThumbnailFate::Keep;
    std::function<std::vector<uint8_t>()> newThumbnail;
};

/// What the new file carries: the blocks for the writer (EncodeParams) and what of the source's
/// metadata is not kept where the user's choice would have kept it.
struct CarriedMetadata {
    std::vector<uint8_t> exifApp1; ///< "Exif\0\0" + TIFF structure; empty for none
    std::vector<uint8_t> xmp;
    std::vector<uint8_t> iptc;
    /// For the file's report: "metadata: XMP not kept (GIF holds none)", the metadata that
    /// could not be read, ...; empty when everything the choice keeps was kept.
    std::vector<std::string> warnings;
    bool Empty() const { return exifApp1.empty() && xmp.empty() && iptc.empty(); }
};

/// Makes what a new file of `target` carries of `source` under `mode`, with the copyright and
/// artist the user gave (written where the target holds EXIF or XMP; empty: none). A block
/// that cannot be read or rewritten is left out with a warning; the others still go.
void CarryMetadata(const SourceMetadata& source, MetadataMode mode, const std::string& copyright,
                   const std::string& artist, const CarryTarget& target, CarriedMetadata& carried);
