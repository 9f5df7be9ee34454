// SPDX-License-Identifier: GPL-3.0-or-later
// HEIF/HEIC and AVIF reading over libheif: the primary image of the file (thumbnails, alpha,
// depth and other auxiliary images are left alone), turned and mirrored as the container's
// transforms say, once: the EXIF the file carries is kept for the save, but its Orientation is
// not applied again. Samples of more than 8 bits are reduced to 8. The AVIF row's writer is in
// avif.cpp; what the reader learns from the boxes itself is in heifboxes.cpp.
#include "heif.h"

#include "../limits.h"
#include "heifboxes.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace imaging {

namespace {

/// The brands of an ISO media file's leading "ftyp" box: the major one first, then the
/// compatible ones; empty when the data does not start with one.
std::vector<std::string> Brands(ByteSpan d) {
    std::vector<std::string> brands;
    if (d.size() < 16 || std::memcmp(d.data() + 4, "ftyp", 4) != 0) return brands;
    const size_t size = (size_t(d[0]) << 24) | (size_t(d[1]) << 16) | (size_t(d[2]) << 8) | d[3];
    if (size < 16 || size > 4096) return brands;
    const size_t end = std::min(size, d.size());
    brands.emplace_back(reinterpret_cast<const char*>(d.data() + 8), 4);
    for (size_t at = 16; at + 4 <= end; at += 4)
        brands.emplace_back(reinterpret_cast<const char*>(d.data() + at), 4);
    return brands;
}

bool Has(const std::vector<std::string>& brands, const char* brand) {
    return std::find(brands.begin(), brands.end(), brand) != brands.end();
}

struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

/// libheif's reason, worded for the user; a file cut short says so.
std::string Reason(const heif_error& error, const char* what) {
    if (error.subcode == heif_suberror_End_of_data) return "truncated file";
    // libheif files its own size and count limits (ours among them: the side) under
    // allocation errors; they are refusals of the file, and its text says which limit.
    if (error.subcode == heif_suberror_Security_limit_exceeded) {
        std::string text = error.message ? error.message : "";
        const std::string lead = "Security limit exceeded: ";
        if (const size_t at = text.find(lead); at != std::string::npos) text.erase(0, at + lead.size());
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        return "image too large: " + (text.empty() ? std::string("above a limit of libheif") : text);
    }
    if (error.code == heif_error_Memory_allocation_error) return "out of memory";
    std::string text = std::string("cannot decode ") + what;
    if (error.message && *error.message) text += std::string(": ") + error.message;
    return text;
}

/// When libheif cannot read a file because it uses a part of the format this version does not
/// know, what that part is, for the user; empty otherwise. The picture kinds libheif 1.15
/// decodes are HEVC, AV1, grids, derived (identity, overlay) pictures.
std::string FeatureLibheifLacks(const heifboxes::PrimaryItem& item) {
    if (!item.found) return {};
    static const char* const kKnown[] = {"hvc1", "av01", "grid", "iden", "iovl"};
    const bool known = std::any_of(std::begin(kKnown), std::end(kKnown),
                                   [&](const char* k) { return item.type == k; });
    std::string part;
    if (!item.type.empty() && !known) {
        part = item.type == "unci" ? "uncompressed pictures ('unci' items)"
               : item.type == "j2k1" ? "JPEG 2000 pictures ('j2k1' items)"
               : item.type == "jpeg" ? "JPEG pictures ('jpeg' items)"
               : item.type == "vvc1" ? "VVC pictures ('vvc1' items)"
                                     : "pictures of the kind '" + item.type + "'";
    } else if (!item.groupType.empty()) {
        part = item.groupType == "pymd" ? "pyramids of picture layers ('pymd' groups)"
               : item.groupType == "altr" ? "groups of alternative pictures ('altr' groups)"
                                          : "picture groups of the kind '" + item.groupType + "'";
    }
    if (part.empty()) return {};
    return std::string("the file uses a HEIF feature this version of libheif (") +
           heif_get_version() + ") does not read: " + part;
}

/// The XMP packet of the primary image: its first "mime" item of the type XMP says.
void ReadXmp(const heif_image_handle* handle, Image& image) {
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, "mime");
    if (count < 1) return;
    // A file lists its items once; a few are all a picture has, and more are not looked at.
    std::vector<heif_item_id> ids(size_t(std::min(count, 64)));
    const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle, "mime", ids.data(), int(ids.size()));
    for (int i = 0; i < listed; ++i) {
        const char* type = heif_image_handle_get_metadata_content_type(handle, ids[size_t(i)]);
        if (!type || std::strcmp(type, "application/rdf+xml") != 0) continue;
        const size_t size = heif_image_handle_get_metadata_size(handle, ids[size_t(i)]);
        if (size > CurrentLimits().maxXmpSize) {
            image.AddWarning("the XMP data is larger than the limit and was dropped");
            return;
        }
        std::vector<uint8_t> packet(size);
        if (size > 0 && heif_image_handle_get_metadata(handle, ids[size_t(i)], packet.data()).code == heif_error_Ok)
            image.SetXmp(packet);
        return;
    }
}

/// The colour profile (an embedded ICC, not a colour-space code), the XMP packet and the EXIF
/// block of the primary image.
void ReadMetadata(const heif_image_handle* handle, Image& image) {
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        if (size > 0 && size <= CurrentLimits().maxIccProfile) {
            std::vector<uint8_t> profile(size);
            if (heif_image_handle_get_raw_color_profile(handle, profile.data()).code ==
                heif_error_Ok)
                image.SetIccProfile(std::move(profile));
        } else if (size > 0) {
            image.AddDamage("the colour profile is larger than the limit and was dropped");
        }
    }
    ReadXmp(handle, image);
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return;
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    // The block starts with the offset of the TIFF header from the end of that field.
    if (size < 4 || size > CurrentLimits().maxExifSize + 4 + 64) {
        if (size >= 4) image.AddDamage("the EXIF data is larger than the limit and was dropped");
        return;
    }
    std::vector<uint8_t> block(size);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return;
    const size_t offset =
        (size_t(block[0]) << 24) | (size_t(block[1]) << 16) | (size_t(block[2]) << 8) | block[3];
    if (offset > size - 4) {
        image.AddDamage("the EXIF data is damaged and was dropped");
        return;
    }
    // The container's transforms have been applied to the pixels: the block's Orientation
    // describes the stored picture, not ours, and is not applied (the save corrects it).
    image.SetExif(ByteSpan(block).subspan(4 + offset));
}

/// The orientation (as RemapPixels counts them) that mirrors about the property's axis. The
/// axis field means what libheif makes of it in 8-bit pictures, which it mirrors itself:
/// 0 turns the picture upside down, 1 swaps left and right.
int MirrorOrientation(int axis) {
    return axis == 0 ? 4 : 2;
}

/// Crops to the clean aperture: its size and the offset of its centre from the picture's
/// centre are fractions, rounded as libheif rounds them where it crops itself.
bool CropToAperture(Image& image, const heifboxes::Transform& t) {
    auto fraction = [&](int n) { return t.clap[2 * n + 1] ? double(t.clap[2 * n]) / double(t.clap[2 * n + 1]) : 0.0; };
    const int w = image.Width(), h = image.Height();
    const double cw = fraction(0), ch = fraction(1);
    // Clamped as fractions: a file's numbers may lie far outside the picture (and an int).
    auto within = [](double v, int low, int high) { return int(std::clamp(v, double(low), double(high))); };
    const int left = within(std::floor(fraction(2) + (w - 1) / 2.0 - (cw - 1) / 2.0), 0, w - 1);
    const int top = within(std::floor(fraction(3) + (h - 1) / 2.0 - (ch - 1) / 2.0), 0, h - 1);
    const int right = within(std::round(cw - 1 + left), left, w - 1);
    const int bottom = within(std::round(ch - 1 + top), top, h - 1);
    const int nw = right - left + 1, nh = bottom - top + 1;
    if (nw == w && nh == h) return true;
    std::vector<uint8_t> pixels(size_t(nw) * size_t(nh) * 3), alpha;
    for (int y = 0; y < nh; ++y)
        std::memcpy(pixels.data() + size_t(y) * size_t(nw) * 3, image.Row(top + y) + size_t(left) * 3, size_t(nw) * 3);
    if (image.HasAlpha()) {
        alpha.resize(size_t(nw) * size_t(nh));
        for (int y = 0; y < nh; ++y)
            std::memcpy(alpha.data() + size_t(y) * size_t(nw), image.AlphaRow(top + y) + left, size_t(nw));
    }
    const bool hadAlpha = image.HasAlpha();
    if (!image.Create(nw, nh, 24)) return false;
    image.Pixels() = std::move(pixels);
    if (hadAlpha) image.Alpha() = std::move(alpha);
    return true;
}

/// Applies the primary item's transforms to the stored picture, in the order the file lists
/// them: rotations anticlockwise by quarter turns, mirroring, cropping to the clean aperture.
bool ApplyTransforms(Image& image, const std::vector<heifboxes::Transform>& transforms) {
    for (const heifboxes::Transform& t : transforms) {
        bool ok = true;
        switch (t.kind) {
        case heifboxes::Transform::Rotate:
            if (t.quarterTurns) ok = image.RemapPixels(t.quarterTurns == 1 ? 8 : t.quarterTurns == 2 ? 3 : 6);
            break;
        case heifboxes::Transform::Mirror:
            ok = image.RemapPixels(MirrorOrientation(t.axis));
            break;
        case heifboxes::Transform::Crop:
            ok = CropToAperture(image, t);
            break;
        }
        if (!ok) return false;
    }
    return true;
}

void StartLibheif() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

} // namespace

bool SniffHeif(ByteSpan data) {
    const auto brands = Brands(data);
    if (brands.empty() || SniffAvif(data)) return false;
    for (const char* b : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
        if (brands.front() == b) return true;
    return false;
}

bool SniffAvif(ByteSpan data) {
    const auto brands = Brands(data);
    if (brands.empty()) return false;
    if (brands.front() == "avif" || brands.front() == "avis") return true;
    return (brands.front() == "mif1" || brands.front() == "msf1") && Has(brands, "avif");
}

bool DecodeHeif(ByteSpan data, Image& image, const DecodeParams& params) {
    const bool avif = SniffAvif(data);
    const char* what = avif ? "AVIF" : "HEIF";
    if (!avif && !SniffHeif(data)) return image.Fail("not a HEIF file");
    if (data.size() > size_t(INT_MAX)) return image.Fail("file too large");
    StartLibheif();
    std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
    if (!context) return image.Fail("out of memory");
    // libheif's own bound on a side, below ours: it checks every image of the file with it
    // before allocating, thumbnails and tiles of a grid included.
    const Limits& limits = CurrentLimits();
    heif_context_set_maximum_image_size_limit(context.get(),
                                              int(std::min<int64_t>(limits.maxSide, INT_MAX)));
    const heifboxes::PrimaryItem item = heifboxes::ReadPrimaryItem(data);
    // A failure caused by a part of the format libheif does not know is named as such, not
    // by the symptom libheif reports (a missing item, say).
    auto fail = [&](const heif_error& e) {
        const std::string lacking = e.subcode == heif_suberror_End_of_data ? "" : FeatureLibheifLacks(item);
        return image.Fail(lacking.empty() ? Reason(e, what) : lacking);
    };
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), data.data(),
                                                                  data.size(), nullptr);
    if (error.code != heif_error_Ok) return fail(error);
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    if (error.code != heif_error_Ok) return fail(error);
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);

    // The size after the container's transforms, checked before anything is decoded.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    std::string why = CheckImageSize(width, height, alpha ? 4 : 3);
    if (!why.empty()) return image.Fail(why);
    image.SetSourceBits(std::max(8, heif_image_handle_get_luma_bits_per_pixel(handle.get())));
    if (params.headerOnly) {
        image.SetHeader(width, height, 24);
        ReadMetadata(handle.get(), image);
        return true;
    }
    // libheif holds the decoded planes (up to 16 bits a sample) and the interleaved result.
    why = CheckMemory(uint64_t(width) * uint64_t(height) * (6 + (alpha ? 4 : 3)));
    if (!why.empty()) return image.Fail(why);
    std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
    if (!options) return image.Fail("out of memory");
    // libheif mirrors 8-bit pictures only (it transforms before it reduces the depth): deeper
    // mirrored ones are decoded as stored and transformed here, after the reduction.
    const bool ownTransforms =
        heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8 &&
        std::any_of(item.transforms.begin(), item.transforms.end(),
                    [](const heifboxes::Transform& t) { return t.kind == heifboxes::Transform::Mirror; });
    options->ignore_transformations = ownTransforms ? 1 : 0;
    options->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                              options.get());
    if (error.code != heif_error_Ok) return fail(error);
    std::unique_ptr<heif_image, ImageDeleter> decoded(rawImage);
    if (heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved) != 8)
        return image.Fail(std::string("unsupported ") + what + " sample depth");
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    // As stored, a quarter turn and a crop away from the size the handle reports.
    const int64_t side = std::max(width, height);
    if (!plane || w < 1 || h < 1 || (!ownTransforms && (w > width || h > height)) ||
        (ownTransforms && (w > side * 2 || h > side * 2)) || stride < w * (alpha ? 4 : 3))
        return image.Fail(std::string("damaged ") + what + " file");
    if (ownTransforms) {
        why = CheckImageSize(w, h, alpha ? 4 : 3);
        if (!why.empty()) return image.Fail(why);
    }
    if (!image.Create(w, h, 24)) return false;
    if (alpha) {
        image.AlphaCreate();
        if (!image.HasAlpha()) return image.Fail("out of memory");
    }
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = plane + size_t(y) * size_t(stride);
        uint8_t* dst = image.Row(y);
        if (alpha) {
            uint8_t* a = image.AlphaRow(y);
            for (int x = 0; x < w; ++x, src += 4) {
                std::memcpy(dst + 3 * x, src, 3);
                a[x] = src[3];
            }
        } else {
            std::memcpy(dst, src, size_t(w) * 3);
        }
        if (!image.ReportRow(y, h)) return image.Fail("cancelled");
    }
    if (ownTransforms) {
        decoded.reset();
        if (!ApplyTransforms(image, item.transforms)) return false;
    }
    ReadMetadata(handle.get(), image);
    return true;
}

namespace {
constexpr FileFilter kFilters[] = {{"HEIF Files(*.heic,*.heif,*.hif)", nullptr}};
} // namespace

const Codec kHeifCodec = {.id = kFormatHeif,
                          .name = "HEIF",
                          .magic = Magic::Strong,
                          .sniff = SniffHeif,
                          .decode = DecodeHeif,
                          .encode = nullptr,
                          .extensions = "heic heif hif",
                          .filters = kFilters};

} // namespace imaging
