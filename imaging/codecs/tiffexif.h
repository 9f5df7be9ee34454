// SPDX-License-Identifier: GPL-3.0-or-later
// A TIFF file's metadata as libtiff writes it: the EXIF tags of an APP1 payload (a TIFF
// structure of its own, as the engine makes it) taken apart into the file's first directory
// (the camera, the date, the copyright), an EXIF and a GPS directory of libtiff's, and the XMP
// and IPTC fields.
#pragma once

#include "../codec.h"

#include <cstdint>
#include <vector>

#include <tiffio.h>

namespace imaging::tiffexif {

/// One directory entry of an EXIF block, its value's bytes in the block's byte order.
struct Entry {
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    ByteSpan value;
};

/// The entries of an EXIF block's first directory and of its EXIF and GPS sub-directories.
struct ExifEntries {
    std::vector<Entry> ifd0, exif, gps;
    bool bigEndian = false;
    bool Empty() const { return ifd0.empty() && exif.empty() && gps.empty(); }
};

/// Takes an "Exif\0\0" payload or a bare TIFF structure apart; every offset and count checked
/// against the block. False (nothing kept) when it is no TIFF structure.
bool ParseExifBlock(ByteSpan block, ExifEntries& entries);

/// Writes the EXIF and GPS directories as libtiff's custom directories, before the file's
/// first directory is begun (the current directory is a fresh one afterwards). Their offsets
/// are 0 when there was nothing to write. Tags libtiff does not know, and the pointers and
/// maker's notes that cannot move, are left out. False when libtiff fails to write them.
bool WriteExifDirectories(TIFF* tif, const ExifEntries& entries, uint64_t& exifOffset, uint64_t& gpsOffset);

/// Sets the current directory's metadata fields: the descriptive tags of the EXIF's first
/// directory (Make, Model, DateTime, Artist, Copyright...) and its orientation, the pointers
/// to the directories written, the XMP packet and the IPTC datasets. False when libtiff
/// refuses one of them.
bool SetMetadataFields(TIFF* tif, const ExifEntries& entries, uint64_t exifOffset, uint64_t gpsOffset,
                       const EncodeParams& params);

} // namespace imaging::tiffexif
