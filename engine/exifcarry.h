// Carrying EXIF data from a source (a JPEG, a camera RAW, or the block another reader kept)
// into a new file (JPEG, WebP, AVIF, JPEG XL), through Exiv2.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

/// Reads the APP1 "Exif" segment of a JPEG file's bytes (of a camera RAW file: the tags that
/// describe the photograph, without the maker's notes) and builds the APP1 payload
/// ("Exif\0\0" + TIFF structure) for the new file: every tag of the source, plus XResolution
/// and YResolution (dots per inch) in the EXIF sub-directory. With `upright` (the pixels were
/// turned upright by their orientation) the Orientation says 1 and the thumbnail is dropped. A
/// source without EXIF gives a payload holding just those tags. False, with a reason, when the
/// source is neither, its EXIF cannot be parsed, or the result does not fit one APP1
/// segment.
/// What of the source's EXIF a new file carries.
enum class MetadataMode {
    All,        ///< every tag
    NoLocation, ///< every tag but the GPS directory and the maker's notes (which can hold it)
    None,       ///< nothing but the orientation, where the pixels still need it
};

/// With MetadataMode::None the payload holds only an orientation other than 1, and is empty
/// when there is none: no EXIF segment is written then.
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

/// The JPEG with its metadata segments (every APP1, which holds EXIF or XMP, and APP13, which
/// holds IPTC) replaced by `app1Payload` (an "Exif\0\0" payload; none when empty), placed after
/// the JFIF segment; every other byte stays. False when the markers before the image data are
/// broken.
bool JpegWithExif(std::span<const uint8_t> jpeg, std::span<const uint8_t> app1Payload, std::vector<uint8_t>& out);
/// The JPEG with its EXIF segment (the APP1 holding "Exif\0\0") replaced in its place by
/// `app1Payload`; every other segment (XMP, IPTC, the colour profile, comments) and byte stays.
/// False when the markers before the image data are broken or there is no EXIF segment.
bool JpegWithExifReplaced(std::span<const uint8_t> jpeg, std::span<const uint8_t> app1Payload,
                          std::vector<uint8_t>& out);
