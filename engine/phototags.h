// SPDX-License-Identifier: GPL-3.0-or-later
// The few facts of a photograph that name patterns use: when it was taken and by which camera,
// read through Exiv2 from the file, and the file's own modification time.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>

struct PhotoTags {
    /// EXIF DateTimeOriginal, as the camera wrote it (its local time); none when the file has
    /// none or one that is no date.
    std::optional<std::tm> taken;
    /// The file's modification time in local time; none when it could not be had.
    std::optional<std::tm> modified;
    /// EXIF Make and Model, trimmed of the padding cameras add; empty when absent. They are
    /// the file's words, not yet fit for a path.
    std::string make, model;

    /// When the picture was taken, else when its file was last changed.
    const std::optional<std::tm>& When() const { return taken ? taken : modified; }
};

/// The tags of the file at `path`: a JPEG's EXIF segment from its first bytes, any other
/// format Exiv2 reads from the file. A file without EXIF, or whose EXIF cannot be parsed, gives
/// no date, make or model; never throws.
PhotoTags ReadPhotoTags(const std::string& path);

/// The tags of an EXIF block (a TIFF structure, as a JPEG's APP1 holds it after "Exif\0\0").
/// False when it cannot be parsed.
bool ReadPhotoTagsFromBlock(std::span<const uint8_t> block, PhotoTags& tags);

/// "YYYY:MM:DD HH:MM:SS" (an EXIF date; '-' between the date's parts is taken too) as a
/// broken-down time; none for anything else, a zero date ("0000:00:00 ...") included.
std::optional<std::tm> ParseExifDate(const std::string& text);
