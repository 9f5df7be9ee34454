// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/metadatacarry.h"

#include "engine/xmpcarry.h"
#include "imaging/codec.h"
#include "imaging/exiforientation.h"
#include "imaging/fileio.h"
#include "imaging/image.h"
#include "imaging/limits.h"


namespace {

bool IsJpeg(std::span<const uint8_t> d) { return d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }

/// The limits every block read from a file keeps, whatever kind of file it came from.
void Bound(SourceMetadata& m) {
    const imaging::Limits& limits = imaging::CurrentLimits();
    std::string dropped;
    auto drop = [&](std::vector<uint8_t>& block, size_t limit, const char* name) {
        if (block.size() <= limit) return;
        block.clear();
        dropped += std::string(dropped.empty() ? "" : ", ") + name;
    };
    if (m.exif.size() + 6 > limits.maxExifSize) m.exifDropped = true;
    drop(m.exif, limits.maxExifSize > 6 ? limits.maxExifSize - 6 : 0, "EXIF");
    drop(m.xmp, limits.maxXmpSize, "XMP");
    drop(m.iptc, limits.maxIptcSize, "IPTC");
    if (!dropped.empty())
        m.warning += std::string(m.warning.empty() ? "" : "; ") + "metadata: " + dropped +
                     " larger than the limit, not kept";
}

} // namespace

bool MetadataInFile(const imaging::Image& decoded) {
    const imaging::Codec* row = imaging::CodecForId(decoded.FormatId());
    return row && row->metadataFromFile;
}

bool ReadSourceMetadata(std::span<const uint8_t> file, bool whole, const imaging::Image& decoded,
                        SourceMetadata& out) {
    out = SourceMetadata();
    if (!MetadataInFile(decoded)) {
        out.exif = decoded.Exif();
        out.xmp = decoded.Xmp();
        out.iptc = decoded.Iptc();
        return true;
    }
    const bool raw = imaging::CodecForId(decoded.FormatId()) == &imaging::kRawCodec;
    // The route a JPEG's or a RAW's EXIF always took; a TIFF's tags are new to it.
    out.exifRoute = IsJpeg(file) || raw;
    if (IsJpeg(file)) {
        JpegMetadata found;
        if (!ReadJpegMetadata(file, found)) {
            if (!whole) return false;
        }
        out.exif.assign(found.exif.begin(), found.exif.end());
        out.xmp.assign(found.xmp.begin(), found.xmp.end());
        out.iptc = std::move(found.iptc);
        // A packet some writers end with NULs: the XML is what travels.
        while (!out.xmp.empty() && out.xmp.back() == 0) out.xmp.pop_back();
    } else {
        // Exiv2 reads a TIFF's directories wherever they lie: it is given the whole file (as a
        // copy in memory, never mapped: a file cut short while it is read must not bring the
        // batch down).
        if (!whole) return false;
        std::string error;
        if (!MetadataOfTiffFile(file, raw, out.exif, out.xmp, out.iptc, error))
            out.warning = "metadata: " + error;
    }
    Bound(out);
    return true;
}

SourceMetadata ReadSourceMetadata(const std::string& path, const imaging::Image& decoded) {
    SourceMetadata out;
    if (!MetadataInFile(decoded)) {
        ReadSourceMetadata({}, true, decoded, out);
        return out;
    }
    imaging::FileBytes file;
    std::string error;
    // A JPEG's segments lie before its first scan: its first bytes are usually enough.
    if (!file.OpenStart(path, imaging::kHeaderStartBytes, error)) return out;
    if (ReadSourceMetadata(file.Bytes(), file.Whole(), decoded, out)) return out;
    if (file.Open(path, error)) ReadSourceMetadata(file.Bytes(), true, decoded, out);
    return out;
}

void CarryMetadata(const SourceMetadata& source, MetadataMode mode, const std::string& copyright,
                   const std::string& artist, const CarryTarget& target, CarriedMetadata& carried) {
    carried = CarriedMetadata();
    if (!source.warning.empty()) carried.warnings.push_back(source.warning);
    const unsigned holds = target.row ? target.row->metadata : 0;
    const std::string format = target.row ? target.row->name : "this format";
    const bool none = Drops(mode, MetadataMode::None);
    std::vector<std::string> lost;
    // What the choice keeps of each kind, where the target cannot hold that kind at all. With
    // none, the EXIF still has the orientation to give where the pixels lie as stored.
    const bool orientationNeeded =
        !target.upright && !source.exif.empty() && imaging::ExifOrientation(source.exif) != 1;
    if (!(holds & imaging::kHoldsExif) && !source.exif.empty() && (!none || orientationNeeded))
        lost.push_back(none ? "the EXIF orientation" : "EXIF");
    if (!(holds & imaging::kHoldsXmp) && !source.xmp.empty() && !none) lost.push_back("XMP");
    // A format with XMP but no IPTC gets the IPTC's fields in its XMP (FoldIptc below).
    const bool foldIptc = (holds & imaging::kHoldsXmp) && !(holds & imaging::kHoldsIptc);
    if (!(holds & imaging::kHoldsIptc) && !source.iptc.empty() && !none && !foldIptc) lost.push_back("IPTC");
    const bool given = !copyright.empty() || !artist.empty();
    if (given && !(holds & (imaging::kHoldsExif | imaging::kHoldsXmp)))
        lost.push_back(copyright.empty() ? "the artist" : artist.empty() ? "the copyright" : "the copyright and the artist");

    if (holds & imaging::kHoldsExif) {
        ExifRewrite how;
        how.xDpi = target.xDpi;
        how.yDpi = target.yDpi;
        how.upright = target.upright;
        how.resolutionAlone = source.exifRoute && target.row->exifRouteResolution && !source.exifDropped;
        how.copyright = copyright;
        how.artist = artist;
        how.thumbnail = target.thumbnail;
        how.newThumbnail = target.newThumbnail;
        how.holds = holds;
        how.format = format;
        std::string error;
        if (!RewriteExif(source.exif, mode, how, carried.exifApp1, lost, error))
            carried.warnings.push_back("metadata: EXIF not kept (" + error + ")");
    }
    XmpRewrite how;
    how.upright = target.upright;
    how.copyright = copyright;
    how.artist = artist;
    if (holds & imaging::kHoldsXmp) {
        std::string error;
        if (foldIptc && !source.iptc.empty() && !none) {
            // What the choice keeps of the IPTC, without the copyright and artist (the XMP
            // gets those itself).
            if (!RewriteIptc(source.iptc, mode, XmpRewrite(), how.iptc, error)) {
                carried.warnings.push_back("metadata: IPTC not kept (" + error + ")");
                how.iptc.clear();
            } else if (!how.iptc.empty()) {
                carried.warnings.push_back("metadata: IPTC kept in the XMP only (" + format + " holds no IPTC)");
            }
        }
        if (!RewriteXmp(source.xmp, mode, how, carried.xmp, error)) {
            carried.warnings.push_back("metadata: XMP not kept (" + error + ")");
        } else if (target.row->maxXmp > 0 && carried.xmp.size() > target.row->maxXmp) {
            carried.xmp.clear();
            carried.warnings.push_back("metadata: XMP not kept (larger than a " + format + " file holds)");
        }
    }
    if (holds & imaging::kHoldsIptc) {
        std::string error;
        if (!RewriteIptc(source.iptc, mode, how, carried.iptc, error))
            carried.warnings.push_back("metadata: IPTC not kept (" + error + ")");
    }
    if (!lost.empty()) carried.warnings.push_back("metadata: " + ListedWithAnd(lost) + " not kept (" + format + " holds none)");
}
