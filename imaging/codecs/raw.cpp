// SPDX-License-Identifier: GPL-3.0-or-later
// Camera RAW files, read through LibRaw: the sensor's data developed with the camera's white
// balance into 8-bit sRGB. Read only.
//
// Most RAW formats are TIFF files underneath (DNG, CR2, NEF, ARW, PEF ...), so the TIFF
// reader would happily show their small embedded preview; this row narrows the TIFF row and
// is tried before it for the files it recognises.
#include "../codec.h"
#include "../limits.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>

namespace imaging {

namespace {

bool At(ByteSpan d, size_t offset, std::string_view magic) {
    return d.size() >= offset + magic.size() &&
           std::equal(magic.begin(), magic.end(), d.begin() + std::ptrdiff_t(offset),
                      [](char a, uint8_t b) { return uint8_t(a) == b; });
}

/// Makers whose cameras write TIFF-structured RAW files.
bool IsCameraMaker(std::string_view make) {
    static constexpr std::string_view kMakers[] = {
        "canon", "nikon", "sony", "pentax", "ricoh", "olympus", "om digital", "panasonic", "leica",
        "fujifilm", "samsung", "hasselblad", "phase one", "mamiya", "kodak", "eastman kodak", "sigma",
        "minolta", "konica", "seiko epson", "epson", "leaf", "sinar", "dji", "gopro"};
    std::string lower;
    for (char c : make.substr(0, 32)) lower += char(std::tolower(uint8_t(c)));
    return std::any_of(std::begin(kMakers), std::end(kMakers),
                       [&](std::string_view m) { return lower.starts_with(m); });
}

/// Looks into the first directory of a TIFF-structured file for the marks of a camera's RAW:
/// a DNG version, or a camera maker together with what no ordinary TIFF has (sub-directories,
/// a reduced first image, a colour filter array or a maker's own compression). An editor's
/// TIFF export that keeps the camera's name has none of those.
bool LooksLikeTiffRaw(ByteSpan d) {
    const bool little = d[0] == 'I';
    auto u16 = [&](size_t at) -> uint32_t {
        if (at + 2 > d.size()) return 0;
        return little ? uint32_t(d[at] | d[at + 1] << 8) : uint32_t(d[at] << 8 | d[at + 1]);
    };
    auto u32 = [&](size_t at) -> uint32_t {
        if (at + 4 > d.size()) return 0;
        return little ? uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 |
                            uint32_t(d[at + 3]) << 24
                      : uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 |
                            uint32_t(d[at + 3]);
    };
    if (u16(2) != 42) return false; // BigTIFF is not a camera format
    if (At(d, 8, "CR")) return true; // Canon CR2
    const size_t ifd = u32(4);
    const uint32_t entries = u16(ifd);
    if (ifd < 8 || entries == 0 || entries > 1000 || ifd + 2 + size_t(entries) * 12 > d.size()) return false;
    bool special = false;
    std::string_view make;
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + size_t(i) * 12;
        const uint32_t tag = u16(e), type = u16(e + 2), count = u32(e + 4);
        const uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
        switch (tag) {
        case 0xC612: return true; // DNGVersion
        case 0x00FE: special |= value != 0; break; // NewSubfileType: a reduced image first
        case 0x0103: special |= value >= 32767; break; // Compression: a maker's own
        case 0x0106: special |= value == 32803 || value == 34892; break; // CFA, LinearRaw
        case 0x014A: special = true; break; // SubIFDs
        case 0x010F: // Make
            if (type == 2 && count > 0 && count <= 64) {
                const size_t at = count <= 4 ? e + 8 : u32(e + 8);
                if (at + count <= d.size())
                    make = std::string_view(reinterpret_cast<const char*>(d.data() + at), count - 1);
            }
            break;
        default: break;
        }
    }
    return special && IsCameraMaker(make);
}

bool Sniff(ByteSpan d) {
    if (d.size() < 16) return false;
    if (At(d, 0, "FUJIFILMCCD-RAW") || At(d, 4, "ftypcrx ") || At(d, 0, "IIRO") || At(d, 0, "IIRS") ||
        At(d, 0, "MMOR") || At(d, 0, std::string_view("IIU\0", 4)) || At(d, 6, "HEAPCCDR") ||
        At(d, 0, std::string_view("\0MRM", 4)) || At(d, 0, "FOVb"))
        return true;
    const bool tiff = At(d, 0, "II*") || At(d, 0, std::string_view("MM\0*", 4));
    return tiff && LooksLikeTiffRaw(d);
}

/// LibRaw's flip code as the EXIF orientation that says the same.
int OrientationOfFlip(int flip) {
    static constexpr int kOrientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return kOrientation[flip & 7];
}

std::string Reason(int code) {
    switch (code) {
    case LIBRAW_FILE_UNSUPPORTED: return "not a camera RAW file LibRaw knows";
    case LIBRAW_UNSUFFICIENT_MEMORY: return "not enough memory to develop the RAW file";
    case LIBRAW_TOO_BIG: return "image too large: the RAW data passes the allocation limit";
    case LIBRAW_CANCELLED_BY_CALLBACK: return "cancelled";
    case LIBRAW_IO_ERROR:
    case LIBRAW_DATA_ERROR: return "truncated or damaged RAW data";
    default: return std::string("cannot read the RAW file: ") + libraw_strerror(code);
    }
}

struct Session {
    Image* image;
    int dataErrors = 0;
};

int OnProgress(void* data, LibRaw_progress stage, int, int) {
    auto* session = static_cast<Session*>(data);
    // The stages are bits in processing order: report which of them is under way.
    int index = 0;
    while (index < 20 && (1 << index) < int(stage)) ++index;
    return session->image->ReportRow(index, 20) ? 0 : 1;
}

void OnDataError(void* data, const char*, int) { ++static_cast<Session*>(data)->dataErrors; }

/// The camera's embedded preview (a JPEG, or plain 8-bit RGB as DNGs keep it), when it is at
/// least as large as the reduced decode would be: for a quick look it spares developing the
/// sensor data.
bool DecodeEmbeddedPreview(LibRaw& raw, Image& image, const DecodeParams& params, int fullWidth, int fullHeight) {
    if (raw.unpack_thumb() != LIBRAW_SUCCESS) return false;
    const auto& thumb = raw.imgdata.thumbnail;
    const int need = std::max(fullWidth, fullHeight) / std::max(params.jpegScale, 1);
    const int longSide = std::max<int>(thumb.twidth, thumb.theight);
    if (longSide < need || !thumb.thumb || thumb.tlength == 0) return false;
    if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG) {
        DecodeParams jpeg = params;
        jpeg.inputDone = nullptr; // the preview is not the file's bytes
        jpeg.jpegScale = std::max(1, longSide / std::max(need, 1));
        ByteSpan bytes(reinterpret_cast<const uint8_t*>(thumb.thumb), thumb.tlength);
        if (!kJpegCodec.decode(bytes, image, jpeg)) return false;
    } else if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP) {
        int rc = LIBRAW_SUCCESS;
        std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> bitmap(
            raw.dcraw_make_mem_thumb(&rc), LibRaw::dcraw_clear_mem);
        if (!bitmap || bitmap->type != LIBRAW_IMAGE_BITMAP || bitmap->colors != 3 || bitmap->bits != 8 ||
            size_t(bitmap->width) * bitmap->height * 3 > bitmap->data_size)
            return false;
        if (!image.Create(bitmap->width, bitmap->height, 24)) return false;
        std::copy_n(bitmap->data, image.Pixels().size(), image.Pixels().data());
    } else {
        return false;
    }
    image.AddWarning("shown from the camera's embedded preview");
    return true;
}

bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    Session session{&image};
    raw->set_progress_handler(OnProgress, &session);
    raw->set_dataerror_handler(OnDataError, &session);
    auto& options = raw->imgdata.params;
    options.max_raw_memory_mb = unsigned(std::max<size_t>(CurrentLimits().maxAllocation >> 20, 1));
    options.use_camera_wb = 1;
    options.output_color = 1; // sRGB
    options.output_bps = 8;
    options.gamm[0] = 1 / 2.4; // the sRGB curve, not LibRaw's BT.709 default
    options.gamm[1] = 12.92;

    // The half size is chosen before the file is opened: LibRaw sizes its buffers then.
    options.half_size = params.jpegScale >= 2 && !params.headerOnly ? 1 : 0;
    int rc = raw->open_buffer(const_cast<uint8_t*>(data.data()), data.size());
    if (rc != LIBRAW_SUCCESS) return image.Fail(Reason(rc));
    const auto& sizes = raw->imgdata.sizes;
    // The pixels are developed as the sensor lies; the orientation travels with the image, so
    // that it is turned upright once, where every other format's is.
    const int orientation = OrientationOfFlip(sizes.flip);
    options.user_flip = 0;
    if (params.headerOnly) {
        // The size as developed (a few cameras' photosites are not square), before any turn.
        rc = raw->adjust_sizes_info_only();
        if (rc != LIBRAW_SUCCESS) return image.Fail(Reason(rc));
        if (std::string why = CheckImageSize(sizes.iwidth, sizes.iheight, 0); !why.empty()) return image.Fail(why);
        image.SetOrientation(orientation);
        image.SetHeader(sizes.iwidth, sizes.iheight, 24);
        return true;
    }
    // Only a colour filter array halves: each 2x2 block of photosites becomes one pixel.
    const bool reduced = options.half_size && raw->imgdata.idata.filters != 0;
    const int fullWidth = sizes.width, fullHeight = sizes.height;
    if (std::string why = CheckImageSize(fullWidth, fullHeight, 3); !why.empty()) return image.Fail(why);
    const int width = reduced ? fullWidth / 2 : fullWidth, height = reduced ? fullHeight / 2 : fullHeight;
    image.SetOrientation(orientation);
    if (params.preview && reduced && DecodeEmbeddedPreview(*raw, image, params, fullWidth, fullHeight)) {
        image.SetOrientation(orientation);
        return true;
    }

    // LibRaw holds the sensor data (one 16-bit sample a photosite, three or four for linear
    // files), a four-sample 16-bit image to develop in, and the result: ask for all at once.
    const uint64_t photosites = uint64_t(sizes.raw_width) * sizes.raw_height;
    const uint64_t rawBytes = photosites * (raw->imgdata.idata.filters ? 2 : 8);
    const uint64_t workBytes = uint64_t(width) * height * 8;
    if (std::string why = CheckAllocation(rawBytes); !why.empty()) return image.Fail(why);
    if (std::string why = CheckMemory(rawBytes + workBytes + uint64_t(width) * height * 3); !why.empty())
        return image.Fail(why);

    rc = raw->unpack();
    if (rc == LIBRAW_SUCCESS) rc = raw->dcraw_process();
    if (rc != LIBRAW_SUCCESS) return image.Fail(Reason(image.Aborted() ? LIBRAW_CANCELLED_BY_CALLBACK : rc));
    int outWidth = 0, outHeight = 0, colors = 0, bps = 0;
    raw->get_mem_image_format(&outWidth, &outHeight, &colors, &bps);
    if (colors != 3 || bps != 8 || outWidth < 1 || outHeight < 1)
        return image.Fail("the RAW file develops into an unexpected kind of picture");
    if (!image.Create(outWidth, outHeight, 24)) return false;
    image.SetOrientation(orientation);
    rc = raw->copy_mem_image(image.Pixels().data(), int(image.Stride()), 0);
    if (rc != LIBRAW_SUCCESS) return image.Fail(Reason(rc));
    if (session.dataErrors > 0) image.AddDamage("the RAW data is damaged in places");
    return true;
}

constexpr FileFilter kFilters[] = {{"Camera RAW Files", nullptr}};

} // namespace

const Codec kRawCodec = {.id = kFormatRaw, .name = "RAW", .magic = Magic::Strong, .sniff = Sniff,
                         .decode = Decode, .encode = nullptr,
                         .extensions = "dng cr2 cr3 crw nef nrw arw srf sr2 raf orf rw2 rwl pef srw 3fr erf kdc dcr mef mos mrw iiq x3f",
                         .metadataFromFile = true, .filters = kFilters, .reduceMax = 2, .reduceClean = true,
                         .narrows = &kTiffCodec};

} // namespace imaging
