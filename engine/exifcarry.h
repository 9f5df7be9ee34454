// SPDX-License-Identifier: GPL-3.0-or-later
// Carrying EXIF data from a source (a JPEG, a camera RAW or TIFF file, or the block another
// reader kept) into a new file, through Exiv2, and the JPEG segments that hold metadata.
#pragma once

#include "engine/metadatamode.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

/// Sets Exiv2 up once for use from several threads (its XMP toolkit needs a lock) and quiet;
/// every function here that uses Exiv2 calls it, and so must other callers of Exiv2.
void PrepareExiv2();

/// What becomes of the EXIF thumbnail of a source that has one.
enum class ThumbnailFate {
    Keep,  ///< the pixels are as decoded: the source's still shows them
    Renew, ///< the pixels changed: ExifRewrite::thumbnail makes a new one
    Drop,  ///< turned without pixels to draw a new one from (a JPEG's code turned as it is)
};

/// How a save rewrites the source's EXIF for the new file, besides what the mode drops.
struct ExifRewrite {
    int xDpi = 96, yDpi = 96; ///< XResolution/YResolution in the EXIF sub-directory
    /// The pixels were turned upright by their orientation: the Orientation says 1.
    bool upright = false;
    /// A source without EXIF (and no copyright or artist given) still gets a payload of the
    /// resolution tags; otherwise nothing.
    bool resolutionAlone = true;
    /// Written into IFD0 when not empty (Copyright, Artist), whatever the mode.
    std::string copyright, artist;
    ThumbnailFate thumbnail = ThumbnailFate::Keep;
    /// A JPEG thumbnail of the new pixels, for ThumbnailFate::Renew; called only when the
    /// source has a thumbnail that the save keeps. Empty bytes: none is made, the old one goes.
    std::function<std::vector<uint8_t>()> newThumbnail;
    /// What the target holds of EXIF (MetadataKinds): a thumbnail or maker's notes it cannot
    /// hold are left out and named in the losses.
    unsigned holds = ~0u;
    /// The target's name for the losses ("TIFF").
    std::string format;
};

/// The APP1 payload ("Exif\0\0" + TIFF structure) of the new file from an EXIF block (a TIFF
/// structure; empty for a source without EXIF): the source's tags without what the mode drops,
/// XResolution/YResolution, Orientation 1 when upright, the copyright and artist given, the
/// thumbnail as `how` says. With MetadataMode::None only an orientation other than 1 and the
/// copyright and artist stay; the payload is empty when nothing is left (no EXIF segment is
/// written then). Parts of the source's EXIF that the mode keeps but the target cannot hold
/// go into `lost` ("the EXIF thumbnail"). False, with a reason, when the block cannot be
/// parsed or the result does not fit one APP1 segment even without its thumbnail.
bool RewriteExif(std::span<const uint8_t> block, MetadataMode mode, const ExifRewrite& how,
                 std::vector<uint8_t>& payload, std::vector<std::string>& lost, std::string& error);

/// The EXIF of a camera RAW or TIFF file, as a TIFF structure: the tags of its first directory
/// that describe the photograph (not the file's strips and layout), its EXIF and GPS
/// directories, without the maker's notes (which point into the file's layout). `developed`:
/// the pixels were developed into sRGB (a RAW), as ColorSpace then says. False with a reason
/// when Exiv2 cannot read it; an empty block when the file has no such tags.
bool ExifOfTiffFile(std::span<const uint8_t> file, bool developed, std::vector<uint8_t>& block, std::string& error);

/// ExifOfTiffFile's block, and the file's XMP packet and IPTC datasets (empty when it has
/// none), read in one go.
bool MetadataOfTiffFile(std::span<const uint8_t> file, bool developed, std::vector<uint8_t>& exif,
                        std::vector<uint8_t>& xmp, std::vector<uint8_t>& iptc, std::string& error);

/// Reads the APP1 "Exif" segment of a JPEG file's bytes (of a camera RAW file: its
/// ExifOfTiffFile) and builds the APP1 payload for the new file as RewriteExif does, the
/// thumbnail dropped when `upright`. False, with a reason, when the source is neither, its
/// EXIF cannot be parsed, or the result does not fit one APP1 segment.
bool BuildExifPayload(std::span<const uint8_t> source, int xDpi, int yDpi, bool upright,
                      std::vector<uint8_t>& payload, std::string& error, MetadataMode mode = MetadataMode::All);

/// The same from an EXIF block found outside a JPEG (a TIFF structure, as WebP, HEIF and JPEG XL
/// files hold it); an empty block gives a payload of just the resolution tags.
bool BuildExifPayloadFromBlock(std::span<const uint8_t> block, int xDpi, int yDpi, bool upright,
                               std::vector<uint8_t>& payload, std::string& error,
                               MetadataMode mode = MetadataMode::All);

/// Finds the payload of the first APP1 segment starting with "Exif\0\0" in a JPEG; empty when
/// there is none or the markers are broken before it.
std::span<const uint8_t> FindExifSegment(std::span<const uint8_t> jpeg);
/// Whether the first bytes of a JPEG are enough for FindExifSegment to give what it gives on
/// the whole file: they reach the EXIF segment's end, the first scan, or a broken marker.
bool ExifSegmentDecided(std::span<const uint8_t> jpegStart);

/// The metadata segments of a JPEG before its first scan.
struct JpegMetadata {
    std::span<const uint8_t> exif; ///< the first "Exif" APP1's TIFF structure
    std::span<const uint8_t> xmp;  ///< the first XMP APP1's packet
    /// The IPTC datasets of the Photoshop APP13's IPTC resource (the first APP13 that has it);
    /// a copy, as the resource may be split over segments.
    std::vector<uint8_t> iptc;
};
/// Reads the metadata segments of a JPEG's first bytes. False when the bytes end before the
/// first scan (the whole file is needed then); true, with what was found, when they reach it
/// or the markers break first.
bool ReadJpegMetadata(std::span<const uint8_t> jpegStart, JpegMetadata& found);

/// The JPEG with its metadata segments (every APP1, which holds EXIF or XMP, and APP13, which
/// holds IPTC) replaced by the new file's: `exifApp1` (an "Exif\0\0" payload), `xmp` (a
/// packet) and `iptc` (datasets), each left out when empty, placed after the JFIF segment;
/// every other byte stays. False when the markers before the image data are broken or a
/// block does not fit one segment.
bool JpegWithMetadata(std::span<const uint8_t> jpeg, std::span<const uint8_t> exifApp1, std::span<const uint8_t> xmp,
                      std::span<const uint8_t> iptc, std::vector<uint8_t>& out);
/// The same with EXIF alone.
bool JpegWithExif(std::span<const uint8_t> jpeg, std::span<const uint8_t> app1Payload, std::vector<uint8_t>& out);
/// The JPEG with its EXIF segment (the APP1 holding "Exif\0\0") replaced in its place by
/// `app1Payload`, and, when `xmp` is given, its XMP segment's packet by it; every other segment
/// (IPTC, the colour profile, comments) and byte stays. False when the markers before the
/// image data are broken, there is no EXIF segment, or a block does not fit one segment.
bool JpegWithExifReplaced(std::span<const uint8_t> jpeg, std::span<const uint8_t> app1Payload,
                          std::vector<uint8_t>& out, const std::vector<uint8_t>* xmp = nullptr);

/// The APP1 signature of an XMP packet in a JPEG, with its NUL.
inline constexpr char kJpegXmpSignature[] = "http://ns.adobe.com/xap/1.0/";
