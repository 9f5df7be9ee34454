#include "exifcarry.h"

#include "imaging/limits.h"

#include <cstring>
#include <exiv2/exiv2.hpp>

std::span<const uint8_t> FindExifSegment(std::span<const uint8_t> jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return {};
    size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        if (jpeg[pos] != 0xFF) return {};
        uint8_t marker = jpeg[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return {}; // image data starts: no EXIF before it
        size_t length = (size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
        if (length < 2 || pos + 2 + length > jpeg.size()) return {};
        auto payload = jpeg.subspan(pos + 4, length - 2);
        if (marker == 0xE1 && payload.size() >= 6 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0)
            return payload;
        pos += 2 + length;
    }
    return {};
}

bool BuildExifPayload(std::span<const uint8_t> jpeg, int xDpi, int yDpi, bool upright,
                      std::vector<uint8_t>& payload, std::string& error) {
    if (jpeg.size() < 3 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[2] != 0xFF) {
        error = "source is not a JPEG file";
        return false;
    }
    auto segment = FindExifSegment(jpeg);
    if (segment.size() > 6) segment = segment.subspan(6);
    else segment = {};
    return BuildExifPayloadFromBlock(segment, xDpi, yDpi, upright, payload, error);
}

bool BuildExifPayloadFromBlock(std::span<const uint8_t> block, int xDpi, int yDpi, bool upright,
                               std::vector<uint8_t>& payload, std::string& error) {
    try {
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order = Exiv2::littleEndian;
        if (!block.empty()) {
            order = Exiv2::ExifParser::decode(exif, block.data(), uint32_t(block.size()));
            if (order == Exiv2::invalidByteOrder) order = Exiv2::littleEndian;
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
    } catch (const std::exception& e) {
        error = std::string("EXIF data cannot be read: ") + e.what();
    } catch (...) {
        error = "EXIF data cannot be read";
    }
    return false;
}
