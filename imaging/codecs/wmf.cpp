// Windows metafile codec (read only): WMF is drawn by libwmf, EMF by our own small renderer
// (emf.cpp). Metafiles are vector pictures, so reading one means drawing it onto a 24-bit
// white canvas at 96 dots per inch, at most kMaxSide pixels a side.
//
// libwmf trusts the record sizes it reads, so every WMF is walked here first: a record that
// runs past the end, a missing end record or an absurd record count fails before libwmf sees
// the file, and the header's size fields are rewritten to the values found by the walk.
#include "wmf.h"

#include "emf.h"

#include "../bytereader.h"
#include "../codec.h"
#include "../limits.h"

#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace imaging {

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableSize = 22;
constexpr size_t kHeaderSize = 18;
constexpr int kMaxRecords =
    200'000; // drawing time grows with the records; real files stay far below

/// What the walk over a WMF learned.
struct WmfLayout {
    bool placeable = false;
    int16_t left = 0, top = 0, right = 0, bottom = 0; ///< placeable frame, logical units
    int inch = 1440;                                  ///< logical units an inch (placeable)
    size_t headerOffset = 0;                          ///< start of the standard header
    size_t end = 0;                                   ///< byte after the end record
    uint32_t maxRecordWords = 0;
    int records = 0;
};

bool StandardHeaderAt(ByteSpan data, size_t at) {
    ByteReader r(data);
    if (!r.Seek(at)) return false;
    uint16_t type = r.U16LE(), headerWords = r.U16LE(), version = r.U16LE();
    return !r.Failed() && (type == 1 || type == 2) && headerWords == 9 &&
           (version == 0x0100 || version == 0x0300);
}

bool SniffWmf(ByteSpan data) {
    if (data.size() >= 4 && ByteReader(data).U32LE() == kPlaceableKey) return true;
    return StandardHeaderAt(data, 0);
}

/// Walks the headers and every record header; fills `layout` or returns the reason to refuse.
std::string WalkWmf(ByteSpan data, WmfLayout& layout) {
    ByteReader r(data);
    if (r.U32LE() == kPlaceableKey) {
        if (data.size() < kPlaceableSize + kHeaderSize) return "truncated file";
        layout.placeable = true;
        r.Skip(2); // handle, always 0
        layout.left = r.I16LE();
        layout.top = r.I16LE();
        layout.right = r.I16LE();
        layout.bottom = r.I16LE();
        int inch = r.U16LE();
        if (inch > 0) layout.inch = inch;
        if (layout.right == layout.left || layout.bottom == layout.top)
            return "bad header: empty picture frame";
        layout.headerOffset = kPlaceableSize;
    }
    if (data.size() < layout.headerOffset + kHeaderSize) return "truncated file";
    if (!StandardHeaderAt(data, layout.headerOffset)) return "bad header";

    size_t pos = layout.headerOffset + kHeaderSize;
    for (;;) {
        if (data.size() - pos < 6) return "truncated file: no end record";
        ByteReader rec(data.subspan(pos));
        const uint32_t words = rec.U32LE();
        const uint16_t function = rec.U16LE();
        if (words < 3) return "bad record size";
        if (uint64_t(words) * 2 > data.size() - pos)
            return "truncated file: a record runs past the end";
        layout.maxRecordWords = std::max(layout.maxRecordWords, words);
        pos += size_t(words) * 2;
        if (function == 0x0000) break; // end record
        if (++layout.records > kMaxRecords) return "too many records";
    }
    layout.end = pos;
    return {};
}

// ---- libwmf session ----

/// Allocation hooks that keep libwmf within the memory limit: a picture record that asks for
/// an enormous bitmap gets a failed allocation, which libwmf reports as an error.
struct Budget {
    size_t used = 0;
    size_t limit = 0;
};
constexpr size_t kBlockHeader = 16; // keeps the returned memory 16-byte aligned

void* BudgetMalloc(void* context, size_t size) {
    auto* b = static_cast<Budget*>(context);
    if (size > b->limit - std::min(b->used, b->limit)) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    b->used += size;
    return block + kBlockHeader;
}
void BudgetFree(void* context, void* mem) {
    if (!mem) return;
    auto* b = static_cast<Budget*>(context);
    auto* block = static_cast<unsigned char*>(mem) - kBlockHeader;
    size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    b->used -= std::min(size, b->used);
    std::free(block);
}
void* BudgetRealloc(void* context, void* mem, size_t size) {
    if (!mem) return BudgetMalloc(context, size);
    auto* b = static_cast<Budget*>(context);
    auto* block = static_cast<unsigned char*>(mem) - kBlockHeader;
    size_t old = 0;
    std::memcpy(&old, block, sizeof old);
    if (size > old && size - old > b->limit - std::min(b->used, b->limit)) return nullptr;
    auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kBlockHeader));
    if (!grown) return nullptr;
    std::memcpy(grown, &size, sizeof size);
    b->used = b->used - std::min(old, b->used) + size;
    return grown + kBlockHeader;
}

struct PlayState {
    const Image* image = nullptr;
    int records = 0;
};

int OnRecord(void* context, float) {
    auto* s = static_cast<PlayState*>(context);
    // Non-zero stops the player; the walk already bounded the records, this also catches a
    // cancel from the user.
    return (++s->records > kMaxRecords + 1 || s->image->Aborted()) ? 1 : 0;
}

std::string WmfError(wmf_error_t e) {
    switch (e) {
    case wmf_E_None:
        return {};
    case wmf_E_InsMem:
        return "metafile needs more memory than the limit allows";
    case wmf_E_EOF:
        return "truncated file";
    case wmf_E_BadFormat:
        return "bad metafile data";
    case wmf_E_UserExit:
        return "cancelled";
    default:
        return "cannot draw the metafile";
    }
}

/// Owns the libwmf handle and the metafile copy it reads.
class WmfSession {
  public:
    ~WmfSession() {
        if (api_) {
            if (opened_) wmf_mem_close(api_);
            wmf_api_destroy(api_);
        }
    }
    /// Creates the player over a private copy of the walked file (header sizes corrected).
    std::string Open(ByteSpan data, const WmfLayout& layout, const Image& image) {
        bytes_.assign(data.begin(), data.begin() + long(layout.end));
        uint8_t* header = bytes_.data() + layout.headerOffset;
        const uint32_t words = uint32_t((layout.end - layout.headerOffset) / 2);
        for (int i = 0; i < 4; ++i) {
            header[6 + i] = uint8_t(words >> (8 * i));                  // file size in words
            header[12 + i] = uint8_t(layout.maxRecordWords >> (8 * i)); // largest record in words
        }

        budget_.limit = CurrentLimits().maxAllocation;
        wmfAPI_Options options{};
        options.context = &budget_;
        options.malloc = BudgetMalloc;
        options.realloc = BudgetRealloc;
        options.free = BudgetFree;
        options.function = wmf_gd_function;
        const unsigned long flags = WMF_OPT_ALLOC | WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL |
                                    WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (wmf_api_create(&api_, flags, &options) != wmf_E_None || !api_) {
            api_ = nullptr; // a failed create has already released its handle
            return "cannot start the metafile player";
        }
        if (wmf_mem_open(api_, bytes_.data(), long(bytes_.size())) != wmf_E_None)
            return "bad metafile data";
        opened_ = true;
        state_.image = &image;
        wmf_status_function(api_, &state_, OnRecord);
        return {};
    }
    /// The drawing's extent in libwmf's device units (points), from a dry run of the records.
    std::string Scan(wmfD_Rect& box) {
        state_.records = 0;
        std::string why = WmfError(wmf_scan(api_, 0, &box));
        return why;
    }
    /// Draws the frame `box` onto a width x height canvas and hands back the PNG that libwmf's
    /// raster back end writes (the back end keeps no image of its own we could free).
    std::string Play(const wmfD_Rect& box, int width, int height, std::vector<uint8_t>& png) {
        wmf_gd_t* device = WMF_GD_GetData(api_);
        if (!device || !(device->flags & WMF_GD_SUPPORTS_PNG))
            return "the metafile back end cannot draw rasters";
        char* buffer = nullptr;
        size_t size = 0;
        FILE* sink = open_memstream(&buffer, &size);
        if (!sink) return "out of memory";
        device->type = wmf_gd_png;
        device->file = sink;
        device->flags |= WMF_GD_OUTPUT_FILE;
        device->width = unsigned(width);
        device->height = unsigned(height);
        device->bbox = box;
        state_.records = 0;
        wmfD_Rect frame = box;
        std::string why = WmfError(wmf_play(api_, 0, &frame));
        device->file = nullptr;
        std::fclose(sink);
        if (why.empty()) {
            try {
                png.assign(buffer, buffer + size);
            } catch (const std::bad_alloc&) {
                why = "out of memory";
            }
        }
        std::free(buffer);
        return why;
    }

  private:
    std::vector<uint8_t> bytes_;
    Budget budget_;
    PlayState state_;
    wmfAPI* api_ = nullptr;
    bool opened_ = false;
};

/// Canvas size for a frame of the given extent in points at 96 dpi, at most kMaxSide a side
/// with the aspect kept.
bool RasterSize(double widthPt, double heightPt, int& width, int& height) {
    if (!std::isfinite(widthPt) || !std::isfinite(heightPt) || widthPt <= 0 || heightPt <= 0)
        return false;
    double w = widthPt * 96.0 / 72.0, h = heightPt * 96.0 / 72.0;
    const double scale = std::min(1.0, double(kMetafileMaxSide) / std::max(w, h));
    width = std::max(1, int(std::lround(w * scale)));
    height = std::max(1, int(std::lround(h * scale)));
    return true;
}

/// The PNG that libwmf wrote, laid over white into a 24-bit image.
bool PngToImage(const std::vector<uint8_t>& png, int width, int height, Image& image) {
    png_image pi{};
    pi.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&pi, png.data(), png.size()))
        return image.Fail("cannot read the drawing");
    pi.format = PNG_FORMAT_RGBA;
    if (int(pi.width) != width || int(pi.height) != height) {
        png_image_free(&pi);
        return image.Fail("the drawing has an unexpected size");
    }
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    if (!png_image_finish_read(&pi, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&pi);
        return image.Fail("cannot read the drawing");
    }
    if (!image.Create(width, height, 24)) return false;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = rgba.data() + size_t(y) * size_t(width) * 4;
        uint8_t* d = image.Row(y);
        for (int x = 0; x < width; ++x, s += 4, d += 3) {
            const int a = s[3];
            for (int c = 0; c < 3; ++c)
                d[c] = uint8_t((s[c] * a + 255 * (255 - a) + 127) / 255);
        }
        if (!image.ReportRow(y, height)) return image.Fail("cancelled");
    }
    return true;
}

/// The reason a libwmf step failed: missing fonts explain any failure but a cancel.
bool FailDrawing(Image& image, std::string why) {
    if (why != "cancelled")
        if (std::string fonts = MissingWmfFonts(); !fonts.empty()) why = fonts;
    return image.Fail(why);
}

bool DecodeWmf(ByteSpan data, Image& image, const DecodeParams& params) {
    WmfLayout layout;
    std::string why = WalkWmf(data, layout);
    if (!why.empty()) return image.Fail(why);

    // libwmf sets up FreeType and its font maps per player but is not documented as safe to
    // run from two threads at once (the preview and a batch job may both read metafiles).
    static std::mutex playerLock;
    std::lock_guard<std::mutex> hold(playerLock);

    // The picture frame: the placeable header's, else the extent of what the records draw.
    wmfD_Rect box{};
    WmfSession session;
    const bool needPlayer = !params.headerOnly || !layout.placeable;
    if (needPlayer) {
        why = session.Open(data, layout, image);
        if (!why.empty()) return FailDrawing(image, why);
    }
    if (layout.placeable) {
        box.TL = {0, 0};
        box.BR = {float(std::abs(int(layout.right) - layout.left) * 72.0 / layout.inch),
                  float(std::abs(int(layout.bottom) - layout.top) * 72.0 / layout.inch)};
    } else {
        why = session.Scan(box);
        if (!why.empty()) return FailDrawing(image, why);
    }
    int width = 0, height = 0;
    if (!RasterSize(double(box.BR.x) - box.TL.x, double(box.BR.y) - box.TL.y, width, height))
        return image.Fail("the metafile draws nothing");
    if (params.headerOnly) {
        image.SetHeader(width, height, 24);
        return true;
    }
    why = CheckImageSize(width, height, 3);
    if (!why.empty()) return image.Fail(why);
    if (layout.placeable) {
        // libwmf sets up its coordinate mapping during the scan; run it even when the frame
        // comes from the placeable header.
        wmfD_Rect drawn{};
        why = session.Scan(drawn);
        if (!why.empty()) return FailDrawing(image, why);
    }
    std::vector<uint8_t> png;
    why = session.Play(box, width, height, png);
    if (!why.empty()) return FailDrawing(image, why);
    if (!PngToImage(png, width, height, image)) return false;
    image.SetXDpi(96);
    image.SetYDpi(96);
    return true;
}

bool Sniff(ByteSpan data) {
    return SniffWmf(data) || SniffEmf(data);
}

bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    if (SniffEmf(data)) return DecodeEmf(data, image, params);
    if (SniffWmf(data)) return DecodeWmf(data, image, params);
    return image.Fail(data.size() < 18 ? "truncated file" : "not a metafile");
}

} // namespace

std::string MissingWmfFonts(const std::string& dir) {
    // libwmf's font map names these files; without them it cannot set up a single font and
    // refuses every metafile, text or not.
    static const char* const kFonts[] = {
        "NimbusRoman-Regular.t1",    "NimbusRoman-Italic.t1",    "NimbusRoman-Bold.t1",
        "NimbusRoman-BoldItalic.t1", "NimbusSans-Regular.t1",    "NimbusSans-Italic.t1",
        "NimbusSans-Bold.t1",        "NimbusSans-BoldItalic.t1", "NimbusMonoPS-Regular.t1",
        "NimbusMonoPS-Italic.t1",    "NimbusMonoPS-Bold.t1",     "NimbusMonoPS-BoldItalic.t1",
        "StandardSymbolsPS.t1"};
    std::string missing;
    for (const char* font : kFonts) {
        struct stat st {};
        const std::string path = dir + "/" + font;
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) continue;
        missing += missing.empty() ? "" : ", ";
        missing += font;
    }
    if (missing.empty()) return {};
    return "the fonts that WMF files are drawn with are missing from " + dir + " (" + missing +
           "); install the package fonts-urw-base35";
}

namespace {
constexpr FileFilter kFilters[] = {{"Windows (Enhanced)Metafile Format(*.wmf,*.emf)", nullptr}};
} // namespace

const Codec kWmfCodec = {.id = kFormatWmf, .name = "WMF", .magic = Magic::Strong, .sniff = Sniff,
                         .decode = Decode, .encode = EncodeWmf, .extensions = "wmf emf", .writes = kWritesRgb, .filters = kFilters,
                         .outputRow = 8, .outputName = "Windows (Enhanced)Metafile Format(*.wmf,*.emf)"};

} // namespace imaging
