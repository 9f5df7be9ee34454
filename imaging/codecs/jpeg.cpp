// JPEG codec over libjpeg-turbo: decodes gray, YCbCr/RGB and CMYK/YCCK files (optionally at
// 1/2, 1/4 or 1/8 size through DCT scaling) and writes baseline, optimised or progressive
// files with JFIF density and an optional EXIF segment.
#include "../codec.h"
#include "../limits.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace imaging {

namespace {

constexpr size_t kMessageSize = JMSG_LENGTH_MAX + 64;

void CopyMessage(char* dst, const char* src) {
    std::snprintf(dst, kMessageSize, "%s", src);
}

// libjpeg reports fatal errors through error_exit, which must not return. We longjmp back to
// the single function of each direction that called setjmp (RunDecode, RunEncode). Those
// functions keep only plain locals so the jump skips no destructor, and the handlers copy the
// message into ErrorManager first because the library's state is destroyed after the jump.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[kMessageSize];
};

[[noreturn]] void JumpWith(j_common_ptr cinfo, const char* text) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    CopyMessage(err->message, text);
    std::longjmp(err->jump, 1);
}

[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    JumpWith(cinfo, text);
}

void OnOutputMessage(j_common_ptr) {}

// Level -1 is a warning about the data. Like libjpeg-turbo's own fuzz harnesses we stop at
// the first one: a "corrupt data" warning means the library is guessing at the pixels and
// may spin through a huge, nearly empty file. Warnings about harmless header details are
// counted and ignored.
void OnEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return; // trace messages
    int code = cinfo->err->msg_code;
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM) {
        cinfo->err->num_warnings++;
        return;
    }
    if (code == JWRN_JPEG_EOF) JumpWith(cinfo, "truncated file");
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    char message[kMessageSize];
    std::snprintf(message, sizeof message, "corrupt JPEG data (%s)", text);
    JumpWith(cinfo, message);
}

// Stops a progressive file with more scans than the limit: each scan re-reads the whole
// coefficient buffer, so a small file of thousands of tiny scans costs hours.
struct ScanMonitor {
    jpeg_progress_mgr pub;
    int maxScans;
};

void OnProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* monitor = reinterpret_cast<ScanMonitor*>(cinfo->progress);
    if (dinfo->input_scan_number > monitor->maxScans) JumpWith(cinfo, "too many progressive scans");
}

void SetUpErrors(ErrorManager& err) {
    err.pub.error_exit = OnErrorExit;
    err.pub.emit_message = OnEmitMessage;
    err.pub.output_message = OnOutputMessage;
    err.message[0] = '\0';
}

long MemoryLimit() {
    return long(std::min<size_t>(CurrentLimits().maxAllocation, size_t(LONG_MAX)));
}

// ---- decoding ----

struct DecodeJob {
    ByteSpan data;
    Image* image;
    const DecodeParams* params;
    char message[kMessageSize];
};

// Size check and allocation; the message lands in the job.
bool CheckSize(DecodeJob& job, int width, int height, int bpp) {
    std::string why = CheckImageSize(width, height, bpp == 24 ? 3 : 1);
    if (why.empty()) return true;
    CopyMessage(job.message, why.c_str());
    return false;
}

bool Allocate(DecodeJob& job, int width, int height, int bpp) {
    if (job.image->Create(width, height, bpp)) return true;
    CopyMessage(job.message, job.image->LastError().c_str());
    return false;
}

// CMYK as libjpeg hands it out. Adobe's writers store the channels inverted (255 = no ink);
// files without the Adobe marker are taken as plain CMYK.
void CmykToRgb(const uint8_t* src, uint8_t* dst, int width, bool inverted) {
    for (int x = 0; x < width; ++x, src += 4, dst += 3) {
        int c = src[0], m = src[1], y = src[2], k = src[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        dst[0] = uint8_t((c * k + 127) / 255);
        dst[1] = uint8_t((m * k + 127) / 255);
        dst[2] = uint8_t((y * k + 127) / 255);
    }
}

int DpiFromDensity(int unit, int density) {
    if (unit == 1) return density;
    if (unit == 2) return int(std::lround(density * 2.54));
    return 0;
}

// The one function of the decoder that calls setjmp; see ErrorManager.
bool RunDecode(DecodeJob& job) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    ScanMonitor monitor;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    SetUpErrors(err);
    if (setjmp(err.jump)) {
        CopyMessage(job.message, err.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = MemoryLimit();
    monitor.pub.progress_monitor = OnProgress;
    monitor.maxScans = CurrentLimits().maxJpegScans;
    cinfo.progress = &monitor.pub;
    jpeg_mem_src(&cinfo, job.data.data(), static_cast<unsigned long>(job.data.size()));
    jpeg_read_header(&cinfo, TRUE);

    Image& image = *job.image;
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    int bpp = gray ? 8 : 24;
    cinfo.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0) {
        int xdpi = DpiFromDensity(cinfo.density_unit, cinfo.X_density);
        int ydpi = DpiFromDensity(cinfo.density_unit, cinfo.Y_density);
        if (xdpi > 0 && ydpi > 0) {
            image.SetXDpi(xdpi);
            image.SetYDpi(ydpi);
        }
    }
    if (job.params->headerOnly) {
        // The header read reports the stored size; the reduction applies to pixel loads only.
        image.SetHeader(int(cinfo.image_width), int(cinfo.image_height), bpp);
        jpeg_destroy_decompress(&cinfo);
        return true;
    }

    int factor = job.params->jpegScale;
    cinfo.scale_num = 1;
    cinfo.scale_denom = factor >= 8 ? 8 : factor >= 4 ? 4 : factor >= 2 ? 2 : 1;
    jpeg_calc_output_dimensions(&cinfo);
    if (!CheckSize(job, int(cinfo.output_width), int(cinfo.output_height), bpp)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // A progressive file is read whole here, into coefficient buffers bounded by
    // max_memory_to_use; the pixels are allocated only once that has worked.
    jpeg_start_decompress(&cinfo);
    if (!Allocate(job, int(cinfo.output_width), int(cinfo.output_height), bpp)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    JSAMPARRAY cmykRow = nullptr;
    if (cmyk)
        cmykRow = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                             cinfo.output_width * 4, 1);
    int rows = int(cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        int row = int(cinfo.output_scanline);
        JSAMPROW target = cmyk ? cmykRow[0] : image.Row(row);
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) {
            CopyMessage(job.message, "truncated file");
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        if (cmyk) CmykToRgb(cmykRow[0], image.Row(row), image.Width(), cinfo.saw_Adobe_marker);
        if (!image.ReportRow(row, rows)) {
            CopyMessage(job.message, "cancelled");
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

bool Sniff(ByteSpan data) {
    return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    DecodeJob job{data, &image, &params, {}};
    if (RunDecode(job)) return true;
    return image.Fail(job.message[0] ? job.message : "cannot decode JPEG");
}

// ---- encoding ----

struct EncodeJob {
    const Image* image;
    const EncodeParams* params;
    unsigned char* buffer; // malloc'ed by jpeg_mem_dest; freed by the caller of RunEncode
    unsigned long size;
    char message[kMessageSize];
};

// One palette row as gray levels or RGB triples.
void ExpandPaletteRow(const Image& image, int row, bool gray, uint8_t* dst) {
    const uint8_t* src = image.Row(row);
    const auto& palette = image.Palette();
    for (int x = 0; x < image.Width(); ++x) {
        Rgba c = src[x] < palette.size() ? palette[src[x]] : Rgba{0, 0, 0, 255};
        if (gray) {
            dst[x] = c.r;
        } else {
            dst[3 * x] = c.r;
            dst[3 * x + 1] = c.g;
            dst[3 * x + 2] = c.b;
        }
    }
}

// The one function of the encoder that calls setjmp; see ErrorManager.
bool RunEncode(EncodeJob& job) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    SetUpErrors(err);
    if (setjmp(err.jump)) {
        CopyMessage(job.message, err.message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.mem->max_memory_to_use = MemoryLimit();
    jpeg_mem_dest(&cinfo, &job.buffer, &job.size);

    const Image& image = *job.image;
    const EncodeParams& params = *job.params;
    bool direct = image.Bpp() == 24;
    bool gray = !direct && image.IsGrayScale();
    cinfo.image_width = JDIMENSION(image.Width());
    cinfo.image_height = JDIMENSION(image.Height());
    cinfo.input_components = gray ? 1 : 3;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(params.codec.jpegQuality, 0, 100), TRUE);
    if (params.codec.jpegFlags & 8) cinfo.optimize_coding = TRUE;
    if (params.codec.jpegFlags & 16) jpeg_simple_progression(&cinfo);
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1;
    cinfo.X_density = UINT16(std::clamp(image.XDpi(), 1, 65535));
    cinfo.Y_density = UINT16(std::clamp(image.YDpi(), 1, 65535));
    jpeg_start_compress(&cinfo, TRUE);
    // Written right after SOI and JFIF; a payload that needs more than one segment is dropped.
    if (!params.exifApp1.empty() && params.exifApp1.size() <= CurrentLimits().maxExifSize &&
        params.exifApp1.size() <= 65533)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, params.exifApp1.data(),
                          static_cast<unsigned int>(params.exifApp1.size()));

    JSAMPARRAY rowBuffer = nullptr;
    if (!direct)
        rowBuffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                               cinfo.image_width * 3, 1);
    int rows = image.Height();
    while (cinfo.next_scanline < cinfo.image_height) {
        int row = int(cinfo.next_scanline);
        JSAMPROW source;
        if (direct) {
            // libjpeg does not write through its input rows.
            source = const_cast<JSAMPROW>(image.Row(row));
        } else {
            ExpandPaletteRow(image, row, gray, rowBuffer[0]);
            source = rowBuffer[0];
        }
        jpeg_write_scanlines(&cinfo, &source, 1);
        if (!image.ReportRow(row, rows)) {
            CopyMessage(job.message, "cancelled");
            jpeg_destroy_compress(&cinfo);
            return false;
        }
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool Encode(const Image& image, std::vector<uint8_t>& out, const EncodeParams& params) {
    EncodeJob job{&image, &params, nullptr, 0, {}};
    bool ok = RunEncode(job);
    if (ok) {
        try {
            out.assign(job.buffer, job.buffer + job.size);
        } catch (const std::bad_alloc&) {
            ok = false;
            CopyMessage(job.message, "out of memory");
        }
    }
    std::free(job.buffer);
    if (ok) return true;
    return image.Fail(job.message[0] ? job.message : "cannot encode JPEG");
}

} // namespace

namespace {
constexpr FileFilter kFilters[] = {{"JPEG Files(*.jpg,*.jpeg)", nullptr}};
constexpr CodecChoice kModes[] = {{0, "baseline", "Default: Baseline", 1138, 5011},
                                  {16, "progressive", "Progressive", 1139, 5012},
                                  {8, "optimized", "Optimize", 1140, 5013}};
constexpr CodecSetting kSettings[] = {
    {.field = &CodecOptions::jpegQuality, .storeKey = "jpeg quality", .cliOption = "--quality",
     .cliHelp = "JPEG quality", .minValue = 0, .maxValue = 100},
    {.field = &CodecOptions::jpegFlags, .storeKey = "jpeg", .cliOption = "--jpeg", .cliHelp = "JPEG mode",
     .choices = kModes, .choiceBits = true}};
} // namespace

const Codec kJpegCodec = {.id = kFormatJpeg, .name = "JPEG", .magic = Magic::Strong, .sniff = Sniff,
                          .decode = Decode, .encode = Encode, .extensions = "jpg jpeg jpe jfif", .writes = kWritesRgb,
                          .filters = kFilters, .outputRow = 1, .outputName = "JEPG Image (*.jpg,*.jpeg)",
                          .optionsCaption = "JEPG Option", .optionsCaptionKey = 5001, .settings = kSettings};

} // namespace imaging
