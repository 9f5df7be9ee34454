// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/losses.h"

#include "engine/pathimage.h"
#include "engine/recipe.h"
#include "imaging/codec.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>

namespace {

/// Whether a picture shows any pixel less than opaque: through its alpha plane, or through a
/// palette entry with alpha that some pixel uses.
bool ShowsTransparency(const imaging::Image& picture) {
    if (!picture.IsValid()) return false;
    if (picture.HasAlpha()) {
        const std::vector<uint8_t>& alpha = picture.Alpha();
        if (std::any_of(alpha.begin(), alpha.end(), [](uint8_t a) { return a < 255; })) return true;
    }
    if (!picture.IsPaletted()) return false;
    std::vector<bool> clear(picture.Palette().size(), false);
    bool any = false;
    for (size_t i = 0; i < clear.size(); ++i) any |= clear[i] = picture.Palette()[i].a < 255;
    if (!any) return false;
    for (int y = 0; y < picture.Height(); ++y) {
        const uint8_t* row = picture.Row(y);
        for (int x = 0; x < picture.Width(); ++x)
            if (row[x] < clear.size() && clear[row[x]]) return true;
    }
    return false;
}

/// The bits a channel the pixels are held at now.
int HeldBits(const imaging::Image& picture) { return picture.Bpp() == 48 ? 16 : 8; }

/// "the first kept", "4 kept", "page 3 kept".
std::string Kept(int kept, int page = 0) {
    if (page > 1) return "page " + std::to_string(page) + " kept";
    return kept <= 1 ? "the first kept" : std::to_string(kept) + " kept";
}

} // namespace

OutputLosses LossesOf(const CPathImage& image, const imaging::Codec& row, const OutputSettings& output, int page) {
    OutputLosses losses;
    auto lose = [&losses](const std::string& text, bool told) {
        losses.all.push_back(text);
        if (told) losses.told.push_back(text);
    };
    const imaging::Codec* source = imaging::CodecForId(image.FormatId());
    const imaging::Sequence kind = source ? source->sequence : imaging::Sequence::None;
    const int count = image.FrameCount();
    // What the output holds of them: every one read (a damaged one ends the read), or the first.
    const int held = row.writesSequence && row.sequence == kind ? int(image.MoreFrames().size()) + 1 : 1;
    if (count > 1 && kind == imaging::Sequence::Frames && held < count)
        lose("animation: " + std::to_string(count) + " frames, " + Kept(held), !output.firstFrame || held > 1);
    if (count > 1 && kind == imaging::Sequence::Pages && held < count) {
        // A page written alone, or the page asked for, is the user's choice.
        const int chosen = page > 0 ? page : output.page;
        lose("pages: " + std::to_string(count) + ", " + Kept(held, chosen), chosen == 0);
    }
    const int bits = std::min(HeldBits(image), row.deepBits);
    if (image.SourceBits() > bits) {
        // A format of fewer bits is the user's choice; fewer than it holds is not.
        const bool told = bits < std::min(image.SourceBits(), row.deepBits);
        std::string text = "depth: " + std::to_string(image.SourceBits()) + " bits a channel, " + std::to_string(bits) + " kept";
        if (told && !image.ReducedFor().empty()) text += " (the " + image.ReducedFor() + " step works at 8 bits)";
        lose(text, told);
    }
    if (image.SourceCmyk()) lose("colour model: CMYK made RGB", true);
    if (!row.holdsAlpha) {
        bool clear = ShowsTransparency(image);
        for (const auto& frame : image.MoreFrames()) clear = clear || ShowsTransparency(*frame);
        if (clear) lose(std::string("alpha: the transparency is dropped (") + row.name + " holds none)", true);
    }
    if (!image.IccProfile().empty() && (output.toSrgb || !row.holdsIcc))
        lose(output.toSrgb ? std::string("colour profile: converted to sRGB")
                           : std::string("colour profile: converted to sRGB (") + row.name + " holds none)",
             !output.toSrgb);
    return losses;
}

unsigned MetadataKinds(std::span<const uint8_t> file) {
    if (file.empty()) return 0;
    unsigned kinds = 0;
    try {
        auto image = Exiv2::ImageFactory::open(file.data(), long(file.size()));
        if (!image.get()) return 0;
        image->readMetadata();
        if (!image->exifData().empty()) kinds |= kMetadataExif;
        if (!image->xmpPacket().empty() || !image->xmpData().empty()) kinds |= kMetadataXmp;
        if (!image->iptcData().empty()) kinds |= kMetadataIptc;
        if (!image->comment().empty()) kinds |= kMetadataComment;
        if (image->iccProfileDefined()) kinds |= kMetadataProfile;
    } catch (const Exiv2::AnyError&) {
        // A format Exiv2 does not know holds nothing it can say.
    } catch (const std::exception&) {
    }
    return kinds;
}

std::string MetadataNames(unsigned kinds) {
    std::vector<std::string> names;
    if (kinds & kMetadataExif) names.push_back("EXIF");
    if (kinds & kMetadataXmp) names.push_back("XMP");
    if (kinds & kMetadataIptc) names.push_back("IPTC");
    if (kinds & kMetadataComment) names.push_back("comment");
    if (kinds & kMetadataProfile) names.push_back("colour profile");
    return JoinLosses(names);
}

std::string JoinLosses(const std::vector<std::string>& losses) {
    std::string text;
    for (size_t i = 0; i < losses.size(); ++i)
        text += (i == 0 ? "" : i + 1 == losses.size() ? " and " : ", ") + losses[i];
    return text;
}
