// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG codec over libjpeg-turbo: decodes gray, YCbCr/RGB and CMYK/YCCK files (optionally at
// 1/2, 1/4 or 1/8 size through DCT scaling) and writes baseline, optimised or progressive
// files with JFIF density and an optional EXIF segment. Damaged files (stray bytes between
// markers, a cut-off end, junk before the start) decode as far as libjpeg reads them, with a
// warning for the user.
#include "../codec.h"
#include "../exiforientation.h"
#include "../limits.h"
#include "../metadatablocks.h"
#include "../ops/colourtransform.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace imaging {

namespace {

constexpr size_t kMessageSize = JMSG_LENGTH_MAX + 64;

void CopyMessage(char* dst, const char* src) {
    std::snprintf(dst, kMessageSize, "%s", src);
}

// What a decode noticed without stopping: libjpeg's corrupt-data warnings. Real camera and
// editor files carry them (stray bytes between markers, a cut-off end) and every viewer shows
// those files, so the decoder goes on and the user gets a note beside the file.
struct DecodeNotes {
    bool inData = false;       ///< the header has been read: a cut end no longer means "no image"
    bool sawEof = false;       ///< the data ran out before the end marker
    bool sawCut = false;       ///< ... in the middle of the picture, whose rest libjpeg fills grey
    bool cutInSegment = false; ///< ... inside a marker segment after a complete scan
    int warnings = 0;          ///< corrupt-data warnings other than the end of the data
    int maxWarnings = 0;       ///< allowed in any picture
    int blocksPerWarning = 16; ///< a row of blocks may raise one warning for each this many
    char first[kMessageSize] = {}; ///< the first of those, as libjpeg words it
};

// libjpeg reports fatal errors through error_exit, which must not return. We longjmp back to
// the single function of each direction that called setjmp (RunDecode, RunEncode). Those
// functions keep only plain locals so the jump skips no destructor, and the handlers copy the
// message into ErrorManager first because the library's state is destroyed after the jump.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[kMessageSize];
    DecodeNotes* notes; // decoding only
};

[[noreturn]] void JumpWith(j_common_ptr cinfo, const char* text) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    CopyMessage(err->message, text);
    std::longjmp(err->jump, 1);
}

[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    // After the data ran out, libjpeg reads the end marker it was handed in place of the
    // missing bytes; whatever it then trips over, the cause is the cut.
    if (err->notes && err->notes->sawEof) JumpWith(cinfo, "truncated file");
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    JumpWith(cinfo, text);
}

void OnOutputMessage(j_common_ptr) {}

// Level -1 is a warning about the data. In the header, the data running out means there is
// no picture: that ends the load. Past the header, libjpeg decodes what is there, fills the
// rest grey and goes on; we count the warnings and end the load only on a flood of them,
// which is garbage that would spin through a huge, nearly empty picture. A file cut before
// its first row of blocks has nothing to show and fails as truncated. Warnings about
// harmless header details are ignored.
void OnEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return; // trace messages
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    DecodeNotes* notes = err->notes;
    int code = cinfo->err->msg_code;
    if (!notes || code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM) return;
    if (code == JWRN_JPEG_EOF) {
        if (!notes->inData) JumpWith(cinfo, "truncated file");
        notes->sawEof = true;
        return;
    }
    if (code == JWRN_HIT_MARKER && notes->sawEof) {
        // The entropy decoder needed bits past the end of the data.
        auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (dinfo->input_scan_number <= 1 && dinfo->input_iMCU_row == 0)
            JumpWith(cinfo, "truncated file");
        notes->sawCut = true;
        return;
    }
    if (notes->warnings == 0) {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        // libjpeg starts most of these with "Corrupt JPEG data: "; our note says so itself.
        const char* prefix = "Corrupt JPEG data: ";
        const char* start = std::strncmp(text, prefix, std::strlen(prefix)) == 0
                                ? text + std::strlen(prefix)
                                : text;
        CopyMessage(notes->first, start);
    }
    // Counted against the picture's rows of blocks once its size is known (the frame header
    // has been read): a flood on a small picture ends early, a damaged large photo decodes.
    const auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    const uint64_t blocks = uint64_t((dinfo->image_width + 7) / 8) * ((dinfo->image_height + 7) / 8);
    const uint64_t allowed =
        std::max<uint64_t>(uint64_t(notes->maxWarnings), blocks / uint64_t(std::max(notes->blocksPerWarning, 1)));
    if (uint64_t(++notes->warnings) > allowed) {
        char message[2 * kMessageSize];
        std::snprintf(message, sizeof message,
                      "corrupt JPEG data (more than %llu warnings, the first: %s)",
                      static_cast<unsigned long long>(allowed), notes->first);
        JumpWith(cinfo, message);
    }
}

/// The note for the user, or empty when the decode noticed nothing.
std::string DescribeNotes(const DecodeNotes& notes) {
    std::string text;
    if (notes.warnings > 0) {
        text = std::string("damaged JPEG data, decoded anyway: ") + notes.first;
        if (notes.warnings > 1) text += " (" + std::to_string(notes.warnings) + " warnings)";
    }
    if (notes.sawEof) {
        if (!text.empty()) text += "; ";
        text += notes.sawCut         ? "JPEG data cut short: the missing part is grey"
                : notes.cutInSegment ? "JPEG data cut short after its last complete scan"
                                     : "the JPEG data ends without its end marker";
    }
    return text;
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

void SetUpErrors(ErrorManager& err, DecodeNotes* notes) {
    err.pub.error_exit = OnErrorExit;
    err.pub.emit_message = OnEmitMessage;
    err.pub.output_message = OnOutputMessage;
    err.message[0] = '\0';
    err.notes = notes;
}

long MemoryLimit() {
    return long(std::min<size_t>(CurrentLimits().maxAllocation, size_t(LONG_MAX)));
}

// ---- decoding ----

struct DecodeJob {
    ByteSpan data; ///< from the start-of-image marker on
    Image* image;
    const DecodeParams* params;
    char message[kMessageSize];
    DecodeNotes notes;
    void* cmykTransform; ///< Little CMS transform of a CMYK file's own profile to sRGB, or null
};

// What the file says of its pixels besides them: the EXIF orientation and the colour profile.
// Called between the header and the pixels, out of the setjmp function, so that the buffers it
// makes are gone before libjpeg can jump.
void ReadPictureNotes(jpeg_decompress_struct& cinfo, DecodeJob& job, bool cmyk) {
    Image& image = *job.image;
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            image.SetOrientation(ExifOrientation({m->data, m->data_length}));
            break;
        }
    }
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    if (!jpeg_read_icc_profile(&cinfo, &icc, &iccLength) || !icc) return;
    std::vector<uint8_t> profile(icc, icc + iccLength);
    std::free(icc);
    image.SetIccProfile(std::move(profile));
    if (cmyk && !image.IccProfile().empty()) {
        // CMYK pixels are turned into sRGB through their own profile; the result is sRGB.
        job.cmykTransform = CmykToSrgbTransform(image.IccProfile(), cinfo.saw_Adobe_marker);
        if (!job.cmykTransform) image.AddWarning("the CMYK colour profile cannot be used; the colours are approximate");
        image.SetIccProfile({});
    }
}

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
    SetUpErrors(err, &job.notes);
    job.notes.maxWarnings = std::max(CurrentLimits().maxJpegWarnings, 0);
    job.notes.blocksPerWarning = CurrentLimits().jpegBlocksPerWarning;
    if (setjmp(err.jump)) {
        CopyMessage(job.message, err.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    cinfo.mem->max_memory_to_use = MemoryLimit();
    monitor.pub.progress_monitor = OnProgress;
    monitor.maxScans = CurrentLimits().maxJpegScans;
    cinfo.progress = &monitor.pub;
    jpeg_mem_src(&cinfo, job.data.data(), static_cast<unsigned long>(job.data.size()));
    jpeg_read_header(&cinfo, TRUE);
    job.notes.inData = true;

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
    ReadPictureNotes(cinfo, job, cmyk);
    image.SetSourceCmyk(cmyk);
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
    // A progressive file is in the coefficients now, to its end: the file's bytes can go
    // before the pixels are made (libjpeg reads no more once it has seen the end).
    if (job.params->inputDone && jpeg_input_complete(&cinfo)) job.params->inputDone();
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
        if (cmyk && job.cmykTransform)
            ConvertCmykRow(job.cmykTransform, cmykRow[0], image.Row(row), image.Width());
        else if (cmyk)
            CmykToRgb(cmykRow[0], image.Row(row), image.Width(), cinfo.saw_Adobe_marker);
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

// ---- where the data starts ----

// Some tools put a few bytes or a small header of their own before the start-of-image
// marker, which libjpeg refuses. The start is looked for this far into such a file.
constexpr size_t kJunkWindow = 4096;
constexpr size_t kNoStart = size_t(-1);

bool IsFrameMarker(uint8_t m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Markers that may stand between the start of the image and its first scan.
bool IsHeaderMarker(uint8_t m) {
    return IsFrameMarker(m) || (m >= 0xE0 && m <= 0xEF) || m == 0xDB || m == 0xC4 || m == 0xCC ||
           m == 0xDD || m == 0xFE;
}

// True when the start-of-image marker at `at` opens a chain of well-formed header segments
// that reaches a frame header and then a scan: random bytes that happen to read FF D8 FF do
// not, so a file with junk in front is not mistaken for JPEG on three bytes alone.
bool HeaderChainFrom(ByteSpan d, size_t at) {
    size_t q = at + 2;
    bool frame = false;
    for (int segments = 0; segments < 64; ++segments) {
        if (q + 4 > d.size() || d[q] != 0xFF) return false;
        const uint8_t m = d[q + 1];
        if (m == 0xDA) return frame;
        if (!IsHeaderMarker(m)) return false;
        frame = frame || IsFrameMarker(m);
        const size_t length = (size_t(d[q + 2]) << 8) | d[q + 3];
        if (length < 2) return false;
        q += 2 + length;
    }
    return false;
}

/// Offset of the JPEG data: 0 for a file that starts with it, the offset of a sound header
/// within the first kJunkWindow bytes, or kNoStart.
size_t StartOfData(ByteSpan d) {
    if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return 0;
    const size_t end = std::min(d.size(), kJunkWindow);
    for (size_t at = 1; at < end && at + 3 <= d.size(); ++at)
        if (d[at] == 0xFF && d[at + 1] == 0xD8 && d[at + 2] == 0xFF && HeaderChainFrom(d, at))
            return at;
    return kNoStart;
}

/// How much of the data (from the start-of-image marker on) libjpeg is given. A file cut
/// inside a marker segment after its first scan (the Huffman tables or the header of a later
/// progressive scan) ends at that segment's marker instead: libjpeg would read the end marker
/// it is handed in place of the missing bytes as table data and give up on the whole picture,
/// though the scans before the cut are sound. A cut before the first scan's data is left to
/// libjpeg, which finds no picture then. Sets `cut` when it shortened the data.
size_t UsableLength(ByteSpan d, bool& cut) {
    cut = false;
    bool pastFirstScanHeader = false;
    size_t i = 2;
    while (i + 1 < d.size()) {
        if (d[i] != 0xFF) {
            // Entropy-coded data, or junk libjpeg skips with a warning: on to the next marker
            // byte (memchr: a 16 MB photo took 6 ms a byte at a time, 1 ms so).
            const void* next = std::memchr(d.data() + i, 0xFF, d.size() - i);
            i = next ? size_t(static_cast<const uint8_t*>(next) - d.data()) : d.size();
            continue;
        }
        const uint8_t m = d[i + 1];
        if (m == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (m == 0x00 || m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) { // no length
            i += 2;
            continue;
        }
        if (m == 0xD9) break; // end of image
        const size_t end =
            i + 4 <= d.size() ? i + 2 + ((size_t(d[i + 2]) << 8) | d[i + 3]) : d.size() + 1;
        if (end > d.size()) {
            if (!pastFirstScanHeader) break;
            cut = true;
            return i;
        }
        pastFirstScanHeader = pastFirstScanHeader || m == 0xDA;
        i = end;
    }
    return d.size();
}

bool Sniff(ByteSpan data) {
    const size_t start = StartOfData(data);
    if (start == 0) return true;
    if (start == kNoStart) return false;
    // A file that another format claims by its own magic bytes stays that format, though it
    // may carry a JPEG near its start (the thumbnail of a PSD or TIFF file).
    for (const Codec* c : AllCodecs())
        if (c != &kJpegCodec && c->magic == Magic::Strong && c->sniff(data)) return false;
    return true;
}

bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    const size_t start = StartOfData(data);
    DecodeJob job{};
    job.data = start == kNoStart ? data : data.subspan(start);
    job.data = job.data.first(UsableLength(job.data, job.notes.cutInSegment));
    job.image = &image;
    job.params = &params;
    const bool decoded = RunDecode(job);
    FreeTransform(job.cmykTransform);
    if (!decoded) return image.Fail(job.message[0] ? job.message : "cannot decode JPEG");
    if (start != 0 && start != kNoStart)
        image.AddDamage(std::to_string(start) + " bytes before the start of the JPEG data skipped");
    image.AddDamage(DescribeNotes(job.notes));
    return true;
}

// ---- encoding ----

struct EncodeJob {
    const Image* image;
    const EncodeParams* params;
    std::vector<uint8_t>* out;
    char message[kMessageSize];
    /// The XMP and IPTC segments' payloads, made before the setjmp function (empty: none).
    const std::vector<uint8_t>* xmp;
    const std::vector<uint8_t>* iptc;
};

// The compressed data goes straight into the caller's vector. (libjpeg's own memory
// destination frees its buffer as it grows but tells the caller only at the end, so a stopped
// encode would leave the caller a freed pointer.) The vector grows by doubling; its size is
// set to what was written when the encode ends. With a sink, the vector is a buffer of a
// fixed size that is handed to the sink each time it is full.
struct VectorDestination {
    jpeg_destination_mgr pub;
    std::vector<uint8_t>* out;
    const std::function<bool(const uint8_t*, size_t)>* sink;
};

constexpr size_t kDestinationStart = 64u << 10;

void GrowDestination(j_compress_ptr cinfo, size_t used) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    try {
        dest->out->resize(std::max<size_t>(dest->out->size() * 2, kDestinationStart));
    } catch (const std::bad_alloc&) {
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    }
    dest->pub.next_output_byte = dest->out->data() + used;
    dest->pub.free_in_buffer = dest->out->size() - used;
}

void Hand(j_compress_ptr cinfo, size_t used) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    if (used > 0 && !(*dest->sink)(dest->out->data(), used)) ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->pub.next_output_byte = dest->out->data();
    dest->pub.free_in_buffer = dest->out->size();
}

void InitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    dest->out->clear();
    GrowDestination(cinfo, 0);
}

boolean EmptyDestination(j_compress_ptr cinfo) {
    // Called when the whole buffer is full.
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    if (*dest->sink) Hand(cinfo, dest->out->size());
    else GrowDestination(cinfo, dest->out->size());
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
    const size_t used = dest->out->size() - dest->pub.free_in_buffer;
    if (*dest->sink) {
        Hand(cinfo, used);
        dest->out->clear();
    } else {
        dest->out->resize(used);
    }
}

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
    SetUpErrors(err, nullptr);
    if (setjmp(err.jump)) {
        CopyMessage(job.message, err.message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    cinfo.mem->max_memory_to_use = MemoryLimit();
    VectorDestination destination{};
    destination.pub.init_destination = InitDestination;
    destination.pub.empty_output_buffer = EmptyDestination;
    destination.pub.term_destination = TermDestination;
    destination.out = job.out;
    destination.sink = &job.params->sink;
    cinfo.dest = &destination.pub;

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
    // XMP in an APP1 segment of its own after the EXIF, as readers look for it.
    if (!job.xmp->empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, job.xmp->data(), static_cast<unsigned int>(job.xmp->size()));
    // The colour profile in APP2 segments, split as the ICC's own convention says.
    if (!params.iccProfile.empty())
        jpeg_write_icc_profile(&cinfo, params.iccProfile.data(), static_cast<unsigned int>(params.iccProfile.size()));
    // IPTC in a Photoshop APP13 segment, its IPTC-NAA resource.
    if (!job.iptc->empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 13, job.iptc->data(), static_cast<unsigned int>(job.iptc->size()));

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
    // A packet or datasets that need more than one segment are not written (the save has said
    // so where it carried them).
    const std::vector<uint8_t> xmp = XmpApp1Payload(params.xmp), iptc = IptcApp13Payload(params.iptc);
    EncodeJob job{&image, &params, &out, {}, &xmp, &iptc};
    if (RunEncode(job)) return true;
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
     .cliHelp = "JPEG, WebP, AVIF and JPEG XL quality", .minValue = 0, .maxValue = 100},
    {.field = &CodecOptions::jpegFlags, .storeKey = "jpeg", .cliOption = "--jpeg", .cliHelp = "JPEG mode",
     .choices = kModes, .choiceBits = true}};
} // namespace

const Codec kJpegCodec = {.id = kFormatJpeg, .name = "JPEG", .magic = Magic::Strong, .sniff = Sniff,
                          .decode = Decode, .encode = Encode, .extensions = "jpg jpeg jpe jfif", .writes = kWritesRgb, .holdsIcc = true,
                          .metadata = kHoldsExifBlock | kHoldsXmp | kHoldsIptc, .maxXmp = kJpegXmpMax, .metadataFromFile = true,
                          .exifRouteResolution = true,
                          .filters = kFilters, .outputRow = 1, .outputName = "JEPG Image (*.jpg,*.jpeg)",
                          .optionsCaption = "JEPG Option", .optionsCaptionKey = 5001, .settings = kSettings, .reduceMax = 8,
                          .qualityField = &CodecOptions::jpegQuality, .turnLossless = TurnJpegLosslessly, .streamsRows = true,
                          .readsRowsOnce = [](const CodecOptions&) { return true; }, .headerAtStart = true};

} // namespace imaging
