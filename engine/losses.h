// SPDX-License-Identifier: GPL-3.0-or-later
// What an output keeps of what its source held, and what it loses: the warnings a file's report
// carries, and the checks that keep a source from being written over with less than it held.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class CPathImage;
struct OutputSettings;
namespace imaging {
struct Codec;
}

/// What an output drops of its source.
struct OutputLosses {
    /// The losses a report tells ("animation: 10 frames, the first kept"), in a fixed order.
    std::vector<std::string> told;
    /// Every loss, told or asked for (a first frame, one page, an 8-bit format for a deeper
    /// source, a conversion to sRGB): what writing over the source would lose.
    std::vector<std::string> all;
};

/// What writing `image` (its steps done, before the save adapts its colours and depth) with
/// the writer `row` loses of its source; `page` is the page an output holds alone (0: the
/// file). A loss the user chose is in `all` only.
OutputLosses LossesOf(const CPathImage& image, const imaging::Codec& row, const OutputSettings& output, int page = 0);

/// The kinds of metadata a file holds, as Exiv2 reads them (a bit set of MetadataKind).
enum MetadataKind : unsigned {
    kMetadataExif = 1,
    kMetadataXmp = 2,
    kMetadataIptc = 4,
    kMetadataComment = 8,
    kMetadataProfile = 16,
};
unsigned MetadataKinds(std::span<const uint8_t> file);
/// The kinds' names, for a reason: "XMP, IPTC".
std::string MetadataNames(unsigned kinds);

/// "a, b and c".
std::string JoinLosses(const std::vector<std::string>& losses);
