// SPDX-License-Identifier: GPL-3.0-or-later
// PNG codec over libpng: decodes every colour type and bit depth (interlaced or not) into the
// kit's depths, and writes palette, gray, RGB and RGBA files keeping the image's depth. The
// colour profile, EXIF and XMP travel in iCCP, eXIf and iTXt chunks.
#include "../codec.h"
#include "../exiforientation.h"
#include "../limits.h"
#include "../metadatablocks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <png.h>
#include <zlib.h>

namespace imaging {

namespace {

constexpr size_t kMessageSize = 256;

void CopyMessage(char* dst, const char* src) {
    std::snprintf(dst, kMessageSize, "%s", src);
}

// libpng reports fatal errors through the error callback, which must not return. It copies
// the message into the job (libpng frees its own copy when the structs are destroyed) and
// jumps back to the one function of each direction that called setjmp (RunDecode,
// RunEncode). Those keep only plain locals, so the jump skips no destructor.
struct Job {
    char message[kMessageSize];
};

[[noreturn]] void OnError(png_structp png, png_const_charp text) {
    auto* job = static_cast<Job*>(png_get_error_ptr(png));
    if (job) CopyMessage(job->message, text ? text : "PNG error");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

double MetersPerInch() {
    return 0.0254;
}

// ---- decoding ----

/// How the decoded rows map onto the image.
enum class Kind {
    Indexed,   ///< one palette index a byte
    Gray,      ///< one gray level a byte, 8-bit ramp or the unpacked 1/4-bit value
    Gray2,     ///< 2-bit gray unpacked to 0-3, widened to the 16-entry ramp afterwards
    GrayAlpha, ///< gray + alpha pairs: 8-bit gray image + alpha plane
    Rgb,       ///< R, G, B
    Rgba,      ///< R, G, B, A: 24-bit image + alpha plane
    /// R, G, B (8 or 16 bits a sample) whose transparent colour we key out ourselves: libpng
    /// keeps an RGB file's tRNS that came before PLTE but will not expand it into alpha.
    RgbKey,
    Rgb16,  ///< 16-bit R, G, B (gray widened by libpng), kept: a deep image
    Rgba16, ///< 16-bit R, G, B, A: a deep image + its 16-bit alpha plane
};

/// libpng hands out 16-bit samples big-endian; a deep image holds them in the machine's order.
bool LittleEndianHost() {
    const uint16_t probe = 1;
    return *reinterpret_cast<const uint8_t*>(&probe) == 1;
}

/// The metadata text chunks a file holds (TextChunks), kept until the image takes them.
struct MetadataChunks {
    std::vector<uint8_t> exif, xmp, iptc;
    bool damaged = false; ///< a chunk of ours that could not be read
};

struct DecodeJob : Job {
    ByteSpan data;
    size_t pos;
    Image* image;
    const DecodeParams* params;
    uint8_t* buffer; // malloc'ed staging rows for GrayAlpha/Rgba/RgbKey; freed by the caller
    png_color_16 key; // RgbKey's transparent colour, at the samples' depth
    MetadataChunks* metadata; // owned by the caller, filled by TextChunk
};

/// Inflates zlib data into at most `limit` bytes; false when it is damaged or longer.
bool Inflate(ByteSpan in, size_t limit, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    out.clear();
    z.next_in = const_cast<Bytef*>(in.data()); // read only, by zlib
    z.avail_in = uInt(std::min<size_t>(in.size(), UINT_MAX));
    int status = Z_OK;
    uint8_t chunk[16384];
    while (status == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        const size_t made = sizeof chunk - z.avail_out;
        if ((status != Z_OK && status != Z_STREAM_END) || out.size() + made > limit) {
            status = Z_DATA_ERROR;
            break;
        }
        out.insert(out.end(), chunk, chunk + made);
        if (status == Z_OK && made == 0 && z.avail_in == 0) status = Z_DATA_ERROR; // cut short
    }
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

/// ImageMagick's "Raw profile type NAME" text: a line with the name, a line with the length,
/// then the bytes in hexadecimal. False when it is not that or longer than `limit`.
bool RawProfileBytes(ByteSpan text, size_t limit, std::vector<uint8_t>& out) {
    size_t at = 0;
    auto skipBlanks = [&] {
        while (at < text.size() && (text[at] == '\n' || text[at] == ' ' || text[at] == '\r')) ++at;
    };
    skipBlanks();
    while (at < text.size() && text[at] != '\n') ++at; // the name
    skipBlanks();
    size_t length = 0;
    int digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 10; ++at, ++digits)
        length = length * 10 + size_t(text[at] - '0');
    if (digits == 0 || length > limit) return false;
    out.clear();
    out.reserve(length);
    int high = -1;
    for (; at < text.size() && out.size() < length; ++at) {
        const uint8_t c = text[at];
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) continue; // line breaks
        if (high < 0) {
            high = v;
        } else {
            out.push_back(uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return out.size() == length;
}

/// The metadata of a text chunk, when it holds some: XMP in an iTXt chunk with the keyword
/// "XML:com.adobe.xmp", or ImageMagick's raw EXIF, XMP and IPTC profiles. Called by libpng for
/// each text chunk (which it is told to leave to us); 0 lets libpng discard the chunk.
int TextChunk(png_structp png, png_unknown_chunkp chunk) {
    auto* job = static_cast<DecodeJob*>(png_get_user_chunk_ptr(png));
    if (!job || !job->metadata || !chunk || !chunk->data) return 0;
    MetadataChunks& found = *job->metadata;
    const std::string_view name(reinterpret_cast<const char*>(chunk->name), 4);
    const ByteSpan data(chunk->data, chunk->size);
    const Limits& limits = CurrentLimits();
    try {
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data.data(), 0, std::min<size_t>(data.size(), 80)));
        if (!end) return 0;
        const std::string keyword(reinterpret_cast<const char*>(data.data()), size_t(end - data.data()));
        ByteSpan rest = data.subspan(keyword.size() + 1);
        bool compressed = false;
        if (name == "iTXt") {
            // compression flag and method, then the language and the translated keyword
            if (rest.size() < 2) return 0;
            compressed = rest[0] != 0;
            rest = rest.subspan(2);
            for (int field = 0; field < 2; ++field) {
                const auto* nul = static_cast<const uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
                if (!nul) return 0;
                rest = rest.subspan(size_t(nul - rest.data()) + 1);
            }
        } else if (name == "zTXt") {
            if (rest.empty()) return 0;
            compressed = true;
            rest = rest.subspan(1); // the compression method
        }
        const bool xmp = keyword == "XML:com.adobe.xmp";
        const bool raw = keyword.rfind("Raw profile type ", 0) == 0;
        if (!xmp && !raw) return 0;
        std::vector<uint8_t> text;
        if (compressed) {
            if (!Inflate(rest, limits.maxPngTextSize, text)) {
                found.damaged = true;
                return 0;
            }
            rest = text;
        } else if (rest.size() > limits.maxPngTextSize) {
            found.damaged = true;
            return 0;
        }
        if (xmp) {
            if (found.xmp.empty()) found.xmp.assign(rest.begin(), rest.end());
            return 0;
        }
        const std::string kind = keyword.substr(17);
        std::vector<uint8_t>* target = kind == "exif" || kind == "APP1" ? &found.exif
                                       : kind == "xmp"                 ? &found.xmp
                                       : kind == "iptc"                ? &found.iptc
                                                                       : nullptr;
        if (!target || !target->empty()) return 0;
        std::vector<uint8_t> bytes;
        if (!RawProfileBytes(rest, limits.maxPngTextSize, bytes)) {
            found.damaged = true;
            return 0;
        }
        *target = std::move(bytes);
    } catch (const std::bad_alloc&) {
        found.damaged = true;
    }
    return 0;
}

/// Gives the image what the text chunks held: a raw EXIF profile only where the file has no
/// eXIf chunk; IPTC as its datasets, also when the profile holds them in Photoshop resources.
void TakeMetadataChunks(MetadataChunks& found, Image& image) {
    if (image.Exif().empty() && !found.exif.empty()) {
        ByteSpan exif = found.exif;
        // ImageMagick's APP1 profile holds the segment's "Exif\0\0"; SetExif takes it off.
        image.SetExif(exif);
    }
    if (image.Xmp().empty() && !found.xmp.empty()) image.SetXmp(found.xmp);
    if (image.Iptc().empty() && !found.iptc.empty()) {
        ByteSpan iptc = found.iptc;
        static constexpr char kPhotoshop[] = "Photoshop 3.0";
        if (iptc.size() >= sizeof kPhotoshop && std::memcmp(iptc.data(), kPhotoshop, sizeof kPhotoshop) == 0)
            iptc = iptc.subspan(sizeof kPhotoshop);
        if (iptc.size() >= 4 && std::memcmp(iptc.data(), "8BIM", 4) == 0) iptc = IptcInResources(iptc);
        image.SetIptc(iptc);
    }
    if (found.damaged) image.AddWarning("a metadata chunk is damaged or too large and was dropped");
    found = MetadataChunks();
}

bool Staged(Kind kind) {
    return kind == Kind::GrayAlpha || kind == Kind::Rgba || kind == Kind::RgbKey || kind == Kind::Rgba16;
}

void ReadData(png_structp png, png_bytep out, size_t count) {
    auto* job = static_cast<DecodeJob*>(png_get_io_ptr(png));
    if (count > job->data.size() - job->pos) png_error(png, "truncated file");
    std::memcpy(out, job->data.data() + job->pos, count);
    job->pos += count;
}

// Picks the image depth for the file and asks libpng for rows of one sample a byte, or, for a
// 16-bit file whose depth is to be kept, of 16-bit R, G, B (and A) samples.
Kind ChooseLayout(png_structp png, png_infop info, int& bpp, bool keepDepth) {
    int colorType = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (colorType == PNG_COLOR_TYPE_RGB && trns) {
        png_color_16p colour = nullptr;
        int count = 0;
        png_get_tRNS(png, info, nullptr, &count, &colour);
        if (count == 0 && colour) {
            // The colour is known but libpng counts no entry for it (its chunk came before a
            // suggested palette), so libpng's expansion would skip it: we key it out
            // ourselves, comparing the samples at their own depth.
            bpp = 24;
            return Kind::RgbKey;
        }
    }
    if (depth == 16 && keepDepth && colorType != PNG_COLOR_TYPE_PALETTE) {
        if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
        if (trns) png_set_tRNS_to_alpha(png);
        if (LittleEndianHost()) png_set_swap(png);
        bpp = 48;
        return trns || (colorType & PNG_COLOR_MASK_ALPHA) ? Kind::Rgba16 : Kind::Rgb16;
    }
    // High byte, as Pillow and ImageMagick reduce 16-bit samples.
    if (depth == 16) png_set_strip_16(png);
    if (depth < 8) png_set_packing(png);
    switch (colorType) {
    case PNG_COLOR_TYPE_PALETTE:
        bpp = depth == 1 ? 1 : depth <= 4 ? 4 : 8;
        return Kind::Indexed;
    case PNG_COLOR_TYPE_GRAY:
        if (trns && depth == 16) {
            // A 16-bit transparent level cannot become a palette entry: use an alpha plane.
            png_set_tRNS_to_alpha(png);
            bpp = 8;
            return Kind::GrayAlpha;
        }
        bpp = depth == 1 ? 1 : depth <= 4 ? 4 : 8;
        return depth == 2 ? Kind::Gray2 : Kind::Gray;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        bpp = 8;
        return Kind::GrayAlpha;
    case PNG_COLOR_TYPE_RGB:
        bpp = 24;
        if (trns) {
            png_set_tRNS_to_alpha(png);
            return Kind::Rgba;
        }
        return Kind::Rgb;
    default:
        bpp = 24;
        return Kind::Rgba;
    }
}

// Palette (and the transparent entries) for indexed and gray files.
void SetUpPalette(png_structp png, png_infop info, Kind kind, Image& image) {
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_color_16p transColor = nullptr;
    bool trns = png_get_tRNS(png, info, &alphas, &alphaCount, &transColor) != 0;
    int depth = png_get_bit_depth(png, info);
    if (kind == Kind::Indexed) {
        png_colorp colors = nullptr;
        int count = 0;
        if (!png_get_PLTE(png, info, &colors, &count) || !colors) count = 0;
        count = std::clamp(count, 0, 1 << depth);
        std::vector<Rgba> palette(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            uint8_t a = (trns && alphas && i < alphaCount) ? alphas[i] : 255;
            palette[size_t(i)] = Rgba{colors[i].red, colors[i].green, colors[i].blue, a};
        }
        image.SetPalette(std::move(palette));
    } else if ((kind == Kind::Gray || kind == Kind::Gray2) && trns && transColor) {
        int level = transColor->gray;
        if (level < (1 << depth)) {
            int index = kind == Kind::Gray2 ? level * 5 : level;
            if (size_t(index) < image.Palette().size()) image.Palette()[size_t(index)].a = 0;
        }
    }
}

// Moves decoded rows [first, last) from the staging buffer (or fixes them up in place).
// `staged` rows sit at row y of the buffer for an interlaced file, else at its start.
void FinishRows(DecodeJob& job, Kind kind, size_t rowBytes, bool wholeImage, int first, int last) {
    Image& image = *job.image;
    int width = image.Width();
    for (int y = first; y < last; ++y) {
        uint8_t* dst = image.Row(y);
        if (kind == Kind::Gray2) {
            for (int x = 0; x < width; ++x)
                dst[x] = uint8_t(dst[x] * 5); // 0-3 onto the 0-15 ramp
        } else if (kind == Kind::GrayAlpha || kind == Kind::Rgba) {
            const uint8_t* src = job.buffer + (wholeImage ? size_t(y) * rowBytes : 0);
            uint8_t* alpha = image.AlphaRow(y);
            int channels = kind == Kind::Rgba ? 4 : 2;
            for (int x = 0; x < width; ++x, src += channels) {
                if (channels == 4) {
                    dst[3 * x] = src[0];
                    dst[3 * x + 1] = src[1];
                    dst[3 * x + 2] = src[2];
                } else {
                    dst[x] = src[0];
                }
                alpha[x] = src[channels - 1];
            }
        } else if (kind == Kind::Rgba16) {
            const uint16_t* src = reinterpret_cast<const uint16_t*>(job.buffer + (wholeImage ? size_t(y) * rowBytes : 0));
            uint16_t* d = image.Row16(y);
            uint16_t* alpha = image.AlphaRow16(y);
            for (int x = 0; x < width; ++x, src += 4) {
                d[3 * x] = src[0], d[3 * x + 1] = src[1], d[3 * x + 2] = src[2];
                alpha[x] = src[3];
            }
        } else if (kind == Kind::RgbKey) {
            const uint8_t* src = job.buffer + (wholeImage ? size_t(y) * rowBytes : 0);
            uint8_t* alpha = image.AlphaRow(y);
            const bool deep = rowBytes == size_t(width) * 6;
            const png_color_16& key = job.key;
            for (int x = 0; x < width; ++x) {
                uint16_t rgb[3];
                for (int c = 0; c < 3; ++c) {
                    // 16-bit samples are big-endian; the image keeps their high byte.
                    rgb[c] = deep ? uint16_t((src[6 * x + 2 * c] << 8) | src[6 * x + 2 * c + 1])
                                  : src[3 * x + c];
                    dst[3 * x + c] = deep ? src[6 * x + 2 * c] : src[3 * x + c];
                }
                alpha[x] = rgb[0] == key.red && rgb[1] == key.green && rgb[2] == key.blue ? 0 : 255;
            }
        }
    }
}

// Size check, allocation and staging buffer; the message lands in the job.
bool PrepareImage(DecodeJob& job, int width, int height, int bpp, Kind kind, bool interlaced,
                  size_t rowBytes) {
    bool staged = Staged(kind);
    std::string why = CheckImageSize(width, height, bpp == 48 ? 6 : bpp == 24 ? 3 : 1);
    // An interlaced file with alpha is staged whole before it is split into pixels and alpha.
    if (why.empty() && staged && interlaced)
        why = CheckImageSize(width, height, int64_t(rowBytes / size_t(std::max(width, 1))));
    // The pixels, the alpha plane and the staging rows are alive together.
    if (why.empty() && staged) {
        const uint64_t pixels = uint64_t(width) * uint64_t(height);
        why = CheckMemory(pixels * (bpp == 48 ? 8 : bpp == 24 ? 4 : 2) + rowBytes * uint64_t(interlaced ? height : 1));
    }
    if (!why.empty()) {
        CopyMessage(job.message, why.c_str());
        return false;
    }
    Image& image = *job.image;
    if (!image.Create(width, height, bpp)) {
        CopyMessage(job.message, image.LastError().c_str());
        return false;
    }
    if (staged) {
        image.AlphaCreate();
        size_t bytes = rowBytes * size_t(interlaced ? height : 1);
        job.buffer = static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes, 1)));
        if (!job.buffer || image.Alpha().empty()) {
            CopyMessage(job.message, "out of memory");
            return false;
        }
    }
    return true;
}


// The colour profile and the EXIF orientation, when the file has them. Out of the setjmp
// function, so that the buffers it makes are gone before libpng can jump.
void ReadPictureNotes(png_structp png, png_infop info, Image& image) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile && length > 0)
        image.SetIccProfile(std::vector<uint8_t>(profile, profile + length));
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &exifLength, &exif) && exif && exifLength > 0) {
        image.SetExif({exif, exifLength});
        image.SetOrientation(ExifOrientation({exif, exifLength}));
    }
}

// The one function of the decoder that calls setjmp; see OnError.
bool RunDecode(DecodeJob& job) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, static_cast<Job*>(&job), OnError, OnWarning);
    if (!png) {
        CopyMessage(job.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        CopyMessage(job.message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &job, ReadData);
    const Limits& limits = CurrentLimits();
    png_uint_32 maxSide = png_uint_32(std::clamp<int64_t>(limits.maxSide, 1, 0x7fffffff));
    png_set_user_limits(png, maxSide, maxSide);
    // Zero means "no limit" to libpng, so a limit is never passed as zero.
    png_set_chunk_cache_max(png, png_uint_32(std::max(limits.maxPngChunks, 1)));
    png_set_chunk_malloc_max(png, std::max<size_t>(limits.maxPngChunkSize, 1));
    // Text is ours to read, for the metadata some of it holds (TextChunk): libpng hands each
    // text chunk over (within the chunk size limit) and discards it, and TextChunk bounds
    // what it decompresses. Unknown chunks are dropped as well.
    static const png_byte kText[] = {'t', 'E', 'X', 't', 0,   'z', 'T', 'X',
                                     't', 0,   'i', 'T', 'X', 't', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kText, 3);
    png_set_read_user_chunk_fn(png, &job, TextChunk);
    png_read_info(png, info);
    ReadPictureNotes(png, info, *job.image);
    job.image->SetSourceBits(png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE ? 8 : png_get_bit_depth(png, info));
    TakeMetadataChunks(*job.metadata, *job.image);

    Image& image = *job.image;
    int width = int(png_get_image_width(png, info));
    int height = int(png_get_image_height(png, info));
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER && resX &&
        resY) {
        image.SetXDpi(int(std::lround(resX * MetersPerInch())));
        image.SetYDpi(int(std::lround(resY * MetersPerInch())));
    }
    int bpp = 0;
    Kind kind = ChooseLayout(png, info, bpp, job.params->keepDepth);
    if (kind == Kind::RgbKey) {
        png_color_16p key = nullptr;
        png_get_tRNS(png, info, nullptr, nullptr, &key);
        job.key = *key;
    }
    if (job.params->headerOnly) {
        image.SetHeader(width, height, bpp);
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    size_t channels = png_get_channels(png, info);
    bool staged = Staged(kind);
    const size_t sampleBytes =
        (kind == Kind::RgbKey && png_get_bit_depth(png, info) == 16) || kind == Kind::Rgb16 || kind == Kind::Rgba16 ? 2 : 1;
    if (rowBytes != size_t(width) * channels * sampleBytes ||
        channels != (kind == Kind::Rgba || kind == Kind::Rgba16 ? 4u
                     : kind == Kind::GrayAlpha                 ? 2u
                     : bpp >= 24                               ? 3u
                                                               : 1u)) {
        CopyMessage(job.message, "unexpected PNG row layout");
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (!PrepareImage(job, width, height, bpp, kind, interlaced, rowBytes)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    SetUpPalette(png, info, kind, image);

    int rows = passes * height;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y) {
            png_bytep target =
                !staged ? image.Row(y) : job.buffer + (interlaced ? size_t(y) * rowBytes : 0);
            png_read_row(png, target, nullptr);
            if (!interlaced) FinishRows(job, kind, rowBytes, false, y, y + 1);
            if (!image.ReportRow(pass * height + y, rows)) {
                CopyMessage(job.message, "cancelled");
                png_destroy_read_struct(&png, &info, nullptr);
                return false;
            }
        }
    }
    if (interlaced) FinishRows(job, kind, rowBytes, true, 0, height);
    // The chunks after the image data go into the same info: ImageMagick, for one, writes
    // its eXIf chunk there.
    png_read_end(png, info);
    if (image.Exif().empty()) ReadPictureNotes(png, info, image);
    png_destroy_read_struct(&png, &info, nullptr);
    // Text after the image data (XMP, some writers put it last).
    TakeMetadataChunks(*job.metadata, image);
    return true;
}

bool Sniff(ByteSpan data) {
    return data.size() >= 8 && png_sig_cmp(data.data(), 0, 8) == 0;
}

/// Walks the chunk headers up to the image data (to the end marker for a whole decode): a
/// chunk that claims more bytes than the file has left means the file is cut, and saying so
/// here keeps libpng from reserving the claimed length first (it does for palette
/// suggestions and calibration chunks, up to 2 GiB for a file of a few bytes). Returns the
/// reason, or an empty string when every chunk fits.
std::string CheckChunkLengths(ByteSpan data, bool headerOnly) {
    size_t pos = 8;
    while (data.size() - pos >= 8) {
        const uint32_t length = (uint32_t(data[pos]) << 24) | (uint32_t(data[pos + 1]) << 16) |
                                (uint32_t(data[pos + 2]) << 8) | data[pos + 3];
        const std::string type(reinterpret_cast<const char*>(data.data() + pos + 4), 4);
        // Lengths of 2^31 and more are libpng's to refuse, with its own message.
        if (length > 0x7FFFFFFFu) break;
        if (headerOnly && type == "IDAT") break;
        const uint64_t left = data.size() - pos - 8;
        if (uint64_t(length) + 4 > left) {
            return "truncated file: chunk " + type + " claims " + std::to_string(length) +
                   " bytes, " + std::to_string(left) + " are left";
        }
        if (type == "IEND") break;
        pos += size_t(length) + 12;
    }
    return {};
}

bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    if (Sniff(data)) {
        const std::string why = CheckChunkLengths(data, params.headerOnly);
        if (!why.empty()) return image.Fail(why);
    }
    DecodeJob job;
    job.message[0] = '\0';
    job.data = data;
    job.pos = 0;
    job.image = &image;
    job.params = &params;
    job.buffer = nullptr;
    MetadataChunks metadata;
    job.metadata = &metadata;
    bool ok = RunDecode(job);
    std::free(job.buffer);
    if (ok) return true;
    return image.Fail(job.message[0] ? job.message : "cannot decode PNG");
}

// ---- encoding ----

/// What the file stores for the image.
struct WriteLayout {
    int colorType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    int channels = 3;
    std::vector<png_color> plte;
    std::vector<png_byte> trns;
};

struct EncodeJob : Job {
    const Image* image;
    const EncodeParams* params;
    const WriteLayout* layout;
    std::vector<uint8_t>* out;
    uint8_t* row; // malloc'ed row of one sample a byte; freed by the caller
    const uint8_t* exif; // the EXIF block's TIFF structure in params, or null
    size_t exifSize;
    // libpng measures a text by its terminating NUL: the XMP packet and the IPTC profile as
    // strings of their own (empty for none), made before the setjmp function.
    const char* xmp;
    const char* iptc;
};

/// IPTC datasets as ImageMagick's "Raw profile type iptc" text, which it and exiftool read
/// from a PNG: the name, the length, then the bytes in hexadecimal, 36 to a line.
std::string RawProfileText(ByteSpan bytes) {
    if (bytes.empty()) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "\niptc\n";
    const std::string length = std::to_string(bytes.size());
    text += std::string(length.size() < 8 ? 8 - length.size() : 0, ' ') + length;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 36 == 0) text += '\n';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    text += '\n';
    return text;
}

bool Append(std::vector<uint8_t>& out, const uint8_t* data, size_t count) {
    try {
        out.insert(out.end(), data, data + count);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void WriteData(png_structp png, png_bytep data, size_t count) {
    auto* job = static_cast<EncodeJob*>(png_get_io_ptr(png));
    if (job->params->sink) {
        if (!job->params->sink(data, count)) png_error(png, "cannot write the file");
    } else if (!Append(*job->out, data, count)) {
        png_error(png, "out of memory");
    }
}

void FlushData(png_structp) {}

// Keeps the depth: a full gray ramp is stored as gray, other palettes as a palette (with
// tRNS for transparent entries). An alpha plane needs 8-bit channels: gray + alpha for gray
// images, RGBA otherwise.
WriteLayout ChooseWriteLayout(const Image& image) {
    WriteLayout layout;
    int bpp = image.Bpp();
    if (bpp == 48) {
        // 16-bit samples; a picture whose every pixel is gray is stored as gray.
        bool gray = true;
        for (int y = 0; y < image.Height() && gray; ++y) {
            const uint16_t* p = image.Row16(y);
            for (int x = 0; x < image.Width() && gray; ++x, p += 3) gray = p[0] == p[1] && p[1] == p[2];
        }
        layout.depth = 16;
        layout.colorType = gray ? (image.HasAlpha() ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                : (image.HasAlpha() ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
        layout.channels = (gray ? 1 : 3) + (image.HasAlpha() ? 1 : 0);
        return layout;
    }
    if (bpp == 24) {
        layout.colorType = image.HasAlpha() ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        layout.channels = image.HasAlpha() ? 4 : 3;
        return layout;
    }
    const auto& palette = image.Palette();
    bool opaque =
        std::all_of(palette.begin(), palette.end(), [](const Rgba& c) { return c.a == 255; });
    if (image.HasAlpha()) {
        bool gray = image.IsGrayScale();
        layout.colorType = gray ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGB_ALPHA;
        layout.channels = gray ? 2 : 4;
        return layout;
    }
    layout.depth = bpp;
    layout.channels = 1;
    size_t entries = size_t(1) << bpp;
    if (image.IsGrayScale() && palette.size() == entries && opaque) {
        layout.colorType = PNG_COLOR_TYPE_GRAY;
        return layout;
    }
    layout.colorType = PNG_COLOR_TYPE_PALETTE;
    // Cover every index the pixels use, so the file never points past its palette.
    size_t used = 0;
    for (uint8_t v : image.Pixels())
        used = std::max<size_t>(used, v < entries ? v + 1u : 1u);
    size_t count = std::clamp<size_t>(std::max(palette.size(), used), 1, entries);
    for (size_t i = 0; i < count; ++i) {
        Rgba c = i < palette.size() ? palette[i] : Rgba{0, 0, 0, 255};
        layout.plte.push_back(png_color{c.r, c.g, c.b});
        layout.trns.push_back(c.a);
    }
    while (!layout.trns.empty() && layout.trns.back() == 255)
        layout.trns.pop_back();
    return layout;
}

void FillRow(const Image& image, const WriteLayout& layout, int y, uint8_t* dst) {
    const uint8_t* src = image.Row(y);
    const uint8_t* alpha = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
    int width = image.Width();
    const auto& palette = image.Palette();
    if (image.Bpp() == 48) {
        // Big-endian samples, as PNG stores them: R, G, B or the gray, then the alpha.
        const uint16_t* s = image.Row16(y);
        const uint16_t* a = image.HasAlpha() ? image.AlphaRow16(y) : nullptr;
        const bool gray = layout.colorType == PNG_COLOR_TYPE_GRAY || layout.colorType == PNG_COLOR_TYPE_GRAY_ALPHA;
        auto put = [&dst](uint16_t v) {
            *dst++ = uint8_t(v >> 8);
            *dst++ = uint8_t(v);
        };
        for (int x = 0; x < width; ++x, s += 3) {
            put(s[0]);
            if (!gray) put(s[1]), put(s[2]);
            if (a) put(a[x]);
        }
        return;
    }
    if (image.Bpp() == 24) {
        for (int x = 0; x < width; ++x) {
            std::memcpy(dst, src + 3 * x, 3);
            if (alpha) dst[3] = alpha[x];
            dst += layout.channels;
        }
        return;
    }
    if (layout.channels == 1) {
        uint8_t limit = uint8_t((1u << layout.depth) - 1);
        for (int x = 0; x < width; ++x)
            dst[x] = src[x] <= limit ? src[x] : 0;
        return;
    }
    for (int x = 0; x < width; ++x) {
        Rgba c = src[x] < palette.size() ? palette[src[x]] : Rgba{0, 0, 0, 255};
        if (layout.channels == 2) {
            *dst++ = c.r;
        } else {
            *dst++ = c.r;
            *dst++ = c.g;
            *dst++ = c.b;
        }
        *dst++ = alpha[x];
    }
}

// The one function of the encoder that calls setjmp; see OnError.
bool RunEncode(EncodeJob& job) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, static_cast<Job*>(&job), OnError, OnWarning);
    if (!png) {
        CopyMessage(job.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        CopyMessage(job.message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const Image& image = *job.image;
    const WriteLayout& layout = *job.layout;
    // Room for the whole file at once (the samples, a filter byte a row, and a margin): the
    // pages take memory only as they are written, and a file that grows by doubling would
    // copy itself and hold two or three times its size at the end.
    try {
        const size_t samples = size_t(image.Width()) * size_t(layout.channels) * size_t(layout.depth) / 8 + 1;
        const size_t raw = (samples + 1) * size_t(image.Height());
        if (!job.params->sink) job.out->reserve(raw + raw / 64 + (64u << 10) + job.params->iccProfile.size());
    } catch (const std::bad_alloc&) {
        // the file grows as it is written
    }
    png_set_write_fn(png, &job, WriteData, FlushData);
    int interlace = job.params->codec.pngInterlace == 1 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
    png_set_IHDR(png, info, png_uint_32(image.Width()), png_uint_32(image.Height()), layout.depth,
                 layout.colorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!layout.plte.empty()) png_set_PLTE(png, info, layout.plte.data(), int(layout.plte.size()));
    if (layout.colorType != PNG_COLOR_TYPE_PALETTE && layout.depth >= 8) {
        // Measured on photographs (bench/pngoptions.c): libpng's defaults (all five filters
        // tried on every row, zlib level 6) take seven times as long as the Up filter at
        // level 2, for files a sixth smaller; vips writes files larger than either. Palettes
        // keep libpng's defaults (no filter), which suit them.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
        png_set_compression_level(png, 2);
    }
    if (!job.params->iccProfile.empty()) {
        // The profile is kept as the source had it: libpng's checks of well-known sRGB
        // profiles, and its other complaints, do not stop the file from being written.
        png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
        png_set_benign_errors(png, 1);
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, job.params->iccProfile.data(),
                     png_uint_32(job.params->iccProfile.size()));
    }
    if (!layout.trns.empty())
        png_set_tRNS(png, info, layout.trns.data(), int(layout.trns.size()), nullptr);
    png_set_pHYs(png, info, png_uint_32(std::lround(image.XDpi() / MetersPerInch())),
                 png_uint_32(std::lround(image.YDpi() / MetersPerInch())), PNG_RESOLUTION_METER);
    // EXIF in an eXIf chunk (the TIFF structure, without the JPEG segment's signature) and XMP
    // in an uncompressed iTXt chunk, where XMP readers look for it in a PNG; both before the image
    // data, where readers look first.
    if (job.exifSize > 0) png_set_eXIf_1(png, info, png_uint_32(job.exifSize), const_cast<png_bytep>(job.exif));
    if (*job.xmp) {
        png_text xmp{};
        xmp.compression = PNG_ITXT_COMPRESSION_NONE;
        xmp.key = const_cast<png_charp>("XML:com.adobe.xmp");
        xmp.text = const_cast<png_charp>(job.xmp);
        xmp.lang = const_cast<png_charp>("");
        xmp.lang_key = const_cast<png_charp>("");
        png_set_text(png, info, &xmp, 1);
    }
    // PNG has no chunk of its own for IPTC: it goes as the compressed raw profile other
    // tools write and read.
    if (*job.iptc) {
        png_text iptc{};
        iptc.compression = PNG_TEXT_COMPRESSION_zTXt;
        iptc.key = const_cast<png_charp>("Raw profile type iptc");
        iptc.text = const_cast<png_charp>(job.iptc);
        png_set_text(png, info, &iptc, 1);
    }
    png_write_info(png, info);
    if (layout.depth < 8) png_set_packing(png);
    int passes = png_set_interlace_handling(png);
    int height = image.Height();
    int rows = passes * height;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y) {
            FillRow(image, layout, y, job.row);
            png_write_row(png, job.row);
            if (!image.ReportRow(pass * height + y, rows)) {
                CopyMessage(job.message, "cancelled");
                png_destroy_write_struct(&png, &info);
                return false;
            }
        }
    }
    // Everything was written before the image data; libpng 1.6's end with the info would
    // write the eXIf chunk a second time, after it.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool Encode(const Image& image, std::vector<uint8_t>& out, const EncodeParams& params) {
    if (image.Bpp() < 24 && image.Palette().empty())
        return image.Fail("palette image without a palette");
    WriteLayout layout = ChooseWriteLayout(image);
    EncodeJob job;
    job.message[0] = '\0';
    job.image = &image;
    job.params = &params;
    job.layout = &layout;
    job.out = &out;
    // The eXIf chunk holds the TIFF structure itself.
    ByteSpan exif(params.exifApp1.data(), params.exifApp1.size());
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
    job.exif = exif.empty() ? nullptr : exif.data();
    job.exifSize = exif.size();
    std::string xmp, iptc;
    try {
        xmp.assign(params.xmp.begin(), params.xmp.end());
        iptc = RawProfileText(params.iptc);
    } catch (const std::bad_alloc&) {
        return image.Fail("out of memory");
    }
    // A NUL inside would end the text there: the packet is XML, which holds none.
    if (xmp.find('\0') != std::string::npos) xmp.clear();
    job.xmp = xmp.c_str();
    job.iptc = iptc.c_str();
    job.row = static_cast<uint8_t*>(std::malloc(size_t(image.Width()) * 8));
    if (!job.row) return image.Fail("out of memory");
    bool ok = RunEncode(job);
    std::free(job.row);
    if (ok) return true;
    return image.Fail(job.message[0] ? job.message : "cannot encode PNG");
}

} // namespace

namespace {
constexpr FileFilter kFilters[] = {{"Portable NetWork Graphics(*.png)", nullptr}};
constexpr CodecChoice kInterlace[] = {{0, "no", "Default: Not Interlace", 1138, 5031},
                                      {1, "yes", "Interlace", 1147, 5032}};
constexpr CodecSetting kSettings[] = {
    {.field = &CodecOptions::pngInterlace, .storeKey = "png", .cliOption = "--png-interlace",
     .cliHelp = "interlaced PNG", .choices = kInterlace, .cliFlagValue = 1}};
} // namespace

const Codec kPngCodec = {.id = kFormatPng, .name = "PNG", .magic = Magic::Strong, .sniff = Sniff,
                         .decode = Decode, .encode = Encode, .extensions = "png", .holdsIcc = true,
                         .metadata = kHoldsExifBlock | kHoldsXmp | kHoldsIptc, .holdsAlpha = true,
                         .deepBits = 16, .readsDeep = true, .filters = kFilters,
                         .outputRow = 3, .outputName = "Portable NetWork Graphics(*.png)",
                         .optionsCaption = "PNG Option", .optionsCaptionKey = 5003, .settings = kSettings,
                         // An interlaced file is read in passes over the rows: no ring producer
                         // gets that far (its ring breaks), and an interlaced writer is no consumer.
                         .streamsRows = true,
                         .readsRowsOnce = [](const CodecOptions& o) { return o.pngInterlace != 1; }};

} // namespace imaging
