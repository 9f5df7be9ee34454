// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/metadatamode.h"

#include "imaging/codec.h"
#include "imaging/formattable.h"

#include <algorithm>
#include <vector>

namespace {

// The parser, the printer and the help share this table, and its order is the order in which
// MetadataModeWords writes a set. Each part is zero or a single bit: Drops is true on any shared
// bit, so an entry combining two would be printed when just one of them is set.
constexpr MetadataWord kWords[] = {
    {"all", MetadataMode::All, "every tag (the default)"},
    {"none", MetadataMode::None,
     "nothing but the orientation, where the pixels still need it (and what --copyright and --artist give)"},
    {"no-location", MetadataMode::NoLocation,
     "all but the GPS position, the place names and the maker's notes (which can hold the position)"},
    {"no-camera-serials", MetadataMode::NoCameraSerials,
     "all but the serial numbers of the camera and the lens and the owner's name"},
    {"no-maker-notes", MetadataMode::NoMakerNotes, "all but the camera maker's notes"},
    {"no-thumbnail", MetadataMode::NoThumbnail, "all but the EXIF thumbnail"},
};

} // namespace

std::string ListedWithAnd(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

std::span<const MetadataWord> MetadataWords() { return kWords; }

std::optional<MetadataMode> ParseMetadataWords(const std::string& text) {
    MetadataMode mode = MetadataMode::All;
    int words = 0;
    bool alone = false; // "all" or "none" was given
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        // An empty text, a doubled comma or a trailing one gives an empty word here, which matches
        // no entry and so refuses the whole text.
        const std::string word = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const MetadataWord* found = nullptr;
        for (const MetadataWord& w : kWords)
            if (word == w.word) found = &w;
        if (!found) return std::nullopt;
        ++words;
        if (found->part == MetadataMode::All || found->part == MetadataMode::None) alone = true;
        // The parts are joined as bits: "no-location,no-thumbnail" gives 1 | 8 = 9. Repeating a
        // no- word therefore changes nothing, while "all,all" is refused below because it counts
        // two words.
        mode = mode | found->part;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // "all,no-location" or "none,no-thumbnail" says two things at once: which one is meant?
    if (alone && words > 1) return std::nullopt;
    return mode;
}

std::string MetadataModeWords(MetadataMode mode) {
    // This must come before the loop: with None set, Drops is true for every part, and all the no-
    // words would be listed.
    if (Drops(mode, MetadataMode::None)) return "none";
    std::string text;
    for (const MetadataWord& w : kWords) {
        // A set of 9 comes out as "no-location,no-thumbnail", which ParseMetadataWords turns back
        // into 9.
        if (w.part == MetadataMode::All || w.part == MetadataMode::None || !Drops(mode, w.part)) continue;
        text += (text.empty() ? "" : ",") + std::string(w.word);
    }
    return text.empty() ? "all" : text;
}

std::string MetadataHeld(const imaging::Codec& row) {
    std::vector<std::string> kinds;
    const unsigned held = row.metadata;
    if (held & imaging::kHoldsExif) {
        std::vector<std::string> without;
        if (!(held & imaging::kHoldsExifThumbnail)) without.push_back("its thumbnail");
        if (!(held & imaging::kHoldsMakerNotes)) without.push_back("the maker's notes");
        kinds.push_back(without.empty() ? "EXIF" : "EXIF (without " + ListedWithAnd(without) + ")");
    }
    // The wording follows CarryMetadata, which folds the IPTC into the XMP just where a format
    // holds XMP but no IPTC.
    if (held & imaging::kHoldsXmp)
        kinds.push_back(held & imaging::kHoldsIptc ? "XMP" : "XMP (with the fields of the IPTC)");
    if (held & imaging::kHoldsIptc) kinds.push_back("IPTC");
    if (row.holdsIcc) kinds.push_back("a colour profile");
    // MetadataHeldTable compares against this exact "nothing" to put such formats last, so the two
    // must change together.
    return kinds.empty() ? "nothing" : ListedWithAnd(kinds);
}

std::vector<std::pair<std::string, std::string>> MetadataHeldTable() {
    // Formats that hold the same share a line, in the order of the format list.
    std::vector<std::pair<std::string, std::string>> table;
    for (const imaging::OutputFormatEntry& entry : imaging::OutputFormats()) {
        const std::string held = MetadataHeld(*entry.codec), name = entry.extension.substr(1);
        // Formats are grouped by the text MetadataHeld gives, and the first format of a group
        // fixes its place.
        auto same = std::find_if(table.begin(), table.end(), [&](const auto& row) { return row.second == held; });
        if (same == table.end()) table.push_back({name, held});
        else same->first += ", " + name;
    }
    // The formats that hold nothing last, after those that hold something.
    std::stable_partition(table.begin(), table.end(), [](const auto& row) { return row.second != "nothing"; });
    return table;
}
