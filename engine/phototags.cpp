// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/phototags.h"

#include "engine/exifcarry.h"
#include "imaging/fileio.h"

#include <cstdio>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <sys/stat.h>

namespace {

/// A text tag as the file has it, without the NULs and blanks cameras pad it with.
std::string TrimmedTag(const Exiv2::ExifData& exif, const char* key) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end()) return {};
    std::string text = it->toString();
    const size_t end = text.find_last_not_of(std::string(" \t\r\n\0", 5));
    if (end == std::string::npos) return {};
    text.resize(end + 1);
    const size_t begin = text.find_first_not_of(" \t\r\n");
    return text.substr(begin);
}

void TakeTags(const Exiv2::ExifData& exif, PhotoTags& tags) {
    tags.taken = ParseExifDate(TrimmedTag(exif, "Exif.Photo.DateTimeOriginal"));
    tags.make = TrimmedTag(exif, "Exif.Image.Make");
    tags.model = TrimmedTag(exif, "Exif.Image.Model");
}

} // namespace

std::optional<std::tm> ParseExifDate(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep1 = 0, sep2 = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%4d%c%2d%c%2d %2d:%2d:%2d%n", &y, &sep1, &mo, &sep2, &d, &h, &mi, &s, &used) != 8)
        return std::nullopt;
    if ((sep1 != ':' && sep1 != '-') || sep2 != sep1 || used < 19) return std::nullopt;
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    // The weekday and the day of the year, for formats that show them; the camera's clock
    // is taken as it is, not moved by a time zone.
    std::tm normal = tm;
    if (timegm(&normal) != -1) {
        tm.tm_wday = normal.tm_wday;
        tm.tm_yday = normal.tm_yday;
    }
    return tm;
}

bool ReadPhotoTagsFromBlock(std::span<const uint8_t> block, PhotoTags& tags) {
    if (block.empty()) return false;
    PrepareExiv2();
    try {
        Exiv2::ExifData exif;
        if (Exiv2::ExifParser::decode(exif, block.data(), uint32_t(block.size())) == Exiv2::invalidByteOrder)
            return false;
        TakeTags(exif, tags);
        return true;
    } catch (...) {
        return false;
    }
}

PhotoTags ReadPhotoTags(const std::string& path) {
    PhotoTags tags;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return tags;
    std::tm local{};
    if (localtime_r(&st.st_mtime, &local)) tags.modified = local;
    // Only a regular file is opened: a pipe in a source's place would block the read.
    if (!S_ISREG(st.st_mode)) return tags;

    // A JPEG's tags stand before its first scan: its first bytes are enough.
    imaging::FileBytes start;
    std::string error;
    if (!start.OpenStart(path, imaging::kHeaderStartBytes, error)) return tags;
    const auto bytes = start.Bytes();
    const bool jpeg = bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
    if (jpeg && (start.Whole() || ExifSegmentDecided(bytes))) {
        const auto segment = FindExifSegment(bytes);
        if (segment.size() > 6) ReadPhotoTagsFromBlock(segment.subspan(6), tags);
        return tags;
    }
    start.Release();
    PrepareExiv2();
    try {
        // The file itself, never a protocol: a source path that looks like an address is a
        // path all the same.
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
        if (!image.get()) return tags;
        image->readMetadata();
        TakeTags(image->exifData(), tags);
    } catch (...) {
        // A format Exiv2 does not know, or damaged metadata: the file's date stands.
    }
    return tags;
}
