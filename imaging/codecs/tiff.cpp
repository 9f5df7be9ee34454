// TIFF codec over libtiff, reading from and writing to memory through client procedures.
// Bilevel, gray, palette, RGB(A), CMYK and CIE L*a*b* pages are read sample by sample (strips
// or tiles, contiguous or in separate planes, integer samples of 1-16 or 32 bits and 32-bit
// floats) so their depth and exact values survive; every other layout (YCbCr, old-style JPEG)
// goes through libtiff's RGBA interface. Multi-page files expose their page count; the writer
// keeps the image's depth and picks the compression by option.
#include "../codec.h"
#include "../limits.h"
#include "tiffrepair.h"
#include "tiffrows.h"
#include "tiffsamples.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <tiffio.h>

namespace imaging {

namespace {

constexpr size_t kMessageSize = 512;

// libtiff's messages for one open file. The first error is kept: later ones are usually
// consequences of it. Warnings are dropped (they would go to stderr by default), except that
// libtiff reports a directory entry whose data lies past the end of the file only as a
// warning ("IO error ... tag ignored"): we note it, since it means a cut file.
struct Messages {
    char error[kMessageSize] = {};
    bool truncated = false;
};

int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<Messages*>(user);
    if (m && m->error[0] == '\0') std::vsnprintf(m->error, sizeof m->error, fmt, ap);
    return 1; // handled: keeps libtiff's global handler (stderr) quiet
}

int OnWarning(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* m = static_cast<Messages*>(user);
    char text[kMessageSize];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (m && std::strstr(text, "IO error")) m->truncated = true;
    return 1;
}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Per-allocation cap and our message handlers, for reading and writing alike.
std::unique_ptr<TIFFOpenOptions, OptionsDeleter> MakeOptions(Messages& messages) {
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> opts(TIFFOpenOptionsAlloc());
    if (!opts) return opts;
    size_t cap = std::min<size_t>(CurrentLimits().maxAllocation, size_t(INT64_MAX));
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), tmsize_t(cap));
    TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), OnError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), OnWarning, &messages);
    return opts;
}

// ---- memory files ----

struct MemoryFile {
    const uint8_t* data = nullptr;       // reading
    std::vector<uint8_t>* out = nullptr; // writing
    uint64_t size = 0;
    uint64_t pos = 0;
    bool failed = false;
    std::vector<tiffrepair::Patch> patches; // read in place of the file's own bytes

    uint64_t Size() const { return out ? out->size() : size; }
    const uint8_t* Data() const { return out ? out->data() : data; }
};

tmsize_t ReadProc(thandle_t h, void* buf, tmsize_t count) {
    auto* f = static_cast<MemoryFile*>(h);
    if (count <= 0) return 0;
    uint64_t available = f->pos < f->Size() ? f->Size() - f->pos : 0;
    uint64_t n = std::min<uint64_t>(available, uint64_t(count));
    if (n) std::memcpy(buf, f->Data() + f->pos, size_t(n));
    if (n && !f->patches.empty())
        tiffrepair::ApplyPatches(f->patches, f->pos, static_cast<uint8_t*>(buf), size_t(n));
    f->pos += n;
    return tmsize_t(n);
}

tmsize_t WriteProc(thandle_t h, void* buf, tmsize_t count) {
    auto* f = static_cast<MemoryFile*>(h);
    if (!f->out || count < 0) return -1;
    uint64_t end = f->pos + uint64_t(count);
    try {
        if (end > f->out->size()) f->out->resize(size_t(end));
    } catch (const std::bad_alloc&) {
        f->failed = true;
        return -1;
    }
    if (count) std::memcpy(f->out->data() + f->pos, buf, size_t(count));
    f->pos = end;
    return count;
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? int64_t(f->pos)
                                        : int64_t(f->Size());
    int64_t target = whence == SEEK_SET ? int64_t(offset) : base + int64_t(offset);
    if (target < 0) return toff_t(-1);
    f->pos = uint64_t(target);
    return f->pos;
}

int CloseProc(thandle_t) {
    return 0;
}
toff_t SizeProc(thandle_t h) {
    return static_cast<MemoryFile*>(h)->Size();
}
int MapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void UnmapProc(thandle_t, void*, toff_t) {}

TiffPtr OpenMemory(MemoryFile& file, const char* mode, Messages& messages) {
    auto opts = MakeOptions(messages);
    if (!opts) return nullptr;
    return TiffPtr(TIFFClientOpenExt("memory", mode, &file, ReadProc, WriteProc, SeekProc,
                                     CloseProc, SizeProc, MapProc, UnmapProc, opts.get()));
}

// ---- decoding ----

enum class Route { Bilevel, Gray, Palette, Rgb, Cmyk, Lab, RgbaInterface };

struct PageInfo {
    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    tiffsamples::Layout layout;
    bool separate = false; ///< one plane per sample
    bool alpha = false, associated = false, minIsWhite = false;
    double whiteX = 0, whiteY = 0; ///< the WhitePoint field of a CIE L*a*b* page, 0 if absent
    Route route = Route::RgbaInterface;
    int bpp = 24;
    /// Samples a pixel of the route reads (colour, then alpha): the planes a separate page
    /// needs.
    int UsedSamples() const {
        int colour = route == Route::Rgb || route == Route::Lab ? 3 : route == Route::Cmyk ? 4 : 1;
        return colour + (alpha ? 1 : 0);
    }
};

PageInfo ReadPageInfo(TIFF* tif) {
    PageInfo p;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &p.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric))
        p.photometric = p.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    p.layout.bits = p.bps;
    p.layout.format = sampleFormat == SAMPLEFORMAT_INT      ? tiffsamples::Format::Signed
                      : sampleFormat == SAMPLEFORMAT_IEEEFP ? tiffsamples::Format::Float
                                                            : tiffsamples::Format::Unsigned;
    bool knownFormat = sampleFormat == SAMPLEFORMAT_UINT || sampleFormat == SAMPLEFORMAT_INT ||
                       sampleFormat == SAMPLEFORMAT_IEEEFP || sampleFormat == SAMPLEFORMAT_VOID;
    bool unsignedInts = p.layout.format == tiffsamples::Format::Unsigned;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) &&
        extraCount > 0 && extraTypes) {
        p.alpha =
            extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
        p.associated = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    float* white = nullptr;
    if (TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white) && white) {
        p.whiteX = white[0];
        p.whiteY = white[1];
    }
    uint16_t inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    p.minIsWhite = p.photometric == PHOTOMETRIC_MINISWHITE;
    p.separate = p.planar == PLANARCONFIG_SEPARATE && p.spp > 1;
    bool grayish =
        p.photometric == PHOTOMETRIC_MINISBLACK || p.photometric == PHOTOMETRIC_MINISWHITE;
    // Pages our sample reader takes: libtiff decodes the strips or tiles, we turn the samples
    // into pixels at any depth it stores (its RGBA interface takes 8 and 16 bits only).
    bool plain = p.compression != COMPRESSION_OJPEG && knownFormat;
    bool samples = plain && tiffsamples::Supported(p.layout);
    if (plain && grayish && p.bps == 1 && p.spp == 1 && unsignedInts) {
        p.route = Route::Bilevel;
        p.bpp = 1;
    } else if (samples && grayish && (p.spp == 1 || (p.spp == 2 && p.alpha))) {
        p.route = Route::Gray;
        // An extra-samples tag on a one-sample page names an alpha that is not there.
        p.alpha = p.alpha && p.spp == 2;
        p.bpp = ((p.bps == 2 || p.bps == 4) && unsignedInts && !p.alpha) ? 4 : 8;
    } else if (plain && p.photometric == PHOTOMETRIC_PALETTE && p.spp == 1 && unsignedInts &&
               (p.bps == 1 || p.bps == 2 || p.bps == 4 || p.bps == 8)) {
        p.route = Route::Palette;
        p.bpp = p.bps == 1 ? 1 : p.bps <= 4 ? 4 : 8;
    } else if (samples && p.photometric == PHOTOMETRIC_RGB && p.spp >= 3) {
        p.route = Route::Rgb;
        p.alpha = p.alpha && p.spp >= 4;
    } else if (samples && p.photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK &&
               p.spp >= 4) {
        // Read here rather than through the RGBA interface, which takes 8-bit ink only.
        p.route = Route::Cmyk;
        p.alpha = p.alpha && p.spp >= 5;
    } else if (plain && p.photometric == PHOTOMETRIC_CIELAB && (p.bps == 8 || p.bps == 16) &&
               p.spp >= 3) {
        // libtiff's RGBA interface converts 8-bit L*a*b* only, without sRGB's curve.
        p.route = Route::Lab;
        p.alpha = p.alpha && p.spp >= 4;
    } else {
        p.route = Route::RgbaInterface;
        p.alpha = p.alpha && p.spp >= 2;
    }
    if (p.route == Route::RgbaInterface || p.route == Route::Rgb || p.route == Route::Cmyk ||
        p.route == Route::Lab)
        p.bpp = 24;
    if (p.route == Route::Bilevel || p.route == Route::Palette) p.alpha = false;
    return p;
}

// The page's colour profile, for the routes whose pixels it describes as read (not the CMYK
// and CIE L*a*b* pages, which are turned into sRGB here).
void ReadProfile(TIFF* tif, const PageInfo& page, Image& image) {
    if (page.route == Route::Cmyk || page.route == Route::Lab) return;
    uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &data) && data && count > 0) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        image.SetIccProfile(std::vector<uint8_t>(bytes, bytes + count));
    }
}

void ReadDpi(TIFF* tif, Image& image) {
    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) ||
        !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres))
        return;
    double factor = unit == RESUNIT_INCH ? 1.0 : unit == RESUNIT_CENTIMETER ? 2.54 : 0.0;
    double x = xres * factor, y = yres * factor;
    if (!(x >= 1 && y >= 1 && x < 1e6 && y < 1e6)) return;
    image.SetXDpi(int(std::lround(x)));
    image.SetYDpi(int(std::lround(y)));
}

// Sample s of pixel x of a row, wherever the page keeps it.
class PixelRow {
  public:
    PixelRow(const PageInfo& p, const uint8_t* const* planes)
        : planes_(planes), layout_(p.layout), spp_(p.spp), separate_(p.separate) {}
    double Fraction(int x, int s) const {
        return separate_ ? tiffsamples::Fraction(planes_[s], size_t(x), layout_)
                         : tiffsamples::Fraction(planes_[0], size_t(x) * spp_ + size_t(s), layout_);
    }
    uint32_t Raw(int x, int s) const {
        return separate_ ? tiffsamples::Raw(planes_[s], size_t(x), layout_.bits)
                         : tiffsamples::Raw(planes_[0], size_t(x) * spp_ + size_t(s), layout_.bits);
    }

  private:
    const uint8_t* const* planes_;
    tiffsamples::Layout layout_;
    size_t spp_;
    bool separate_;
};

// L*a*b* as TIFF stores it: L* unsigned over 0-100, a* and b* signed, 8 or 16 bits.
void LabPixel(const PixelRow& px, int x, int bits, const tiffsamples::LabToSrgb& lab,
              uint8_t* rgb) {
    double l = px.Fraction(x, 0) * 100; // the page's sample format is unsigned for L*
    uint32_t a = px.Raw(x, 1), b = px.Raw(x, 2);
    double sa = bits == 8 ? double(int8_t(a)) : double(int16_t(a)) / 256;
    double sb = bits == 8 ? double(int8_t(b)) : double(int16_t(b)) / 256;
    lab.Convert(l, sa, sb, rgb);
}

void ConvertRow(const PageInfo& p, const uint8_t* const* planes, Image& image, int y,
                const tiffsamples::LabToSrgb& lab) {
    using tiffsamples::To8;
    using tiffsamples::Unpremultiply;
    PixelRow px(p, planes);
    uint8_t* dst = image.Row(y);
    uint8_t* alpha = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
    int width = image.Width();
    int bps = p.bps;
    switch (p.route) {
    case Route::Bilevel:
        for (int x = 0; x < width; ++x)
            dst[x] = uint8_t(p.minIsWhite ? 1 - px.Raw(x, 0) : px.Raw(x, 0));
        break;
    case Route::Gray:
        for (int x = 0; x < width; ++x) {
            if (image.Bpp() == 4) {
                uint32_t v = px.Raw(x, 0);
                if (p.minIsWhite) v = (1u << bps) - 1 - v;
                dst[x] = uint8_t(bps == 2 ? v * 5 : v); // onto the 16-entry ramp
                continue;
            }
            double g = px.Fraction(x, 0);
            if (p.minIsWhite) g = 1 - g;
            if (alpha) {
                double a = px.Fraction(x, 1);
                alpha[x] = To8(a);
                if (p.associated) g = Unpremultiply(g, a);
            }
            dst[x] = To8(g);
        }
        break;
    case Route::Palette:
        for (int x = 0; x < width; ++x)
            dst[x] = uint8_t(px.Raw(x, 0));
        break;
    case Route::Rgb:
        for (int x = 0; x < width; ++x) {
            double r = px.Fraction(x, 0), g = px.Fraction(x, 1), b = px.Fraction(x, 2);
            if (alpha) {
                double a = px.Fraction(x, 3);
                alpha[x] = To8(a);
                // Premultiplied colour is divided out at the samples' own precision: after
                // a cut to 8 bits, faint pixels would lose most of their colour.
                if (p.associated)
                    r = Unpremultiply(r, a), g = Unpremultiply(g, a), b = Unpremultiply(b, a);
            }
            dst[3 * x] = To8(r);
            dst[3 * x + 1] = To8(g);
            dst[3 * x + 2] = To8(b);
        }
        break;
    case Route::Cmyk:
        for (int x = 0; x < width; ++x) {
            int k = 255 - To8(px.Fraction(x, 3));
            for (int c = 0; c < 3; ++c)
                dst[3 * x + c] = uint8_t(((255 - To8(px.Fraction(x, c))) * k + 127) / 255);
            if (alpha) alpha[x] = To8(px.Fraction(x, 4));
        }
        break;
    case Route::Lab:
        for (int x = 0; x < width; ++x) {
            LabPixel(px, x, bps, lab, dst + 3 * x);
            if (alpha) alpha[x] = To8(px.Fraction(x, 3));
        }
        break;
    case Route::RgbaInterface:
        break;
    }
}

bool SetColorMap(TIFF* tif, const PageInfo& p, Image& image) {
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return false;
    size_t n = size_t(1) << p.bps;
    // Some old writers stored 8-bit values in the 16-bit map.
    bool eightBit = true;
    for (size_t i = 0; i < n; ++i)
        if (r[i] > 255 || g[i] > 255 || b[i] > 255) eightBit = false;
    int shift = eightBit ? 0 : 8;
    std::vector<Rgba> palette(n);
    for (size_t i = 0; i < n; ++i)
        palette[i] =
            Rgba{uint8_t(r[i] >> shift), uint8_t(g[i] >> shift), uint8_t(b[i] >> shift), 255};
    image.SetPalette(std::move(palette));
    return true;
}

bool DecodeSamples(TIFF* tif, const PageInfo& p, Image& image, Messages& messages) {
    if (p.route == Route::Palette && !SetColorMap(tif, p, image))
        return image.Fail("palette image without a colour map");
    tiffrows::RowSource source;
    tiffrows::Shape shape;
    shape.width = p.width;
    shape.height = p.height;
    shape.bps = p.bps;
    shape.spp = p.spp;
    shape.planes = p.separate ? std::min<int>(p.UsedSamples(), p.spp) : 0;
    std::string error;
    if (!source.Open(tif, shape, error)) return image.Fail(error);
    const tiffsamples::LabToSrgb lab(p.whiteX, p.whiteY);
    for (uint32_t y = 0; y < p.height; ++y) {
        const uint8_t* const* row = source.Row(y);
        if (!row) return image.Fail(messages.error[0] ? messages.error : "cannot read image data");
        ConvertRow(p, row, image, int(y), lab);
        if (!image.ReportRow(int(y), int(p.height))) return image.Fail("cancelled");
    }
    return true;
}

uint8_t Unpremultiply8(uint8_t c, uint8_t a) {
    return a ? uint8_t(std::min(255, (c * 255 + a / 2) / a)) : 0;
}

bool DecodeThroughRgba(TIFF* tif, const PageInfo& p, Image& image, Messages& messages) {
    char emsg[1024] = {};
    if (!TIFFRGBAImageOK(tif, emsg))
        return image.Fail(std::string("unsupported TIFF layout: ") + emsg);
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageBegin(&rgba, tif, 0, emsg))
        return image.Fail(std::string("unsupported TIFF layout: ") + emsg);
    struct Ender {
        TIFFRGBAImage* img;
        ~Ender() { TIFFRGBAImageEnd(img); }
    } ender{&rgba};
    rgba.req_orientation = ORIENTATION_TOPLEFT;
    // Work in bands the size of a strip or tile row so that neither is decoded twice.
    uint32_t band = 0;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    band = std::clamp<uint32_t>(band, 1, p.height);
    std::string why = CheckAllocation(uint64_t(p.width) * band * 4);
    if (!why.empty()) return image.Fail(why);
    std::vector<uint32_t> raster;
    try {
        raster.resize(size_t(p.width) * band);
    } catch (const std::bad_alloc&) {
        return image.Fail("out of memory");
    }
    for (uint32_t top = 0; top < p.height; top += band) {
        uint32_t rows = std::min(band, p.height - top);
        rgba.row_offset = int(top);
        rgba.col_offset = 0;
        if (!TIFFRGBAImageGet(&rgba, raster.data(), p.width, rows))
            return image.Fail(messages.error[0] ? messages.error : "cannot read image data");
        for (uint32_t r = 0; r < rows; ++r) {
            int y = int(top + r);
            const uint32_t* src = raster.data() + size_t(r) * p.width;
            uint8_t* dst = image.Row(y);
            uint8_t* alpha = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
            for (uint32_t x = 0; x < p.width; ++x) {
                uint8_t a = uint8_t(TIFFGetA(src[x]));
                uint8_t cr = uint8_t(TIFFGetR(src[x])), cg = uint8_t(TIFFGetG(src[x])),
                        cb = uint8_t(TIFFGetB(src[x]));
                if (alpha) {
                    // The interface hands out premultiplied colour.
                    alpha[x] = a;
                    cr = Unpremultiply8(cr, a), cg = Unpremultiply8(cg, a),
                    cb = Unpremultiply8(cb, a);
                }
                dst[3 * x] = cr;
                dst[3 * x + 1] = cg;
                dst[3 * x + 2] = cb;
            }
            if (!image.ReportRow(y, int(p.height))) return image.Fail("cancelled");
        }
    }
    return true;
}

bool Sniff(ByteSpan d) {
    if (d.size() < 4) return false;
    bool ii = d[0] == 'I' && d[1] == 'I' && (d[2] == 42 || d[2] == 43) && d[3] == 0;
    bool mm = d[0] == 'M' && d[1] == 'M' && d[2] == 0 && (d[3] == 42 || d[3] == 43);
    return ii || mm;
}

/// Every strip or tile must start after the 8-byte file header. libtiff drops offset and count
/// tags of the wrong length and leaves the missing entries at 0; decoding those would turn
/// the file's own header into pixels.
bool StripOffsetsSound(TIFF* tif) {
    // TIFFNumberOfStrips counts from RowsPerStrip, which a tiled page does not use.
    const uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < count; ++i) {
        int err = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
        if (err || offset < 8) return false;
    }
    return true;
}

bool Decode(ByteSpan data, Image& image, const DecodeParams& params) {
    Messages messages;
    MemoryFile file;
    file.data = data.data();
    file.size = data.size();
    std::string repaired;
    file.patches =
        tiffrepair::BitsPerSamplePatches(data, std::max(CurrentLimits().maxFrames, 1), repaired);
    // "m": no memory mapping, every read goes through ReadProc's bounds check.
    TiffPtr tif = OpenMemory(file, "rm", messages);
    if (!tif) return image.Fail(messages.error[0] ? messages.error : "bad TIFF header");

    int pages = int(std::min<tdir_t>(TIFFNumberOfDirectories(tif.get()),
                                     tdir_t(std::max(CurrentLimits().maxFrames, 1))));
    pages = std::max(pages, 1);
    image.SetFrameCount(pages);
    int index = params.frameIndex;
    if (index < 0 || index >= pages) return image.Fail("no such page");
    // A broken chain after the pages we count is not our page's fault.
    messages.error[0] = '\0';
    messages.truncated = false;
    if (!TIFFSetDirectory(tif.get(), tdir_t(index)))
        return image.Fail(messages.error[0] ? messages.error : "cannot read the page directory");
    if (messages.truncated) return image.Fail("truncated file");

    PageInfo page = ReadPageInfo(tif.get());
    ReadDpi(tif.get(), image);
    if (page.width == 0 || page.height == 0) return image.Fail("invalid image size");
    if (page.width > uint32_t(INT32_MAX) || page.height > uint32_t(INT32_MAX))
        return image.Fail("image too large: side above the limit");
    if (params.headerOnly) {
        image.SetHeader(int(page.width), int(page.height), page.bpp);
        image.AddWarning(repaired);
        ReadProfile(tif.get(), page, image);
        return true;
    }
    std::string why = CheckImageSize(page.width, page.height, page.bpp == 24 ? 3 : 1);
    if (!why.empty()) return image.Fail(why);
    if (!StripOffsetsSound(tif.get())) return image.Fail("bad strip or tile offsets");
    if (!image.Create(int(page.width), int(page.height), page.bpp)) return false;
    image.AddWarning(repaired);
    ReadProfile(tif.get(), page, image);
    if (page.alpha) {
        image.AlphaCreate();
        if (image.Alpha().empty()) return image.Fail("out of memory");
    }
    if (page.route == Route::RgbaInterface)
        return DecodeThroughRgba(tif.get(), page, image, messages);
    return DecodeSamples(tif.get(), page, image, messages);
}

// ---- encoding ----

struct WriteLayout {
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t bps = 8, spp = 3;
    bool alpha = false;
    bool palette = false;
};

// Keeps the depth: 1-bit black/white stays bilevel, a full gray ramp is gray, other palettes
// keep their colour map. An alpha plane needs 8-bit samples: gray + alpha or RGBA.
WriteLayout ChooseWriteLayout(const Image& image) {
    WriteLayout l;
    int bpp = image.Bpp();
    // A palette's transparent entries (a PNG's tRNS, a GIF's transparent index) need an
    // alpha sample too: TIFF colour maps have no alpha.
    const auto& palette = image.Palette();
    l.alpha =
        image.HasAlpha() || (bpp <= 8 && std::any_of(palette.begin(), palette.end(),
                                                     [](const Rgba& c) { return c.a != 255; }));
    if (bpp == 24) {
        l.spp = l.alpha ? 4 : 3;
        return l;
    }
    const auto& pal = image.Palette();
    bool fullRamp = image.IsGrayScale() && pal.size() == (size_t(1) << bpp);
    if (l.alpha) {
        bool gray = image.IsGrayScale();
        l.photometric = gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
        l.spp = gray ? 2 : 4;
        return l;
    }
    l.bps = uint16_t(bpp);
    l.spp = 1;
    if (fullRamp) {
        l.photometric = PHOTOMETRIC_MINISBLACK;
    } else if (bpp == 1 && pal.size() == 2 && pal[0] == Rgba{255, 255, 255, 255} &&
               pal[1] == Rgba{0, 0, 0, 255}) {
        l.photometric = PHOTOMETRIC_MINISWHITE;
    } else {
        l.photometric = PHOTOMETRIC_PALETTE;
        l.palette = true;
    }
    return l;
}

// The option's compression where it applies to the layout, else a sound default: CCITT
// Group 4 for bilevel pages, LZW for everything else. CCITT codes need bilevel pages, JPEG
// needs 8-bit gray or RGB without alpha; an option that cannot apply falls back to LZW.
uint16_t ChooseCompression(int option, const WriteLayout& l) {
    bool bilevel = l.bps == 1 && !l.palette;
    bool jpegable = l.bps == 8 && !l.palette && !l.alpha;
    uint16_t c;
    switch (option) {
    case 1:
        c = COMPRESSION_NONE;
        break;
    case 2:
        c = bilevel ? COMPRESSION_CCITTRLE : COMPRESSION_LZW;
        break;
    case 3:
        c = bilevel ? COMPRESSION_CCITTFAX3 : COMPRESSION_LZW;
        break;
    case 4:
        c = bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW;
        break;
    case 5:
        c = COMPRESSION_LZW;
        break;
    case 7:
        c = jpegable ? COMPRESSION_JPEG : COMPRESSION_LZW;
        break;
    case 32773:
        c = COMPRESSION_PACKBITS;
        break;
    default:
        c = bilevel ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW;
        break;
    }
    return TIFFIsCODECConfigured(c) ? c : COMPRESSION_LZW;
}

void PackRow(const Image& image, const WriteLayout& l, int y, uint8_t* dst, size_t bytes) {
    const uint8_t* src = image.Row(y);
    const uint8_t* alpha = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
    int width = image.Width();
    const auto& pal = image.Palette();
    std::memset(dst, 0, bytes);
    if (image.Bpp() == 24) {
        for (int x = 0; x < width; ++x) {
            std::memcpy(dst + size_t(x) * l.spp, src + 3 * x, 3);
            if (alpha) dst[size_t(x) * l.spp + 3] = alpha[x];
        }
        return;
    }
    if (l.alpha) {
        for (int x = 0; x < width; ++x) {
            Rgba c = src[x] < pal.size() ? pal[src[x]] : Rgba{0, 0, 0, 255};
            uint8_t* p = dst + size_t(x) * l.spp;
            if (l.spp == 2) {
                p[0] = c.r;
            } else {
                p[0] = c.r, p[1] = c.g, p[2] = c.b;
            }
            p[l.spp - 1] = alpha ? alpha[x] : c.a;
        }
        return;
    }
    int bps = l.bps;
    uint32_t mask = (1u << bps) - 1;
    for (int x = 0; x < width; ++x) {
        uint32_t v = src[x] <= mask ? src[x] : 0;
        if (bps == 8) {
            dst[x] = uint8_t(v);
        } else {
            size_t bit = size_t(x) * size_t(bps);
            dst[bit / 8] |= uint8_t(v << (8 - bps - bit % 8));
        }
    }
}

bool SetFields(TIFF* tif, const Image& image, const WriteLayout& l, uint16_t compression,
               int quality, const std::vector<uint8_t>& profile) {
    if (!profile.empty() &&
        !TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data()))
        return false;
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.Width())) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.Height())) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bps) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    if (!ok) return false;
    bool ycbcr = compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_RGB;
    ok = TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, ycbcr ? PHOTOMETRIC_YCBCR : l.photometric);
    if (compression == COMPRESSION_JPEG) {
        ok = ok && TIFFSetField(tif, TIFFTAG_JPEGQUALITY, std::clamp(quality, 1, 100));
        // We hand over RGB; libtiff's JPEG codec converts it to subsampled YCbCr.
        if (ycbcr) ok = ok && TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (compression == COMPRESSION_LZW && l.bps == 8 && !l.palette)
        ok = ok && TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (l.alpha) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        ok = ok && TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (l.palette) {
        size_t n = size_t(1) << l.bps;
        std::vector<uint16_t> r(n, 0), g(n, 0), b(n, 0);
        const auto& pal = image.Palette();
        for (size_t i = 0; i < n && i < pal.size(); ++i)
            r[i] = uint16_t(pal[i].r * 257), g[i] = uint16_t(pal[i].g * 257),
            b[i] = uint16_t(pal[i].b * 257);
        ok = ok && TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    ok = ok && TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
         TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(image.XDpi())) &&
         TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(image.YDpi()));
    return ok && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
}

bool Encode(const Image& image, std::vector<uint8_t>& out, const EncodeParams& params) {
    if (image.Bpp() != 24 && image.Palette().empty())
        return image.Fail("palette image without a palette");
    WriteLayout layout = ChooseWriteLayout(image);
    uint16_t compression = ChooseCompression(params.codec.tiffCompression, layout);
    Messages messages;
    MemoryFile file;
    file.out = &out;
    out.clear();
    TiffPtr tif = OpenMemory(file, "w", messages);
    if (!tif) return image.Fail(messages.error[0] ? messages.error : "cannot start TIFF");
    auto fail = [&](const char* fallback) {
        const char* text = file.failed         ? "out of memory"
                           : messages.error[0] ? messages.error
                                               : fallback;
        std::string message(text);
        tif.reset();
        return image.Fail(message);
    };
    if (!SetFields(tif.get(), image, layout, compression, params.codec.jpegQuality, params.iccProfile))
        return fail("cannot set TIFF fields");
    tmsize_t scanline = TIFFScanlineSize(tif.get());
    if (scanline <= 0) return fail("bad scanline size");
    std::vector<uint8_t> row;
    try {
        row.resize(size_t(scanline) + 8);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
    for (int y = 0; y < image.Height(); ++y) {
        PackRow(image, layout, y, row.data(), size_t(scanline));
        if (TIFFWriteScanline(tif.get(), row.data(), uint32_t(y), 0) < 0)
            return fail("cannot write TIFF data");
        if (!image.ReportRow(y, image.Height())) return fail("cancelled");
    }
    if (!TIFFFlush(tif.get()) || file.failed) return fail("cannot write TIFF directory");
    tif.reset();
    if (file.failed) return image.Fail("out of memory");
    return true;
}

} // namespace

namespace {
constexpr FileFilter kFilters[] = {{"Tag Image File Format(*.tif,*.tiff)", nullptr}};
constexpr CodecChoice kCompressions[] = {
    {0, "auto", "Default:auto", 1138, 5041}, {1, "none", "None", 1141, 5042},
    {2, "rle", "RLE", 1142, 5043},           {4, "fax", "Fax", 1143, 5044},
    {32773, "packbits", "Pack Bits", 1144, 5045}, {7, "jpeg", "JPEG", 1145, 5046},
    {5, "lzw", "LZW", 1146, 5047}};
constexpr CodecSetting kSettings[] = {
    {.field = &CodecOptions::tiffCompression, .storeKey = "tif", .cliOption = "--tiff",
     .cliHelp = "TIFF compression", .choices = kCompressions}};
} // namespace

const Codec kTiffCodec = {.id = kFormatTiff, .name = "TIFF", .magic = Magic::Strong, .sniff = Sniff,
                          .decode = Decode, .encode = Encode, .extensions = "tif tiff", .holdsIcc = true, .filters = kFilters,
                          .outputRow = 4, .outputName = "Tag Image File Format(*.tif,*.tiff)",
                          .optionsCaption = "TIFF Option", .optionsCaptionKey = 5004, .settings = kSettings};

} // namespace imaging
