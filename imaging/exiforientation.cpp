// SPDX-License-Identifier: GPL-3.0-or-later
#include "exiforientation.h"

#include "bytereader.h"

#include <cstring>

namespace imaging {

// Takes the byte order from the first two bytes, then walks the first directory's entries until
// one matches; a failed check or no match gives 1.
int ExifOrientation(std::span<const uint8_t> exif) {
    // Offsets in the block count from the byte-order mark, so the prefix goes first.
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
    ByteReader r(exif);
    // Both marks repeat one byte, so either read order works.
    const uint16_t order = r.U16LE();
    const bool little = order == 0x4949; // "II"
    if (!little && order != 0x4D4D) return 1;
    auto u16 = [&] { return little ? r.U16LE() : r.U16BE(); };
    auto u32 = [&] { return little ? r.U32LE() : r.U32BE(); };
    if (u16() != 42) return 1;
    if (!r.Seek(u32())) return 1;
    const uint16_t entries = u16();
    for (uint16_t i = 0; i < entries && !r.Failed(); ++i) {
        const uint16_t tag = u16(), type = u16();
        const uint32_t count = u32();
        const size_t valueAt = r.Pos();
        if (tag == 0x0112 && type == 3 && count >= 1) { // SHORT, inline
            // The value fills the field's first two bytes: big-endian 00 06 00 00 gives 6.
            const int value = u16();
            return !r.Failed() && value >= 1 && value <= 8 ? value : 1;
        }
        if (!r.Seek(valueAt + 4)) return 1;
    }
    return 1;
}

} // namespace imaging
