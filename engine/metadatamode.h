// SPDX-License-Identifier: GPL-3.0-or-later
// What of a source's metadata its outputs carry: the parts the user drops (--metadata and the
// output extras dialog), the words that name them, and what each output format holds of it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace imaging {
struct Codec;
}

/// The parts of a source's metadata an output leaves out, as a set; All keeps everything.
/// The values are what the store keeps ("Metadata Parts"), so they never change meaning.
enum class MetadataMode : unsigned {
    All = 0,
    /// The GPS position, the place names (IPTC and XMP) and the maker's notes, which can hold
    /// the position too.
    NoLocation = 1,
    /// Serial numbers of the camera and the lens, and the owner's name (EXIF, the maker's notes
    /// Exiv2 can read, XMP); a maker's note it cannot read goes whole, as it may hold them.
    NoCameraSerials = 2,
    NoMakerNotes = 4,
    /// The small preview picture in the EXIF.
    NoThumbnail = 8,
    /// Nothing but the orientation, where the pixels still need it (and the copyright and the
    /// artist the user gives).
    None = 16,
};

constexpr MetadataMode operator|(MetadataMode a, MetadataMode b) { return MetadataMode(unsigned(a) | unsigned(b)); }
constexpr MetadataMode operator&(MetadataMode a, MetadataMode b) { return MetadataMode(unsigned(a) & unsigned(b)); }
/// Whether `mode` leaves `part` out (None leaves every part out).
constexpr bool Drops(MetadataMode mode, MetadataMode part) {
    return (unsigned(mode) & (unsigned(part) | unsigned(MetadataMode::None))) != 0;
}
/// Every part a set may hold; a stored number with other bits is no set of ours.
constexpr unsigned kMetadataModeBits = 31;

/// "a", "a and b", "a, b and c": the parts named in a message.
std::string ListedWithAnd(const std::vector<std::string>& items);

/// One word of --metadata.
struct MetadataWord {
    const char* word;
    MetadataMode part;
    const char* help; ///< what it keeps or drops, for the help and the manual
};
/// The words in the order the help lists them.
std::span<const MetadataWord> MetadataWords();

/// "all", "none", or no-... words separated by commas ("no-location,no-thumbnail"). Nullopt for
/// anything else: an unknown word, an empty one, "all" or "none" beside another word.
std::optional<MetadataMode> ParseMetadataWords(const std::string& text);
/// The words of a set, as --metadata takes them ("all" for everything).
std::string MetadataModeWords(MetadataMode mode);

/// What a format row holds, in words: "EXIF, XMP, IPTC and a colour profile", "EXIF (without
/// its thumbnail and the maker's notes), XMP, IPTC and a colour profile", "EXIF, XMP (with the
/// fields of the IPTC) and a colour profile", "nothing".
std::string MetadataHeld(const imaging::Codec& row);
/// What the output formats hold, one row for the formats that hold the same (in the order of
/// the format list): their extensions ("webp, avif, jxl") and MetadataHeld's words. The help
/// and the manual say it from here.
std::vector<std::pair<std::string, std::string>> MetadataHeldTable();
