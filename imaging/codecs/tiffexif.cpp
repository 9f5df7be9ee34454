// SPDX-License-Identifier: GPL-3.0-or-later
#include "tiffexif.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace imaging::tiffexif {

namespace {

constexpr uint16_t kExifPointer = 0x8769;
constexpr uint16_t kGpsPointer = 0x8825;
constexpr uint16_t kInteropPointer = 0xA005;
constexpr uint16_t kMakerNote = 0x927C;
/// Directories of more entries than this are no EXIF a camera writes.
constexpr uint16_t kMaxEntries = 1000;

/// Bytes of one value of a TIFF type; 0 for a type that is none.
size_t TypeSize(uint16_t type) {
    switch (type) {
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED: return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT: return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_FLOAT:
    case TIFF_IFD: return 4;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_DOUBLE: return 8;
    default: return 0;
    }
}

struct Reader {
    ByteSpan d;
    bool big;
    uint32_t U16(size_t at) const { return big ? (d[at] << 8) | d[at + 1] : d[at] | (d[at + 1] << 8); }
    uint32_t U32(size_t at) const {
        return big ? (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) | d[at + 3]
                   : d[at] | (uint32_t(d[at + 1]) << 8) | (uint32_t(d[at + 2]) << 16) | (uint32_t(d[at + 3]) << 24);
    }
};

/// The entries of the directory at `offset`; false when it lies outside the block.
bool ReadDirectory(const Reader& r, uint32_t offset, std::vector<Entry>& out) {
    if (offset < 8 || size_t(offset) + 2 > r.d.size()) return false;
    const uint32_t count = r.U16(offset);
    if (count > kMaxEntries || size_t(offset) + 2 + size_t(count) * 12 > r.d.size()) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = size_t(offset) + 2 + size_t(i) * 12;
        Entry entry;
        entry.tag = uint16_t(r.U16(e));
        entry.type = uint16_t(r.U16(e + 2));
        entry.count = r.U32(e + 4);
        const size_t size = TypeSize(entry.type);
        if (size == 0 || entry.count == 0 || entry.count > r.d.size() / size) continue;
        const size_t bytes = size * entry.count;
        const size_t at = bytes <= 4 ? e + 8 : r.U32(e + 8);
        if (at > r.d.size() || bytes > r.d.size() - at) continue;
        entry.value = r.d.subspan(at, bytes);
        out.push_back(entry);
    }
    return true;
}

int64_t Integer(const Entry& e, bool big, size_t i) {
    const Reader r{e.value, big};
    switch (e.type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
    case TIFF_ASCII: return e.value[i];
    case TIFF_SBYTE: return int8_t(e.value[i]);
    case TIFF_SHORT: return r.U16(2 * i);
    case TIFF_SSHORT: return int16_t(r.U16(2 * i));
    case TIFF_LONG:
    case TIFF_IFD: return r.U32(4 * i);
    case TIFF_SLONG: return int32_t(r.U32(4 * i));
    default: return 0;
    }
}

double Real(const Entry& e, bool big, size_t i) {
    const Reader r{e.value, big};
    switch (e.type) {
    case TIFF_RATIONAL: {
        const uint32_t den = r.U32(8 * i + 4);
        return den ? double(r.U32(8 * i)) / den : 0.0;
    }
    case TIFF_SRATIONAL: {
        const int32_t den = int32_t(r.U32(8 * i + 4));
        return den ? double(int32_t(r.U32(8 * i))) / den : 0.0;
    }
    case TIFF_FLOAT: {
        const uint32_t bits = r.U32(4 * i);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    case TIFF_DOUBLE: {
        const uint64_t bits = (uint64_t(r.U32(8 * i + (big ? 0 : 4))) << 32) | r.U32(8 * i + (big ? 4 : 0));
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    default: return double(Integer(e, big, i));
    }
}

size_t Count(const Entry& e) { return e.value.size() / TypeSize(e.type); }

/// Sets one entry as libtiff's field for its tag says a value is passed: a text, one number,
/// or a count and an array of the field's own element type. False when libtiff has no field
/// of that tag here, the value does not fit it, or libtiff refuses it.
bool SetEntry(TIFF* tif, const Entry& e, bool big) {
    const TIFFField* f = TIFFFindField(tif, e.tag, TIFF_ANY);
    if (!f) return false;
    const TIFFDataType type = TIFFFieldDataType(f);
    if (type == TIFF_ASCII) {
        const auto* text = reinterpret_cast<const char*>(e.value.data());
        std::string value(text, strnlen(text, e.value.size()));
        return TIFFSetField(tif, e.tag, value.c_str()) == 1;
    }
    const int writeCount = TIFFFieldWriteCount(f);
    const bool passCount = TIFFFieldPassCount(f) != 0;
    size_t n = Count(e);
    if (!passCount) {
        if (writeCount == TIFF_VARIABLE || writeCount == TIFF_VARIABLE2) n = 1;
        else if (writeCount < 1 || size_t(writeCount) > n) return false;
        else n = size_t(writeCount);
    }
    if (n == 0 || n > 65535) return false;
    const int size = TIFFFieldSetGetSize(f);
    const bool real = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
    const bool isSigned = type == TIFF_SBYTE || type == TIFF_SSHORT || type == TIFF_SLONG || type == TIFF_SLONG8;
    // The values in the field's own element type, laid out as libtiff copies them.
    std::vector<uint8_t> values(n * size_t(std::max(size, 1)));
    for (size_t i = 0; i < n; ++i) {
        uint8_t* at = values.data() + i * size_t(size);
        if (real && size == 4) {
            const float v = float(Real(e, big, i));
            std::memcpy(at, &v, 4);
        } else if (real && size == 8) {
            const double v = Real(e, big, i);
            std::memcpy(at, &v, 8);
        } else if (!real && (size == 1 || size == 2 || size == 4 || size == 8)) {
            const int64_t v = Integer(e, big, i);
            if (size == 1) at[0] = uint8_t(v);
            else if (size == 2) {
                const uint16_t w = uint16_t(v);
                std::memcpy(at, &w, 2);
            } else if (size == 4) {
                const uint32_t w = uint32_t(v);
                std::memcpy(at, &w, 4);
            } else {
                const uint64_t w = uint64_t(v);
                std::memcpy(at, &w, 8);
            }
        } else {
            return false;
        }
    }
    if (passCount) {
        if (writeCount == TIFF_VARIABLE2) return TIFFSetField(tif, e.tag, uint32_t(n), values.data()) == 1;
        return TIFFSetField(tif, e.tag, int(n), values.data()) == 1;
    }
    if (n > 1) return TIFFSetField(tif, e.tag, values.data()) == 1;
    // One value, passed as C passes it through "...": promoted to int or double.
    if (real) return TIFFSetField(tif, e.tag, Real(e, big, 0)) == 1;
    const int64_t v = Integer(e, big, 0);
    if (size == 8) return TIFFSetField(tif, e.tag, uint64_t(v)) == 1;
    if (size == 4) return isSigned ? TIFFSetField(tif, e.tag, int32_t(v)) == 1 : TIFFSetField(tif, e.tag, uint32_t(v)) == 1;
    return TIFFSetField(tif, e.tag, int(v)) == 1;
}

/// The tags of the first directory that describe the photograph; the file's own structure
/// (size, strips, resolution) is the writer's.
bool IsDescriptive(uint16_t tag) {
    switch (tag) {
    case TIFFTAG_IMAGEDESCRIPTION:
    case TIFFTAG_MAKE:
    case TIFFTAG_MODEL:
    case TIFFTAG_SOFTWARE:
    case TIFFTAG_DATETIME:
    case TIFFTAG_ARTIST:
    case TIFFTAG_COPYRIGHT:
    case 0xC62F: // CameraSerialNumber
    case 0xC630: // LensInfo
        return true;
    default: return false;
    }
}

bool WriteCustom(TIFF* tif, const std::vector<Entry>& entries, bool big, int (*create)(TIFF*), uint64_t& offset) {
    offset = 0;
    if (entries.empty()) return true;
    if (create(tif) != 0) return false;
    int set = 0;
    for (const Entry& e : entries) {
        if (e.tag == kInteropPointer || e.tag == kMakerNote) continue;
        set += SetEntry(tif, e, big) ? 1 : 0;
    }
    // libtiff 4.5 does not free a custom directory's values when the next one is created:
    // each is freed here, once written (or found empty).
    const bool ok = set == 0 || TIFFWriteCustomDirectory(tif, &offset) == 1; // none set: no directory
    TIFFFreeDirectory(tif);
    return ok;
}

} // namespace

bool ParseExifBlock(ByteSpan block, ExifEntries& entries) {
    entries = ExifEntries();
    if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) block = block.subspan(6);
    if (block.size() < 8) return false;
    const bool big = block[0] == 'M' && block[1] == 'M';
    if (!big && !(block[0] == 'I' && block[1] == 'I')) return false;
    const Reader r{block, big};
    if (r.U16(2) != 42) return false;
    entries.bigEndian = big;
    if (!ReadDirectory(r, r.U32(4), entries.ifd0)) return false;
    for (const Entry& e : entries.ifd0) {
        if (e.count != 1 || (e.type != TIFF_LONG && e.type != TIFF_IFD)) continue;
        const uint32_t offset = uint32_t(Integer(e, big, 0));
        if (e.tag == kExifPointer) ReadDirectory(r, offset, entries.exif);
        else if (e.tag == kGpsPointer) ReadDirectory(r, offset, entries.gps);
    }
    return true;
}

bool WriteExifDirectories(TIFF* tif, const ExifEntries& entries, uint64_t& exifOffset, uint64_t& gpsOffset) {
    exifOffset = gpsOffset = 0;
    if (entries.exif.empty() && entries.gps.empty()) return true;
    const bool ok = WriteCustom(tif, entries.exif, entries.bigEndian, TIFFCreateEXIFDirectory, exifOffset) &&
                    WriteCustom(tif, entries.gps, entries.bigEndian, TIFFCreateGPSDirectory, gpsOffset);
    // The file's first directory is begun afresh, with the standard fields.
    TIFFFreeDirectory(tif);
    TIFFCreateDirectory(tif);
    return ok;
}

bool SetMetadataFields(TIFF* tif, const ExifEntries& entries, uint64_t exifOffset, uint64_t gpsOffset,
                       const EncodeParams& params) {
    for (const Entry& e : entries.ifd0) {
        if (IsDescriptive(e.tag)) {
            SetEntry(tif, e, entries.bigEndian); // a tag libtiff refuses is left out
        } else if (e.tag == TIFFTAG_ORIENTATION && e.count == 1 && e.type == TIFF_SHORT) {
            // How the pixels lie, as the EXIF the save made says (1 once turned upright).
            const int64_t orientation = Integer(e, entries.bigEndian, 0);
            if (orientation >= 1 && orientation <= 8 && !TIFFSetField(tif, TIFFTAG_ORIENTATION, int(orientation)))
                return false;
        }
    }
    if (exifOffset && !TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset)) return false;
    if (gpsOffset && !TIFFSetField(tif, TIFFTAG_GPSIFD, gpsOffset)) return false;
    if (!params.xmp.empty() && !TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(params.xmp.size()), params.xmp.data()))
        return false;
    if (!params.iptc.empty()) {
        // The IPTC-NAA field is padded to whole 32-bit words; libtiff counts it in the unit of
        // the type it gives the field (bytes in some versions, words in others).
        std::vector<uint32_t> words((params.iptc.size() + 3) / 4, 0);
        std::memcpy(words.data(), params.iptc.data(), params.iptc.size());
        const TIFFField* field = TIFFFindField(tif, TIFFTAG_RICHTIFFIPTC, TIFF_ANY);
        const bool inWords = field && TIFFFieldSetGetSize(field) == 4;
        const uint32_t count = uint32_t(inWords ? words.size() : words.size() * 4);
        if (!field || !TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, count, words.data())) return false;
    }
    return true;
}

} // namespace imaging::tiffexif
