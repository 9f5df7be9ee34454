// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/xmpcarry.h"

#include "engine/exifcarry.h"

#include <algorithm>
#include <exiv2/exiv2.hpp>

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

/// Where the XMP says where the picture was taken: the GPS position and the place names.
bool IsXmpLocation(const std::string& key) {
    static const char* const kPrefixes[] = {
        "Xmp.exif.GPS",         "Xmp.photoshop.City",         "Xmp.photoshop.State",
        "Xmp.photoshop.Country", "Xmp.iptc.Location",         "Xmp.iptc.CountryCode",
        "Xmp.iptcExt.LocationCreated", "Xmp.iptcExt.LocationShown"};
    return std::any_of(std::begin(kPrefixes), std::end(kPrefixes), [&](const char* p) { return StartsWith(key, p); });
}

/// Serial numbers and the owner's name, as the XMP schemas of cameras name them
/// (aux:SerialNumber, exifEX:BodySerialNumber, aux:OwnerName, exifEX:CameraOwnerName...).
bool IsXmpSerial(const Exiv2::Xmpdatum& datum) {
    const std::string name = datum.tagName();
    return name.find("SerialNumber") != std::string::npos || name == "OwnerName" || name == "CameraOwnerName";
}

/// Whether the mode drops anything an XMP packet can hold.
bool DropsFromXmp(MetadataMode mode) {
    return Drops(mode, MetadataMode::NoLocation) || Drops(mode, MetadataMode::NoCameraSerials) ||
           Drops(mode, MetadataMode::NoThumbnail);
}

bool MentionsOrientation(std::span<const uint8_t> packet) {
    static constexpr std::string_view kWord = "Orientation";
    return std::search(packet.begin(), packet.end(), kWord.begin(), kWord.end()) != packet.end();
}

/// Replaces every value of `key` with `value` read as `type` (a language alternative or a
/// sequence: how dc:rights and dc:creator are defined).
void SetXmp(Exiv2::XmpData& xmp, const char* key, Exiv2::TypeId type, const std::string& text) {
    const Exiv2::XmpKey k(key);
    for (auto it = xmp.findKey(k); it != xmp.end(); it = xmp.findKey(k)) xmp.erase(it);
    Exiv2::Value::AutoPtr value = Exiv2::Value::create(type);
    value->read(type == Exiv2::langAlt ? "lang=x-default " + text : text);
    xmp.add(k, value.get());
}

} // namespace

bool RewriteXmp(std::span<const uint8_t> packet, MetadataMode mode, const XmpRewrite& how, std::vector<uint8_t>& out,
                std::string& error) {
    out.clear();
    const bool none = Drops(mode, MetadataMode::None);
    const bool given = !how.copyright.empty() || !how.artist.empty();
    const bool fold = !none && !how.iptc.empty();
    if (none && !given) return true;
    if (packet.empty() && !given && !fold) return true;
    // Nothing to change: the packet goes as the source has it, byte for byte.
    if (!none && !given && !fold && !DropsFromXmp(mode) && !(how.upright && MentionsOrientation(packet))) {
        out.assign(packet.begin(), packet.end());
        return true;
    }
    PrepareExiv2();
    try {
        Exiv2::XmpData xmp;
        if (!none && !packet.empty() &&
            Exiv2::XmpParser::decode(xmp, std::string(packet.begin(), packet.end())) != 0) {
            error = "the XMP data cannot be read";
            return false;
        }
        Exiv2::XmpData kept;
        for (const Exiv2::Xmpdatum& datum : xmp) {
            const std::string key = datum.key();
            if (Drops(mode, MetadataMode::NoLocation) && IsXmpLocation(key)) continue;
            if (Drops(mode, MetadataMode::NoCameraSerials) && IsXmpSerial(datum)) continue;
            if (Drops(mode, MetadataMode::NoThumbnail) && StartsWith(key, "Xmp.xmp.Thumbnails")) continue;
            // Extended XMP in further JPEG segments does not travel: nothing may point to it.
            if (key == "Xmp.xmpNote.HasExtendedXMP") continue;
            kept.add(datum);
        }
        if (fold) {
            Exiv2::IptcData iptc;
            if (Exiv2::IptcParser::decode(iptc, how.iptc.data(), uint32_t(how.iptc.size())) == 0) {
                Exiv2::XmpData mapped;
                Exiv2::copyIptcToXmp(iptc, mapped);
                // What the XMP says itself stands: it is the newer record of the two.
                for (const Exiv2::Xmpdatum& datum : mapped)
                    if (kept.findKey(Exiv2::XmpKey(datum.key())) == kept.end()) kept.add(datum);
            }
        }
        if (how.upright) {
            const auto orientation = kept.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
            if (orientation != kept.end()) orientation->setValue("1");
        }
        if (!how.copyright.empty()) SetXmp(kept, "Xmp.dc.rights", Exiv2::langAlt, how.copyright);
        if (!how.artist.empty()) SetXmp(kept, "Xmp.dc.creator", Exiv2::xmpSeq, how.artist);
        if (kept.empty()) return true;
        std::string text;
        if (Exiv2::XmpParser::encode(text, kept, Exiv2::XmpParser::useCompactFormat) != 0) {
            error = "the XMP data cannot be written";
            return false;
        }
        out.assign(text.begin(), text.end());
        return true;
    } catch (const std::exception& e) {
        error = std::string("the XMP data cannot be read: ") + e.what();
    } catch (...) {
        error = "the XMP data cannot be read";
    }
    out.clear();
    return false;
}

namespace {

/// The IPTC datasets of the place the picture shows: its location code and name, city,
/// sub-location, province or state, country code and name.
bool IsIptcLocation(const Exiv2::Iptcdatum& datum) {
    if (datum.record() != Exiv2::IptcDataSets::application2) return false;
    switch (datum.tag()) {
    case Exiv2::IptcDataSets::LocationCode:
    case Exiv2::IptcDataSets::LocationName:
    case Exiv2::IptcDataSets::City:
    case Exiv2::IptcDataSets::SubLocation:
    case Exiv2::IptcDataSets::ProvinceState:
    case Exiv2::IptcDataSets::CountryCode:
    case Exiv2::IptcDataSets::CountryName:
        return true;
    default: return false;
    }
}

bool Ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
}

void SetIptc(Exiv2::IptcData& iptc, const char* key, const std::string& text) {
    const Exiv2::IptcKey k(key);
    for (auto it = iptc.findKey(k); it != iptc.end(); it = iptc.findKey(k)) iptc.erase(it);
    Exiv2::StringValue value(text);
    iptc.add(k, &value);
}

} // namespace

bool RewriteIptc(std::span<const uint8_t> datasets, MetadataMode mode, const XmpRewrite& how,
                 std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    if (datasets.empty() || Drops(mode, MetadataMode::None)) return true;
    const bool given = !how.copyright.empty() || !how.artist.empty();
    if (!given && !Drops(mode, MetadataMode::NoLocation)) {
        out.assign(datasets.begin(), datasets.end());
        return true;
    }
    PrepareExiv2();
    try {
        Exiv2::IptcData iptc;
        if (Exiv2::IptcParser::decode(iptc, datasets.data(), uint32_t(datasets.size())) != 0) {
            error = "the IPTC data cannot be read";
            return false;
        }
        Exiv2::IptcData kept;
        for (const Exiv2::Iptcdatum& datum : iptc)
            if (!(Drops(mode, MetadataMode::NoLocation) && IsIptcLocation(datum))) kept.add(datum);
        if (!how.copyright.empty()) SetIptc(kept, "Iptc.Application2.Copyright", how.copyright);
        if (!how.artist.empty()) SetIptc(kept, "Iptc.Application2.Byline", how.artist);
        // Texts beyond ASCII are UTF-8, as the record's character set then says.
        const Exiv2::IptcKey charset("Iptc.Envelope.CharacterSet");
        if (!Ascii(how.copyright + how.artist) && kept.findKey(charset) == kept.end()) {
            Exiv2::StringValue utf8("\033%G");
            kept.add(charset, &utf8);
        }
        if (kept.empty()) return true;
        // Records go in their order (the envelope first), datasets within one as they were.
        Exiv2::IptcData ordered;
        for (uint16_t record : {Exiv2::IptcDataSets::envelope, Exiv2::IptcDataSets::application2})
            for (const Exiv2::Iptcdatum& datum : kept)
                if (datum.record() == record) ordered.add(datum);
        for (const Exiv2::Iptcdatum& datum : kept)
            if (datum.record() != Exiv2::IptcDataSets::envelope && datum.record() != Exiv2::IptcDataSets::application2)
                ordered.add(datum);
        const Exiv2::DataBuf encoded = Exiv2::IptcParser::encode(ordered);
        if (encoded.size_ > 0) out.assign(encoded.pData_, encoded.pData_ + encoded.size_);
        return true;
    } catch (const std::exception& e) {
        error = std::string("the IPTC data cannot be read: ") + e.what();
    } catch (...) {
        error = "the IPTC data cannot be read";
    }
    out.clear();
    return false;
}
