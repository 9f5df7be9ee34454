#include "exifcarry.h"

#include "imaging/codec.h"
#include "imaging/limits.h"

#include <cstring>
#include <exiv2/exiv2.hpp>

namespace {

enum class HeaderWalk {
    Found, ///< the EXIF segment
    Ended, ///< the first scan or the end of the image came first
    Broken, ///< a segment that is not one
    Short, ///< the bytes ran out before any of these
};

/// Walks a JPEG's segments before its first scan up to its EXIF segment (`exif`: its payload).
HeaderWalk WalkToExif(std::span<const uint8_t> jpeg, std::span<const uint8_t>& exif) {
    if (jpeg.size() < 4) return HeaderWalk::Short;
    if (jpeg[0] != 0xFF || jpeg[1] != 0xD8) return HeaderWalk::Broken;
    size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        if (jpeg[pos] != 0xFF) return HeaderWalk::Broken;
        uint8_t marker = jpeg[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return HeaderWalk::Ended; // image data starts: no EXIF before it
        size_t length = (size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
        if (length < 2) return HeaderWalk::Broken;
        if (pos + 2 + length > jpeg.size()) return HeaderWalk::Short;
        auto payload = jpeg.subspan(pos + 4, length - 2);
        if (marker == 0xE1 && payload.size() >= 6 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0) {
            exif = payload;
            return HeaderWalk::Found;
        }
        pos += 2 + length;
    }
    return HeaderWalk::Short;
}

} // namespace

std::span<const uint8_t> FindExifSegment(std::span<const uint8_t> jpeg) {
    std::span<const uint8_t> exif;
    return WalkToExif(jpeg, exif) == HeaderWalk::Found ? exif : std::span<const uint8_t>();
}

bool ExifSegmentDecided(std::span<const uint8_t> jpegStart) {
    std::span<const uint8_t> exif;
    return WalkToExif(jpegStart, exif) != HeaderWalk::Short;
}

bool JpegWithExif(std::span<const uint8_t> jpeg, std::span<const uint8_t> app1Payload, std::vector<uint8_t>& out) {
    out.clear();
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || app1Payload.size() + 2 > 0xFFFF) return false;
    out.reserve(jpeg.size() + app1Payload.size() + 4);
    out.push_back(0xFF);
    out.push_back(0xD8);
    bool placed = app1Payload.empty();
    auto place = [&] {
        const size_t length = app1Payload.size() + 2;
        out.insert(out.end(), {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length & 0xFF)});
        out.insert(out.end(), app1Payload.begin(), app1Payload.end());
        placed = true;
    };
    size_t pos = 2;
    while (pos + 2 <= jpeg.size()) {
        if (jpeg[pos] != 0xFF) return false;
        const uint8_t marker = jpeg[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7)) return false;
        if (pos + 4 > jpeg.size()) return false;
        const size_t length = (size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
        if (length < 2 || pos + 2 + length > jpeg.size()) return false;
        if (!placed && marker != 0xE0) place();
        if (marker == 0xDA) { // the image data, to the end as it is
            out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(pos), jpeg.end());
            return true;
        }
        if (marker != 0xE1 && marker != 0xED)
            out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(pos), jpeg.begin() + std::ptrdiff_t(pos + 2 + length));
        pos += 2 + length;
    }
    return false;
}

bool JpegWithExifReplaced(std::span<const uint8_t> jpeg, std::span<const uint8_t> app1Payload,
                          std::vector<uint8_t>& out) {
    out.clear();
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || app1Payload.size() + 2 > 0xFFFF) return false;
    static constexpr uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
    out.reserve(jpeg.size() + app1Payload.size());
    out.insert(out.end(), {0xFF, 0xD8});
    bool replaced = false;
    size_t pos = 2;
    while (pos + 2 <= jpeg.size()) {
        if (jpeg[pos] != 0xFF) return false;
        const uint8_t marker = jpeg[pos + 1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7)) return false;
        if (pos + 4 > jpeg.size()) return false;
        const size_t length = (size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
        if (length < 2 || pos + 2 + length > jpeg.size()) return false;
        if (marker == 0xDA) {
            out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(pos), jpeg.end());
            return replaced;
        }
        const bool exif = marker == 0xE1 && length >= 8 && std::equal(std::begin(kExif), std::end(kExif), jpeg.begin() + std::ptrdiff_t(pos + 4));
        if (exif && !replaced) {
            const size_t size = app1Payload.size() + 2;
            out.insert(out.end(), {0xFF, 0xE1, uint8_t(size >> 8), uint8_t(size & 0xFF)});
            out.insert(out.end(), app1Payload.begin(), app1Payload.end());
            replaced = true;
        } else {
            out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(pos), jpeg.begin() + std::ptrdiff_t(pos + 2 + length));
        }
        pos += 2 + length;
    }
    return false;
}

namespace {

// Exiv2 writes its complaints about a camera's odd maker notes to the terminal, even in a
// quiet batch; what matters reaches the report through its exceptions.
const bool kExiv2Muted = [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    return true;
}();

/// The tags of a camera RAW's first directory that describe the photograph, not the file's
/// own structure (strips, sub-directories, the sensor's layout), which a new file must not
/// inherit.
bool IsDescriptiveImageTag(uint16_t tag) {
    switch (tag) {
    case 0x010E: // ImageDescription
    case 0x010F: // Make
    case 0x0110: // Model
    case 0x0112: // Orientation
    case 0x0131: // Software
    case 0x0132: // DateTime
    case 0x013B: // Artist
    case 0x8298: // Copyright
    case 0xC630: // LensInfo (DNG)
        return true;
    default: return false;
    }
}

/// The photograph's tags of a RAW file: the descriptive ones of its first directory, its EXIF
/// and GPS directories. The maker's notes stay behind: they point into the RAW file's layout
/// and alone often pass what one JPEG segment holds.
Exiv2::ExifData RawPhotoTags(std::span<const uint8_t> raw) {
    auto file = Exiv2::ImageFactory::open(raw.data(), long(raw.size()));
    file->readMetadata();
    Exiv2::ExifData kept;
    for (const Exiv2::Exifdatum& tag : file->exifData()) {
        const std::string group = tag.groupName();
        const bool keep = (group == "Image" && IsDescriptiveImageTag(tag.tag())) || group == "GPSInfo" ||
                          (group == "Photo" && tag.tag() != 0x927C /* MakerNote */);
        if (keep) kept.add(tag);
    }
    return kept;
}

/// Leaves what the mode lets through.
void ApplyMetadataMode(Exiv2::ExifData& exif, MetadataMode mode, bool upright) {
    if (mode == MetadataMode::All) return;
    Exiv2::ExifData kept;
    for (const Exiv2::Exifdatum& tag : exif) {
        const std::string group = tag.groupName();
        const bool location = group == "GPSInfo" || Exiv2::ExifTags::isMakerGroup(group) ||
                              (group == "Photo" && tag.tag() == 0x927C /* MakerNote */);
        const bool orientation = group == "Image" && tag.tag() == 0x0112;
        if (mode == MetadataMode::NoLocation ? !location : orientation && !upright) kept.add(tag);
    }
    exif = kept;
}

/// The payload of `exif` after the mode's choice, with the resolution and the orientation set.
bool EncodePayload(Exiv2::ExifData& exif, Exiv2::ByteOrder order, int xDpi, int yDpi, bool upright,
                   std::vector<uint8_t>& payload, std::string& error, MetadataMode mode) {
    ApplyMetadataMode(exif, mode, upright);
    if (mode == MetadataMode::None) {
        // The orientation alone, when the pixels still lie as stored; else nothing at all.
        payload.clear();
        if (exif.empty()) return true;
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, order, exif);
        payload.assign({'E', 'x', 'i', 'f', 0, 0});
        payload.insert(payload.end(), blob.begin(), blob.end());
        return true;
    }
    // The resolution goes into the EXIF sub-directory, where readers of camera files look.
    auto setRational = [&](uint16_t tag, int dpi) {
        Exiv2::URationalValue value;
        value.value_.push_back({uint32_t(dpi > 0 ? dpi : 96), 1});
        exif[Exiv2::ExifKey(tag, "Photo").key()] = value;
    };
    setRational(0x011A, xDpi);
    setRational(0x011B, yDpi);
    if (upright) {
        // The pixels were turned upright: the tag says so, and the source's thumbnail,
        // which still lies as the source did, is left out.
        exif["Exif.Image.Orientation"] = uint16_t(1);
        Exiv2::ExifThumb(exif).erase();
    }
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order, exif);
    if (blob.size() + 6 > imaging::CurrentLimits().maxExifSize) {
        error = "EXIF data too large for one segment";
        return false;
    }
    payload.assign({'E', 'x', 'i', 'f', 0, 0});
    payload.insert(payload.end(), blob.begin(), blob.end());
    return true;
}

} // namespace

bool BuildExifPayload(std::span<const uint8_t> source, int xDpi, int yDpi, bool upright,
                      std::vector<uint8_t>& payload, std::string& error, MetadataMode mode) {
    const bool jpeg = source.size() >= 3 && source[0] == 0xFF && source[1] == 0xD8 && source[2] == 0xFF;
    if (jpeg) {
        auto segment = FindExifSegment(source);
        segment = segment.size() > 6 ? segment.subspan(6) : std::span<const uint8_t>();
        return BuildExifPayloadFromBlock(segment, xDpi, yDpi, upright, payload, error, mode);
    }
    if (!imaging::kRawCodec.sniff(source)) {
        error = "source is neither a JPEG nor a camera RAW file";
        return false;
    }
    try {
        Exiv2::ExifData exif = RawPhotoTags(source);
        exif["Exif.Photo.ColorSpace"] = uint16_t(1); // developed into sRGB
        return EncodePayload(exif, Exiv2::littleEndian, xDpi, yDpi, upright, payload, error, mode);
    } catch (const std::exception& e) {
        error = std::string("EXIF data cannot be read: ") + e.what();
    } catch (...) {
        error = "EXIF data cannot be read";
    }
    return false;
}

bool BuildExifPayloadFromBlock(std::span<const uint8_t> block, int xDpi, int yDpi, bool upright,
                               std::vector<uint8_t>& payload, std::string& error, MetadataMode mode) {
    try {
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order = Exiv2::littleEndian;
        if (!block.empty()) {
            order = Exiv2::ExifParser::decode(exif, block.data(), uint32_t(block.size()));
            if (order == Exiv2::invalidByteOrder) order = Exiv2::littleEndian;
        }
        return EncodePayload(exif, order, xDpi, yDpi, upright, payload, error, mode);
    } catch (const std::exception& e) {
        error = std::string("EXIF data cannot be read: ") + e.what();
    } catch (...) {
        error = "EXIF data cannot be read";
    }
    return false;
}
