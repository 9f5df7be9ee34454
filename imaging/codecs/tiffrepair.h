// SPDX-License-Identifier: GPL-3.0-or-later
// Repairs of TIFF directories that libtiff refuses although their meaning is plain, applied as
// patches over the file's bytes while libtiff reads them (the file itself is not copied).
#pragma once

#include "../codec.h"

#include <cstdint>
#include <string>
#include <vector>

namespace imaging::tiffrepair {

/// Bytes to read at `offset` in place of the file's own.
struct Patch {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

/// Looks through the first `maxPages` page directories for a BitsPerSample field that lists
/// fewer values than the page has samples, all of them equal: a writer that listed the colour
/// samples and left out the alpha, say. libtiff refuses such a page ("Incorrect count"), as do
/// ImageMagick and Pillow. Returns patches that make each such field one value for every
/// sample, and says what was repaired in `note` (empty when nothing was). Fields whose values
/// disagree are left alone: samples of different sizes cannot be read.
std::vector<Patch> BitsPerSamplePatches(ByteSpan data, int maxPages, std::string& note);

/// A patch that makes page `page`'s Compression field read `compression` (a short value kept
/// in the entry itself), or none (offset 0) when the page or the field is not found.
Patch CompressionPatch(ByteSpan data, int page, uint16_t compression);

/// Copies the patched view of data[offset, offset + count) into `out`.
void ApplyPatches(const std::vector<Patch>& patches, uint64_t offset, uint8_t* out, size_t count);

} // namespace imaging::tiffrepair
