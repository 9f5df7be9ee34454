// HEIF/HEIC and AVIF reading over libheif: the primary image of the file (thumbnails, alpha,
// depth and other auxiliary images are left alone), turned and mirrored as the container's
// transforms say, once: the EXIF the file carries is kept for the save, but its Orientation is
// not applied again. Samples of more than 8 bits are reduced to 8. The AVIF row's writer is in
// avifwriter.cpp.
#include "heif.h"

#include "../limits.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cctype>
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

/// The colour profile (an embedded ICC, not a colour-space code) and the EXIF block of the
/// primary image.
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
            image.AddWarning("the colour profile is larger than the limit and was dropped");
        }
    }
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return;
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    // The block starts with the offset of the TIFF header from the end of that field.
    if (size < 4 || size > CurrentLimits().maxExifSize + 4 + 64) {
        if (size >= 4) image.AddWarning("the EXIF data is larger than the limit and was dropped");
        return;
    }
    std::vector<uint8_t> block(size);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) return;
    const size_t offset =
        (size_t(block[0]) << 24) | (size_t(block[1]) << 16) | (size_t(block[2]) << 8) | block[3];
    if (offset > size - 4) {
        image.AddWarning("the EXIF data is damaged and was dropped");
        return;
    }
    // The container's transforms have been applied to the pixels: the block's Orientation
    // describes the stored picture, not ours, and is not applied (the save corrects it).
    image.SetExif(ByteSpan(block).subspan(4 + offset));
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
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), data.data(),
                                                                  data.size(), nullptr);
    if (error.code != heif_error_Ok) return image.Fail(Reason(error, what));
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    if (error.code != heif_error_Ok) return image.Fail(Reason(error, what));
    std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);

    // The size after the container's transforms, checked before anything is decoded.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    std::string why = CheckImageSize(width, height, alpha ? 4 : 3);
    if (!why.empty()) return image.Fail(why);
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
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                              options.get());
    if (error.code != heif_error_Ok) return image.Fail(Reason(error, what));
    std::unique_ptr<heif_image, ImageDeleter> decoded(rawImage);
    if (heif_image_get_bits_per_pixel_range(decoded.get(), heif_channel_interleaved) != 8)
        return image.Fail(std::string("unsupported ") + what + " sample depth");
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(decoded.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(decoded.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(decoded.get(), heif_channel_interleaved);
    if (!plane || w < 1 || h < 1 || w > width || h > height || stride < w * (alpha ? 4 : 3))
        return image.Fail(std::string("damaged ") + what + " file");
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
