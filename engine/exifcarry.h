// Carrying EXIF data from a source into a new file (JPEG, WebP, AVIF, JPEG XL), through Exiv2.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

/// Reads the APP1 "Exif" segment of a JPEG file's bytes and builds the APP1 payload
/// ("Exif\0\0" + TIFF structure) for the new file: every tag of the source, plus XResolution
/// and YResolution (dots per inch) in the EXIF sub-directory. With `upright` (the pixels were
/// turned upright by their orientation) the Orientation says 1 and the thumbnail is dropped. A
/// source without EXIF gives a payload holding just those tags. False, with a reason, when the
/// source is not a JPEG, its EXIF cannot be parsed, or the result does not fit one APP1
/// segment.
bool BuildExifPayload(std::span<const uint8_t> jpeg, int xDpi, int yDpi, bool upright,
                      std::vector<uint8_t>& payload, std::string& error);

/// The same from an EXIF block found outside a JPEG (a TIFF structure, as WebP, HEIF and JPEG XL
/// files hold it); an empty block gives a payload of just the resolution tags.
bool BuildExifPayloadFromBlock(std::span<const uint8_t> block, int xDpi, int yDpi, bool upright,
                               std::vector<uint8_t>& payload, std::string& error);

/// Finds the payload of the first APP1 segment starting with "Exif\0\0" in a JPEG; empty when
/// there is none or the markers are broken before it.
std::span<const uint8_t> FindExifSegment(std::span<const uint8_t> jpeg);
