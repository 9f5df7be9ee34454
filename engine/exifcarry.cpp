// SPDX-License-Identifier: GPL-3.0-or-later
#include "exifcarry.h"

#include "imaging/codec.h"
#include "imaging/limits.h"
#include "imaging/metadatablocks.h"

#include <cstring>
#include <exiv2/exiv2.hpp>
#include <mutex>

namespace {

enum class HeaderWalk {
    Found, ///< the segment looked for
    Ended, ///< the first scan or the end of the image came first
    Broken, ///< a segment that is not one
    Short, ///< the bytes ran out before any of these
};

/// Walks a JPEG's segments before its first scan, giving each (marker, payload) to `visit`,
/// which returns true to stop there (Found).
template <typename Visit> HeaderWalk WalkSegments(std::span<const uint8_t> jpeg, Visit visit) {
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
        if (marker == 0xDA || marker == 0xD9) return HeaderWalk::Ended; // image data starts: no metadata after it
        size_t length = (size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
        if (length < 2) return HeaderWalk::Broken;
        if (pos + 2 + length > jpeg.size()) return HeaderWalk::Short;
        if (visit(marker, jpeg.subspan(pos + 4, length - 2))) return HeaderWalk::Found;
        pos += 2 + length;
    }
    return HeaderWalk::Short;
}

bool StartsWith(std::span<const uint8_t> payload, const char* signature, size_t size) {
    return payload.size() >= size && std::memcmp(payload.data(), signature, size) == 0;
}
bool IsExifSegment(uint8_t marker, std::span<const uint8_t> payload) {
    return marker == 0xE1 && StartsWith(payload, "Exif\0\0", 6);
}
bool IsXmpSegment(uint8_t marker, std::span<const uint8_t> payload) {
    return marker == 0xE1 && StartsWith(payload, kJpegXmpSignature, sizeof kJpegXmpSignature);
}
constexpr char kPhotoshopSignature[] = "Photoshop 3.0";
/// The most of Photoshop resource blocks read for their IPTC: far more than the IPTC limit,
/// far less than a file of thousands of segments could join.
constexpr size_t kMaxResourceBytes = 4u << 20;

/// Walks a JPEG's segments before its first scan up to its EXIF segment (`exif`: its payload).
HeaderWalk WalkToExif(std::span<const uint8_t> jpeg, std::span<const uint8_t>& exif) {
    return WalkSegments(jpeg, [&](uint8_t marker, std::span<const uint8_t> payload) {
        if (!IsExifSegment(marker, payload)) return false;
        exif = payload;
        return true;
    });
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

bool ReadJpegMetadata(std::span<const uint8_t> jpeg, JpegMetadata& found) {
    found = JpegMetadata();
    std::vector<uint8_t> resources; // the Photoshop segments' resource blocks, joined
    const HeaderWalk walk = WalkSegments(jpeg, [&](uint8_t marker, std::span<const uint8_t> payload) {
        if (IsExifSegment(marker, payload)) {
            if (found.exif.empty()) found.exif = payload.subspan(6);
        } else if (IsXmpSegment(marker, payload)) {
            if (found.xmp.empty()) found.xmp = payload.subspan(sizeof kJpegXmpSignature);
        } else if (marker == 0xED && StartsWith(payload, kPhotoshopSignature, sizeof kPhotoshopSignature)) {
            // A resource block may go on in the next segment; what a file can hold before its
            // first scan bounds the sum.
            const auto block = payload.subspan(sizeof kPhotoshopSignature);
            if (resources.size() + block.size() <= kMaxResourceBytes)
                resources.insert(resources.end(), block.begin(), block.end());
        }
        return false;
    });
    if (walk == HeaderWalk::Short) return false;
    const auto iptc = imaging::IptcInResources(resources);
    found.iptc.assign(iptc.begin(), iptc.end());
    return true;
}

namespace {

/// Appends a segment of `marker` with `payload`; false when it does not fit one.
bool AppendSegment(std::vector<uint8_t>& out, uint8_t marker, std::span<const uint8_t> payload) {
    if (payload.size() + 2 > 0xFFFF) return false;
    const size_t length = payload.size() + 2;
    out.insert(out.end(), {0xFF, marker, uint8_t(length >> 8), uint8_t(length & 0xFF)});
    out.insert(out.end(), payload.begin(), payload.end());
    return true;
}

} // namespace

bool JpegWithMetadata(std::span<const uint8_t> jpeg, std::span<const uint8_t> exifApp1, std::span<const uint8_t> xmp,
                      std::span<const uint8_t> iptc, std::vector<uint8_t>& out) {
    out.clear();
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    const std::vector<uint8_t> xmpPayload = imaging::XmpApp1Payload(xmp);
    const std::vector<uint8_t> iptcPayload = imaging::IptcApp13Payload(iptc);
    if (exifApp1.size() + 2 > 0xFFFF || (!xmp.empty() && xmpPayload.empty()) || (!iptc.empty() && iptcPayload.empty()))
        return false;
    out.reserve(jpeg.size() + exifApp1.size() + xmpPayload.size() + iptcPayload.size() + 12);
    out.push_back(0xFF);
    out.push_back(0xD8);
    bool placed = false;
    auto place = [&] {
        if (!exifApp1.empty()) AppendSegment(out, 0xE1, exifApp1);
        if (!xmpPayload.empty()) AppendSegment(out, 0xE1, xmpPayload);
        if (!iptcPayload.empty()) AppendSegment(out, 0xED, iptcPayload);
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

bool JpegWithExif(std::span<const uint8_t> jpeg, std::span<const uint8_t> app1Payload, std::vector<uint8_t>& out) {
    return JpegWithMetadata(jpeg, app1Payload, {}, {}, out);
}

bool JpegWithExifReplaced(std::span<const uint8_t> jpeg, std::span<const uint8_t> app1Payload,
                          std::vector<uint8_t>& out, const std::vector<uint8_t>* xmp) {
    out.clear();
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || app1Payload.size() + 2 > 0xFFFF) return false;
    std::vector<uint8_t> xmpPayload;
    if (xmp) {
        xmpPayload = imaging::XmpApp1Payload(*xmp);
        if (!xmp->empty() && xmpPayload.empty()) return false;
    }
    out.reserve(jpeg.size() + app1Payload.size() + xmpPayload.size());
    out.insert(out.end(), {0xFF, 0xD8});
    bool replaced = false, xmpReplaced = false;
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
        const auto payload = jpeg.subspan(pos + 4, length - 2);
        if (IsExifSegment(marker, payload) && !replaced) {
            AppendSegment(out, 0xE1, app1Payload);
            replaced = true;
        } else if (xmp && IsXmpSegment(marker, payload) && !xmpReplaced) {
            if (!xmpPayload.empty()) AppendSegment(out, 0xE1, xmpPayload);
            xmpReplaced = true;
        } else {
            out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(pos), jpeg.begin() + std::ptrdiff_t(pos + 2 + length));
        }
        pos += 2 + length;
    }
    return false;
}

void PrepareExiv2() {
    // A magic static: the first caller sets Exiv2 up while any other waits.
    static const bool ready = [] {
        // Exiv2 writes its complaints about a camera's odd maker notes to the terminal, even in
        // a quiet batch; what matters reaches the report through its exceptions.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // Adobe's XMP toolkit inside Exiv2 is not safe for threads by itself: Exiv2 takes this
        // lock around its calls, which may nest.
        static std::recursive_mutex toolkit;
        return Exiv2::XmpParser::initialize(
            [](void* data, bool lock) {
                auto* m = static_cast<std::recursive_mutex*>(data);
                if (lock) m->lock();
                else m->unlock();
            },
            &toolkit);
    }();
    (void)ready;
}

namespace {

// Before main, while there is one thread; every entry calls it as well.
const bool kExiv2Prepared = (PrepareExiv2(), true);

/// The tags of a camera RAW's or TIFF's first directory that describe the photograph, not the
/// file's own structure (strips, sub-directories, the sensor's layout), which a new file must
/// not inherit.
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
    case 0xC62F: // CameraSerialNumber (DNG)
    case 0xC630: // LensInfo (DNG)
        return true;
    default: return false;
    }
}

/// The photograph's tags of a RAW or TIFF file: the descriptive ones of its first directory,
/// its EXIF and GPS directories. The maker's notes stay behind: they point into the file's
/// layout and alone often pass what one JPEG segment holds.
Exiv2::ExifData PhotoTagsOf(const Exiv2::ExifData& all) {
    Exiv2::ExifData kept;
    for (const Exiv2::Exifdatum& tag : all) {
        const std::string group = tag.groupName();
        const bool keep = (group == "Image" && IsDescriptiveImageTag(tag.tag())) || group == "GPSInfo" ||
                          (group == "Photo" && tag.tag() != 0x927C /* MakerNote */);
        if (keep) kept.add(tag);
    }
    return kept;
}

bool IsMakerTag(const Exiv2::Exifdatum& tag, const std::string& group) {
    return Exiv2::ExifTags::isMakerGroup(group) || group == "MakerNote" || (group == "Photo" && tag.tag() == 0x927C);
}

/// The maker's notes as Exiv2 keeps them when it cannot read them: one opaque block.
bool IsOpaqueMakerNote(const Exiv2::Exifdatum& tag, const std::string& group) {
    return group == "Photo" && tag.tag() == 0x927C;
}

/// Serial numbers of the camera and the lens and the owner's name, where EXIF keeps them and
/// where the maker's notes Exiv2 reads call them so.
bool IsSerialTag(const Exiv2::Exifdatum& tag, const std::string& group) {
    if (group == "Photo")
        return tag.tag() == 0xA430 /* CameraOwnerName */ || tag.tag() == 0xA431 /* BodySerialNumber */ ||
               tag.tag() == 0xA435 /* LensSerialNumber */;
    if (group == "Image") return tag.tag() == 0xC62F; // CameraSerialNumber (DNG)
    if (!Exiv2::ExifTags::isMakerGroup(group)) return false;
    const std::string name = tag.tagName();
    return name.find("Serial") != std::string::npos || name.find("Owner") != std::string::npos;
}

bool HasThumbnail(const Exiv2::ExifData& exif) {
    return exif.findKey(Exiv2::ExifKey("Exif.Thumbnail.JPEGInterchangeFormat")) != exif.end();
}

bool HasMakerNotes(const Exiv2::ExifData& exif) {
    for (const Exiv2::Exifdatum& tag : exif)
        if (IsMakerTag(tag, tag.groupName())) return true;
    return false;
}

/// Leaves what the mode lets through.
void ApplyMetadataMode(Exiv2::ExifData& exif, MetadataMode mode, bool upright) {
    if (mode == MetadataMode::All) return;
    Exiv2::ExifData kept;
    for (const Exiv2::Exifdatum& tag : exif) {
        const std::string group = tag.groupName();
        bool keep;
        if (Drops(mode, MetadataMode::None)) {
            keep = group == "Image" && tag.tag() == 0x0112 && !upright; // the orientation the pixels need
        } else {
            const bool maker = IsMakerTag(tag, group);
            keep = !(Drops(mode, MetadataMode::NoLocation) && (group == "GPSInfo" || maker)) &&
                   !(Drops(mode, MetadataMode::NoMakerNotes) && maker) &&
                   !(Drops(mode, MetadataMode::NoCameraSerials) &&
                     (IsSerialTag(tag, group) || IsOpaqueMakerNote(tag, group))) &&
                   !(Drops(mode, MetadataMode::NoThumbnail) && group == "Thumbnail");
        }
        if (keep) kept.add(tag);
    }
    exif = kept;
}

bool Encode(const Exiv2::ExifData& exif, Exiv2::ByteOrder order, std::vector<uint8_t>& payload) {
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order, exif);
    if (blob.size() + 6 > imaging::CurrentLimits().maxExifSize) return false;
    payload.assign({'E', 'x', 'i', 'f', 0, 0});
    payload.insert(payload.end(), blob.begin(), blob.end());
    return true;
}

/// The payload of `exif` after the mode's choice, as RewriteExif says.
bool EncodePayload(Exiv2::ExifData& exif, Exiv2::ByteOrder order, MetadataMode mode, const ExifRewrite& how,
                   std::vector<uint8_t>& payload, std::vector<std::string>& lost, std::string& error) {
    payload.clear();
    const bool sourceHadTags = !exif.empty();
    // What the target cannot hold goes, and is named when the mode would have kept it.
    if (!(how.holds & imaging::kHoldsExifThumbnail)) {
        if (HasThumbnail(exif) && !Drops(mode, MetadataMode::NoThumbnail)) lost.push_back("the EXIF thumbnail");
        mode = mode | MetadataMode::NoThumbnail;
    }
    if (!(how.holds & imaging::kHoldsMakerNotes)) {
        if (HasMakerNotes(exif) && !Drops(mode, MetadataMode::NoMakerNotes) && !Drops(mode, MetadataMode::NoLocation))
            lost.push_back("the maker's notes");
        mode = mode | MetadataMode::NoMakerNotes;
    }
    ApplyMetadataMode(exif, mode, how.upright);
    if (!how.copyright.empty()) exif["Exif.Image.Copyright"] = how.copyright;
    if (!how.artist.empty()) exif["Exif.Image.Artist"] = how.artist;
    if (Drops(mode, MetadataMode::None)) {
        // The orientation alone, when the pixels still lie as stored, and what the user gave;
        // else nothing at all.
        if (exif.empty()) return true;
        if (!Encode(exif, order, payload)) {
            error = "EXIF data too large for one segment";
            return false;
        }
        return true;
    }
    if (!sourceHadTags && how.copyright.empty() && how.artist.empty() && !how.resolutionAlone) return true;
    // The resolution goes into the EXIF sub-directory, where readers of camera files look.
    auto setRational = [&](uint16_t tag, int dpi) {
        Exiv2::URationalValue value;
        value.value_.push_back({uint32_t(dpi > 0 ? dpi : 96), 1});
        exif[Exiv2::ExifKey(tag, "Photo").key()] = value;
    };
    setRational(0x011A, how.xDpi);
    setRational(0x011B, how.yDpi);
    // The pixels were turned upright: the tag says so (a viewer would turn them again).
    if (how.upright) exif["Exif.Image.Orientation"] = uint16_t(1);
    if (HasThumbnail(exif)) {
        // The source's thumbnail shows its pixels as they were: kept while they still are,
        // made anew from the new ones, or left out.
        if (how.thumbnail == ThumbnailFate::Drop || (how.thumbnail == ThumbnailFate::Renew && !how.newThumbnail)) {
            Exiv2::ExifThumb(exif).erase();
        } else if (how.thumbnail == ThumbnailFate::Renew) {
            const std::vector<uint8_t> jpeg = how.newThumbnail();
            Exiv2::ExifThumb thumb(exif);
            thumb.erase();
            if (!jpeg.empty()) thumb.setJpegThumbnail(jpeg.data(), long(jpeg.size()));
        }
    }
    if (Encode(exif, order, payload)) return true;
    // Too large for one segment: the thumbnail is the part a viewer can do without.
    if (HasThumbnail(exif)) {
        Exiv2::ExifThumb(exif).erase();
        if (Encode(exif, order, payload)) {
            lost.push_back("the EXIF thumbnail (the EXIF would not fit one segment with it)");
            return true;
        }
    }
    error = "EXIF data too large for one segment";
    return false;
}

} // namespace

bool RewriteExif(std::span<const uint8_t> block, MetadataMode mode, const ExifRewrite& how,
                 std::vector<uint8_t>& payload, std::vector<std::string>& lost, std::string& error) {
    PrepareExiv2();
    try {
        Exiv2::ExifData exif;
        Exiv2::ByteOrder order = Exiv2::littleEndian;
        if (!block.empty()) {
            order = Exiv2::ExifParser::decode(exif, block.data(), uint32_t(block.size()));
            if (order == Exiv2::invalidByteOrder) order = Exiv2::littleEndian;
        }
        return EncodePayload(exif, order, mode, how, payload, lost, error);
    } catch (const std::exception& e) {
        error = std::string("EXIF data cannot be read: ") + e.what();
    } catch (...) {
        error = "EXIF data cannot be read";
    }
    payload.clear();
    return false;
}

bool ExifOfTiffFile(std::span<const uint8_t> file, bool developed, std::vector<uint8_t>& block, std::string& error) {
    std::vector<uint8_t> xmp, iptc;
    return MetadataOfTiffFile(file, developed, block, xmp, iptc, error);
}

bool MetadataOfTiffFile(std::span<const uint8_t> file, bool developed, std::vector<uint8_t>& exif,
                        std::vector<uint8_t>& xmp, std::vector<uint8_t>& iptc, std::string& error) {
    exif.clear();
    xmp.clear();
    iptc.clear();
    PrepareExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(file.data(), long(file.size()));
        if (!image.get()) {
            error = "not a file whose metadata can be read";
            return false;
        }
        image->readMetadata();
        Exiv2::ExifData tags = PhotoTagsOf(image->exifData());
        // The orientation alone is the file's own field, which every TIFF writer sets: no
        // photograph's EXIF.
        const bool orientationOnly = tags.count() == 1 && tags.begin()->groupName() == "Image" && tags.begin()->tag() == 0x0112;
        if (!tags.empty() && !orientationOnly) {
            if (developed) tags["Exif.Photo.ColorSpace"] = uint16_t(1); // developed into sRGB
            Exiv2::Blob blob;
            Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, tags);
            exif.assign(blob.begin(), blob.end());
        }
        const std::string& packet = image->xmpPacket();
        xmp.assign(packet.begin(), packet.end());
        if (!image->iptcData().empty()) {
            const Exiv2::DataBuf datasets = Exiv2::IptcParser::encode(image->iptcData());
            if (datasets.size_ > 0) iptc.assign(datasets.pData_, datasets.pData_ + datasets.size_);
        }
        return true;
    } catch (const std::exception& e) {
        error = std::string("the metadata cannot be read: ") + e.what();
    } catch (...) {
        error = "the metadata cannot be read";
    }
    exif.clear();
    xmp.clear();
    iptc.clear();
    return false;
}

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
    std::vector<uint8_t> block;
    if (!ExifOfTiffFile(source, true, block, error)) {
        payload.clear();
        return false;
    }
    return BuildExifPayloadFromBlock(block, xDpi, yDpi, upright, payload, error, mode);
}

bool BuildExifPayloadFromBlock(std::span<const uint8_t> block, int xDpi, int yDpi, bool upright,
                               std::vector<uint8_t>& payload, std::string& error, MetadataMode mode) {
    ExifRewrite how;
    how.xDpi = xDpi;
    how.yDpi = yDpi;
    how.upright = upright;
    how.thumbnail = upright ? ThumbnailFate::Drop : ThumbnailFate::Keep;
    std::vector<std::string> lost;
    return RewriteExif(block, mode, how, payload, lost, error);
}
